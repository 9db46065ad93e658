// tessaroy-join: the join of the main window, run from a shell.

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "joiner/cli/clipjson.h"
#include "joiner/cli/jsonwriter.h"
#include "joiner/cli/options.h"
#include "joiner/cli/terminalprogress.h"
#include "joiner/core/clipinfo.h"
#include "joiner/core/cliplist.h"
#include "joiner/core/join.h"
#include "joiner/core/scanstop.h"
#include "platform/core/fileerror.h"

namespace tessaroy::joiner {
namespace {

constexpr const char* kUsage = "usage: tessaroy-join [OPTION]... [-o] OUTPUT CLIP CLIP...";
constexpr const char* kCheckUsage = "       tessaroy-join --check [--json] [OPTION]... CLIP...";
constexpr const char* kHelp =
    "Joins the CLIPs byte for byte into OUTPUT, in the order given. A CLIP that is a\n"
    "folder is scanned for clips. At least two clips are needed.\n"
    "\n"
    "  -o, --output=OUTPUT    join into OUTPUT; every name is then a clip.\n"
    "                         - is standard output (not a terminal)\n"
    "  -f, --force            replace an OUTPUT that is a file already; without it,\n"
    "                         such an OUTPUT is refused and nothing is written\n"
    "  -q, --quiet            show no progress line on a terminal\n"
    "  -T, --files-from=FILE  take clip names from FILE (- is standard input), one a\n"
    "                         line; a CR before the line's end is part of the name.\n"
    "                         Its names go where the option stands among the names\n"
    "  -0, --null             names in FILE end with a NUL byte, not a line break\n"
    "      --check            join nothing: describe each CLIP on a line and say how\n"
    "                         it differs from the first\n"
    "      --json             with --check: print one JSON document, an array with\n"
    "                         an object for each clip\n"
    "  -h, --help             print this help and exit\n"
    "      --version          print the version and exit\n"
    "      --                 end the options: every later argument is a name\n"
    "\n"
    "Short options bundle (-qf); long ones take --opt=VALUE and may be shortened.\n"
    "\n"
    "Exit status:\n"
    "  0    joined; with --check, all clips match the first\n"
    "  1    the join failed (the last line on stderr says why), a clip could not be\n"
    "       read, or standard output could not be written\n"
    "  2    bad usage, or fewer than two clips\n"
    "  3    with --check: some clips differ from the first\n"
    "  128+N  ended by signal N (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP)\n";
constexpr const char* kStandardOutput = "standard output";
constexpr const char* kStandardInput = "standard input";
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitDiffer = 3;

// SIGINT, SIGTERM or SIGHUP stops the work at its next pump: the join then keeps what it
// has copied and closes its files, as when the window is closed, and the program ends
// with 128 + the signal's number. Should the program still be running a moment later
// (a write to a pipe that nobody reads, a hung network disk), it ends there and then.
constexpr unsigned kGraceSeconds = 2;
volatile std::sig_atomic_t interrupted = 0;  // the signal's number

extern "C" void onInterrupt(int signal) {
    if (interrupted == 0) {
        interrupted = signal;
        ::alarm(kGraceSeconds);
    }
}

extern "C" void onGraceOver(int) {
    ::_exit(128 + interrupted);
}

void catchInterrupts() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a call that waits returns, so the program gets to look at the flag.
    action.sa_handler = onInterrupt;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
    action.sa_handler = onGraceOver;
    ::sigaction(SIGALRM, &action, nullptr);
    // A reader that goes away is a failed write with a message, not a silent death.
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &action, nullptr);
}

// The engine's per-file bar, counting the bytes of the whole join for the progress line: each
// new clip's range starts after the bytes of the clips before it.
class ByteBar final : public ProgressBar {
  public:
    explicit ByteBar(TerminalProgress* progress) : progress_(progress) {}
    void setMinimum(std::int64_t v) override { range_.setMinimum(v); }
    void setMaximum(std::int64_t v) override {
        before_ += range_.range().maximum();
        range_.setMaximum(v);
    }
    void setPosition(std::int64_t v) override {
        range_.setPosition(v);
        if (progress_) progress_->update(before_ + v);
    }
    std::int64_t position() const override { return range_.position(); }

  private:
    TerminalProgress* progress_;
    RangeOnlyProgressBar range_;
    std::int64_t before_ = 0;
};

