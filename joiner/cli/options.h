#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaroy::joiner {

// tessaroy-join's command line, read as GNU tools read theirs (getopt_long): short options
// bundle (-qf), long ones take --opt=value or --opt value and may be abbreviated, options
// may follow names, and -- ends them.
struct JoinOptions {
    // A name as given: a clip, the output, or (listFile) a file of names that stands in
    // for its names at this place.
    struct Name {
        std::string text;
        bool listFile = false;
    };
    bool help = false;
    bool version = false;
    bool quiet = false;
    bool force = false;
    bool check = false;
    bool json = false;
    bool nulSeparated = false;
    std::optional<std::string> output;  // -o, --output
    std::vector<Name> names;
    std::string error;  // bad usage: why; empty when the line was understood
};

JoinOptions parseOptions(int argc, char** argv);

// The names of a list file: one a line, ended by LF (a CR before it belongs to the name), or
// with `nul` apart by NUL bytes, so that a name may hold a line break. Empty names are
// skipped.
std::vector<std::string> splitNames(std::string_view text, bool nul);

// Reads a whole list file into `text`; "-" is standard input. Returns 0 or the errno.
int readNameList(const std::string& file, std::string& text);

}  // namespace tessaroy::joiner
