/*
 * Reads the command line into a JoinOptions and supplies the two steps that turn a list file into
 * names. parseOptions hands each option getopt_long recognises to take() and stops at the first
 * bad one, leaving the reason in `error`. List files are only noted during parsing; readNameList
 * fetches their bytes and splitNames cuts them up. The parsing state lives in getopt's global
 * variables, so two parses must not overlap.
 */
#include "joiner/cli/options.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "platform/core/posixfile.h"

namespace tessaroy::joiner {

namespace {

// Numbering starts above the range of a char, so these codes cannot clash with an option letter.
enum LongOnly { kCheck = 256, kJson, kVersion };

constexpr option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'}, {"force", no_argument, nullptr, 'f'},
    {"quiet", no_argument, nullptr, 'q'},        {"files-from", required_argument, nullptr, 'T'},
    {"null", no_argument, nullptr, '0'},         {"check", no_argument, nullptr, kCheck},
    {"json", no_argument, nullptr, kJson},       {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion}, {nullptr, 0, nullptr, 0},
};

// "-": names come back in their place among the options (as 1), so that a list file's
// names go where it was given; ":": a missing value is told apart from an unknown option.
constexpr const char* kShortOptions = "-:o:fqT:0h";

// The colon and dash are syntax in kShortOptions, not options. Zero is refused because strchr
// would find the string's own terminator.
bool isShortOption(int c) {
    return c > 0 && c < 256 && c != ':' && c != '-' && std::strchr(kShortOptions, c);
}

// What getopt_long stopped at: a short option by its letter (it may sit inside a bundle),
// a long one by the word it was given as.
std::string offending(char** argv) {
    if (optopt != 0 && optopt < 256 && !isShortOption(optopt))
        return std::string("-") + static_cast<char>(optopt);
    // A missing value leaves 'o' in optopt for both -o and --output, so the word itself tells
    // which was given. For -qo the word is no long option, and the letter alone is reported.
    const std::string word = argv[optind - 1];
    if (word.rfind("--", 0) == 0) return word;
    return std::string("-") + static_cast<char>(optopt);
}

void take(JoinOptions& o, int c) {
    switch (c) {
        case 1:
            o.names.push_back({optarg, false});
            break;
        case 'o':
            // When the option is repeated, the last value wins.
            o.output = optarg;
            break;
        case 'f':
            o.force = true;
            break;
        case 'q':
            o.quiet = true;
            break;
        case 'T':
            o.names.push_back({optarg, true});
            break;
        case '0':
            o.nulSeparated = true;
            break;
        case 'h':
            o.help = true;
            break;
        case kCheck:
            o.check = true;
            break;
        case kJson:
            o.json = true;
            break;
        case kVersion:
            o.version = true;
            break;
        default:
            break;
    }
}

}  // namespace

JoinOptions parseOptions(int argc, char** argv) {
    JoinOptions o;
    optind = 0;  // getopt's own state starts afresh
    // Keeps getopt from printing its own messages; the caller gets the text in `error` instead.
    opterr = 0;
    for (int c; (c = ::getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1;) {
        if (c == '?') {
            o.error = "unknown option " + offending(argv);
            return o;
        }
        if (c == ':') {
            o.error = "option " + offending(argv) + " needs a value";
            return o;
        }
        take(o, c);
    }
    // Words after "--" are left over by getopt and are names even if they start with a dash.
    for (int i = optind; i < argc; ++i) o.names.push_back({argv[i], false});
    return o;
}

std::vector<std::string> splitNames(std::string_view text, bool nul) {
    std::vector<std::string> names;
    const char end = nul ? '\0' : '\n';
    while (!text.empty()) {
        const std::size_t at = text.find(end);
        // With no separator left, `at` is npos and the name is the whole rest, so the last name
        // needs no ending.
        const std::string_view name = text.substr(0, at);
        if (!name.empty()) names.emplace_back(name);
        // Must come before the prefix is removed: npos + 1 wraps to 0, nothing would be cut off
        // and the loop would not end.
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return names;
}

int readNameList(const std::string& file, std::string& text) {
    // Declared outside the branch so that it outlives the reads below.
    PosixFile opened;
    int fd = STDIN_FILENO;
    if (file != "-") {
        if (const int err = opened.open(file, O_RDONLY)) return err;
        fd = opened.fd();
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Text is appended, not replaced, and what was read before an error stays in it.
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace tessaroy::joiner
