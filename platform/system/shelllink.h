#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/system/userfolders.h"

namespace tessaroy {

// A shell link's fields. Unset fields keep a new link's defaults and are not written.
struct ShellLink {
    std::string target;
    std::string workingDirectory;
    std::optional<std::string> description;
    std::optional<std::string> arguments;
    std::optional<int> showCommand;
    // What a Desktop Entry needs beside the link's own fields: the icon (a theme icon's name)
    // and the menu categories ("AudioVideo;Video;").
    std::string icon;
    std::string categories;
    // The X11 class of the program's windows (StartupWMClass), so that task bars group them
    // with the shortcut; empty: not written.
    std::string wmClass;
    // The name that menus show; empty: the link file's base name.
    std::string name;
    // The file types that desktops offer to open with it ("Open With"), as MimeType lists them.
    std::string mimeTypes;
    // The files dropped on it, or opened with it, follow the command (Exec's %F).
    bool takesFiles = false;
    // Kept out of menus (NoDisplay), where another entry stands for the same program.
    bool hidden = false;
};

// The Desktop Entry file that stands in for the link file `file`: "X.lnk" is "X.desktop" in
// the same folder, since desktops and menus take only ".desktop" files. Making and deleting a
// shortcut both go through this one mapping.
std::string desktopEntryFile(const std::string& file);

// One Exec argument quoted for a Desktop Entry, so that no character of it can change what
// runs: always double-quoted, with ", `, $ and \ escaped and % doubled, then with the
// escapes of the entry's string values applied.
std::string desktopEntryExecArgument(std::string_view argument);

// The Desktop Entry that stands in for the link: `name` is its Name; a target that is not
// an executable file (a document) runs through xdg-open, and a program whose path holds "%"
// through /usr/bin/env, so that GLib finds the entry's program.
std::string desktopEntryText(const ShellLink& link, std::string_view name, bool targetIsProgram);

// The working folder (Path) that the Desktop Entry file names, which for our shortcuts is the
// installation they start; nothing where the file cannot be read or names none. A link at the
// file's name is not followed.
std::optional<std::string> desktopEntryPath(const std::string& file);

// True for a regular file with an execute permission bit.
bool isProgramFile(const std::string& path);

// Writes the entry for the link file `file` (in its Desktop Entry file), replacing what is
// there (a link at that name is replaced, not followed). Its Name is the link's `name`, else
// the file's base name without ".lnk". A `launcher` (on the desktop) is executable, as desktops
// require before they start one. False when it could not be written.
bool saveShellLink(const ShellLink& link, const std::string& file, bool launcher = false);

// Marks a desktop launcher as trusted (gio's metadata::trusted), as desktops want of launchers
// that an installer made, with the rights of `owner` when root makes it for that user. Does
// nothing where gio is missing or the desktop keeps no metadata; waits at most a few seconds.
// Started by root, gio gets a clean environment: a fixed PATH and the user's runtime folder.
void trustLauncher(const std::string& file, const std::optional<FileOwner>& owner);

}  // namespace tessaroy
