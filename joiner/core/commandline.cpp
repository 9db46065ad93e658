/*
 * Sorts the arguments in one pass into absolute names and a request: help or version returns at
 * once, while an unknown option is held until the loop ends.
 */
#include "joiner/core/commandline.h"

namespace tessaroy::joiner {

namespace {

// Joins text only, so ".." stays: "a.mpg" in "/clips" gives "/clips/a.mpg".
std::string absolute(const std::string& name, const std::string& currentFolder) {
    if (name.starts_with('/') || currentFolder.empty()) return name;
    return currentFolder + (currentFolder.ends_with('/') ? "" : "/") + name;
}

}  // namespace

JoinerCommandLine parseJoinerCommandLine(const std::vector<std::string>& args,
                                         const std::string& currentFolder) {
    JoinerCommandLine line;
    bool options = true;
    for (const std::string& arg : args) {
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "--help" || arg == "-h")) {
            line.request = JoinerCommandLine::Request::Help;
            return line;
        } else if (options && arg == "--version") {
            line.request = JoinerCommandLine::Request::Version;
            return line;
        } else if (options && arg.size() > 1 && arg.front() == '-') {
            // The first unknown option is kept; a lone "-" is too short to count and becomes a
            // name.
            if (line.badOption.empty()) line.badOption = arg;
        } else {
            line.names.push_back(absolute(arg, currentFolder));
        }
    }
    if (!line.badOption.empty()) line.request = JoinerCommandLine::Request::BadOption;
    return line;
}

}  // namespace tessaroy::joiner
