#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaroy {

// A shell link's fields. Unset fields keep a new link's defaults and are not written.
struct ShellLink {
    std::string target;
    std::string workingDirectory;
    std::optional<std::string> description;
    std::optional<std::string> arguments;
    std::optional<int> showCommand;
};

// One Exec argument quoted for a Desktop Entry, so that no character of it can change what
// runs: always double-quoted, with ", `, $ and \ escaped and % doubled, then with the
// escapes of the entry's string values applied.
std::string desktopEntryExecArgument(std::string_view argument);

// The Desktop Entry that stands in for the link: `name` is its Name; a target that is not
// an executable file (a document) runs through xdg-open.
std::string desktopEntryText(const ShellLink& link, std::string_view name, bool targetIsProgram);

// True for a regular file with an execute permission bit.
bool isProgramFile(const std::string& path);

// Writes the entry to `file`, replacing what is there (a link at that name is replaced, not
// followed). Its Name is the file's base name without ".lnk". False when it could not be written.
bool saveShellLink(const ShellLink& link, const std::string& file);

}  // namespace tessaroy
