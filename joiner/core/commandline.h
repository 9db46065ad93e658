#pragma once

#include <string>
#include <vector>

namespace tessaroy::joiner {

inline constexpr const char* kJoinerUsage = "usage: tessaroy [--] [FILE|FOLDER]...";

// What the joiner's command line asks for. File managers start it with the chosen files
// ("Open With", the desktop entry's %F), which join the list as if they were dropped on the
// window; --help and --version answer without opening one.
struct JoinerCommandLine {
    enum class Request { Run, Help, Version, BadOption };
    Request request = Request::Run;
    // Absolute, as dropped names are: a relative name is taken from `currentFolder`.
    std::vector<std::string> names;
    std::string badOption;
};

// `args` without the program's name, as bytes. "--" ends the options. A request for help or
// the version wins over an option that is not known, which may be one of Qt's own before Qt
// has taken its options out.
JoinerCommandLine parseJoinerCommandLine(const std::vector<std::string>& args,
                                         const std::string& currentFolder);

}  // namespace tessaroy::joiner