std::int64_t totalBytes(const ClipList& list) {
    std::int64_t total = 0;
    for (std::size_t i = 0; i < list.count(); ++i) {
        struct stat st {};
        if (::stat(list.path(i).c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += st.st_size;
    }
    return total;
}

// The box's text becomes the last line on stderr, once the join has returned: the line
// before it then names the file that failed (a clip, or the output).
class StderrBox final : public MessageBox {
  public:
    void show(const std::string& text, const std::string&, MessageIcon) override {
        texts_.push_back(text);
    }
    void print(const std::string& failedFile) const {
        if (texts_.empty()) return;
        if (!failedFile.empty()) std::fprintf(stderr, "tessaroy-join: %s\n", failedFile.c_str());
        for (const std::string& text : texts_) std::fprintf(stderr, "%s\n", text.c_str());
    }

  private:
    std::vector<std::string> texts_;
};

class InterruptPump final : public MessagePump {
  public:
    explicit InterruptPump(JoinEngine*& engine) : engine_(engine) {}
    void processMessages() override {
        if (interrupted && engine_) engine_->abandon();
    }

  private:
    JoinEngine*& engine_;
};

// The scan's pump: a signal stops the scan at its next folder entry.
class ScanInterruptPump final : public MessagePump {
  public:
    explicit ScanInterruptPump(StoppableDirectoryReader& reader) : reader_(reader) {}
    void processMessages() override {
        if (interrupted) reader_.stop();
    }

  private:
    StoppableDirectoryReader& reader_;
};

int interruptedStatus() {
    std::fprintf(stderr, "Interrupted.\n");
    return 128 + interrupted;
}

int usage(FILE* to, int status) {
    std::fprintf(to, "%s\n", kUsage);
    return status;
}

int usageError(const std::string& why) {
    std::fprintf(stderr, "tessaroy-join: %s\n", why.c_str());
    return usage(stderr, kExitUsage);
}

void printHelp() {
    std::printf("%s\n%s\n%s", kUsage, kCheckUsage, kHelp);
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void addClips(const std::vector<std::string>& args, ClipList& list) {
    NoClipDialogs dialogs;
    PosixDirectoryReader folders;
    StoppableDirectoryReader reader(folders);
    ScanInterruptPump pump(reader);
    ClipListCommands commands(list, dialogs, reader, pump);
    for (const std::string& arg : args) {
        if (interrupted) return;
        if (isFolder(arg)) {
            commands.searchnews(getpath(arg));
        } else {
            list.append(arg);
        }
    }
}

// A failure's two lines: the file, then the message.
void printFailure(const std::string& file, const std::string& message) {
    std::fprintf(stderr, "tessaroy-join: %s\n%s\n", file.c_str(), message.c_str());
}

// The names given, each list file's names in its place. Returns 0, or the exit status
// when a list could not be read.
int expandNames(const JoinOptions& options, std::vector<std::string>& names) {
    for (const JoinOptions::Name& name : options.names) {
        if (!name.listFile) {
            names.push_back(name.text);
            continue;
        }
        std::string text;
        if (const int err = readNameList(name.text, text)) {
            printFailure(name.text == "-" ? kStandardInput : name.text,
                         fileError(err, name.text).message + ".");
            return kExitFailed;
        }
        for (std::string& listed : splitNames(text, options.nulSeparated))
            names.push_back(std::move(listed));
    }
    return 0;
}

// What the line before the message names: the failed file, and why where the message
// alone would not tell.
std::string failedFileLine(const JoinOutcome& outcome) {
    if (outcome.kind == JoinOutcome::Kind::OutputExists)
        return outcome.failedFile + " (-f replaces it)";
    // Only a write to a pipe fails so.
    if (outcome.kind == JoinOutcome::Kind::Failed && outcome.code == EPIPE)
        return outcome.failedFile + " (its reader has gone)";
    return outcome.failedFile;
}

int join(const std::string& output, ClipList& list, const JoinOptions& options) {
    const bool toStdout = output == "-";
    std::optional<TerminalProgress> progress;
    if (!options.quiet && ::isatty(STDERR_FILENO) == 1) progress.emplace(stderr, totalBytes(list));
    RangeOnlyProgressBar overall;
    ByteBar perFile(progress ? &*progress : nullptr);
    StderrBox box;
    FixedOutputName name(toStdout ? kStandardOutput : output, options.force,
                         toStdout ? STDOUT_FILENO : -1);
    JoinEngine* running = nullptr;
    InterruptPump pump(running);
    JoinEngine engine({list, name, overall, perFile, box, pump, nullptr, kHeadlessBatchTarget});
    running = &engine;
    const JoinOutcome outcome = engine.fb7Click();
    if (progress) progress->clear();
    box.print(failedFileLine(outcome));
    if (interrupted) return interruptedStatus();
    return outcome.kind == JoinOutcome::Kind::Joined ? 0 : kExitFailed;
}

// One line per clip (path, duration, streams), and under a clip that differs from the first
// one a line saying how; a clip that cannot be read is told on stderr. Nothing is joined.
int check(const ClipList& list, bool json) {
    int status = 0;
    std::optional<ClipDescription> first;
    JsonWriter document;
    document.beginArray();
    for (std::size_t i = 0; i < list.count() && !interrupted; ++i) {
        const std::string& path = list.path(i);
        const ClipDescription clip = describeClip(path);
        if (json) writeClipJson(document, path, clip, first ? &*first : nullptr);
        if (clip.error != 0) {
            std::fprintf(stderr, "tessaroy-join: %s: %s\n", path.c_str(),
                         streamsText(clip, path).c_str());
            status = kExitFailed;
            continue;
        }
        if (!json) {
            std::printf("%s: %s, %s\n", path.c_str(), durationText(clip.duration).c_str(),
                        streamsText(clip, path).c_str());
        }
        if (!first) first = clip;
        const std::string how = mismatchLine(*first, clip);
        if (how.empty()) continue;
        if (!json) std::printf("  differs: %s\n", how.c_str());
        if (status == 0) status = kExitDiffer;
    }
    if (interrupted) return interruptedStatus();
    if (json) std::printf("%s\n", document.endArray().text().c_str());
    return status;
}

// Standard output holds what was asked for, or the program says it does not: a full disk
// or a reader that has gone is a failure, not a silent loss.
int finishStdout(int status) {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    const int err = errno != 0 ? errno : EIO;
    const std::string file = err == EPIPE ? std::string(kStandardOutput) + " (its reader has gone)"
                                          : std::string(kStandardOutput);
    printFailure(file, fileError(err, kStandardOutput).message + ".");
    return status == 0 || status == kExitDiffer ? kExitFailed : status;
}

int checkClips(const std::vector<std::string>& names, bool json) {
    if (names.empty()) return usage(stderr, kExitUsage);
    ClipList list;
    addClips(names, list);
    return interrupted ? interruptedStatus() : check(list, json);
}

// OUTPUT is -o's, or else the first name on the command line itself.
std::optional<std::string> takeOutput(JoinOptions& options) {
    if (options.output) return options.output;
    const auto first = std::find_if(options.names.begin(), options.names.end(),
                                    [](const JoinOptions::Name& n) { return !n.listFile; });
    if (first == options.names.end()) return std::nullopt;
    std::string output = first->text;
    options.names.erase(first);
    return output;
}

int joinClips(JoinOptions& options) {
    const std::optional<std::string> output = takeOutput(options);
    if (!output || options.names.empty()) return usage(stderr, kExitUsage);
    // The join's bytes would only garble the terminal.
    if (*output == "-" && ::isatty(STDOUT_FILENO) == 1)
        return usageError("standard output is a terminal; send the join to a file or a pipe");
    std::vector<std::string> names;
    if (const int status = expandNames(options, names)) return status;
    // The clips are counted after the folders among them have been scanned.
    ClipList list;
    addClips(names, list);
    if (interrupted) return interruptedStatus();
    if (list.count() < 2) return usageError("fewer than two clips to join");
    return join(*output, list, options);
}

int run(int argc, char** argv) {
    JoinOptions options = parseOptions(argc, argv);
    if (!options.error.empty()) return usageError(options.error);
    if (options.help) {
        printHelp();
        return 0;
    }
    if (options.version) {
        std::printf("tessaroy-join %s\n", TESSAROY_VERSION);
        return 0;
    }
    if (options.json && !options.check) return usageError("--json goes with --check");
    if (!options.check) return joinClips(options);
    if (options.output) return usageError("--check writes no output");
    std::vector<std::string> names;
    if (const int status = expandNames(options, names)) return status;
    return checkClips(names, options.json);
}

}  // namespace
}  // namespace tessaroy::joiner

int main(int argc, char** argv) {
    tessaroy::joiner::catchInterrupts();
    return tessaroy::joiner::finishStdout(tessaroy::joiner::run(argc, argv));
}
