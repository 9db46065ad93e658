// tessaroy-join: the join of the main window, run from a shell.

#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "joiner/cli/terminalprogress.h"
#include "joiner/core/clipinfo.h"
#include "joiner/core/cliplist.h"
#include "joiner/core/join.h"
#include "joiner/core/scanstop.h"

namespace tessaroy {
namespace {

constexpr const char* kUsage = "usage: tessaroy-join [-q] [--] OUTPUT CLIP CLIP...";
constexpr const char* kCheckUsage = "       tessaroy-join --check [--] CLIP...";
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

int join(const std::string& output, ClipList& list, bool quiet) {
    std::optional<TerminalProgress> progress;
    if (!quiet && ::isatty(STDERR_FILENO) == 1) progress.emplace(stderr, totalBytes(list));
    RangeOnlyProgressBar overall;
    ByteBar perFile(progress ? &*progress : nullptr);
    StderrBox box;
    FixedOutputName name(output);
    JoinEngine* running = nullptr;
    InterruptPump pump(running);
    JoinEngine engine({list, name, overall, perFile, box, pump, nullptr, kHeadlessBatchTarget});
    running = &engine;
    const JoinOutcome outcome = engine.fb7Click();
    if (progress) progress->clear();
    box.print(outcome.failedFile);
    if (interrupted) return interruptedStatus();
    return outcome.kind == JoinOutcome::Kind::Joined ? 0 : kExitFailed;
}

// One line per clip (path, duration, streams), and under a clip that differs from the first
// one a line saying how. Nothing is joined.
int check(const ClipList& list) {
    int status = 0;
    std::optional<ClipDescription> first;
    for (std::size_t i = 0; i < list.count() && !interrupted; ++i) {
        const std::string& path = list.path(i);
        const ClipDescription clip = describeClip(path);
        if (clip.error != 0) {
            std::printf("%s: %s\n", path.c_str(), streamsText(clip, path).c_str());
            status = kExitFailed;
            continue;
        }
        std::printf("%s: %s, %s\n", path.c_str(), durationText(clip.duration).c_str(),
                    streamsText(clip, path).c_str());
        if (!first) first = clip;
        const std::string how = mismatchLine(*first, clip);
        if (how.empty()) continue;
        std::printf("  differs: %s\n", how.c_str());
        if (status == 0) status = kExitDiffer;
    }
    std::fflush(stdout);
    return interrupted ? interruptedStatus() : status;
}

int run(int argc, char** argv) {
    std::vector<std::string> args;
    bool options = true;
    bool quiet = false;
    bool checking = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "--help" || arg == "-h")) {
            std::printf("%s\n%s\n", kUsage, kCheckUsage);
            return 0;
        } else if (options && arg == "--version") {
            std::printf("tessaroy-join %s\n", TESSAROY_VERSION);
            return 0;
        } else if (options && (arg == "-q" || arg == "--quiet")) {
            quiet = true;
        } else if (options && arg == "--check") {
            checking = true;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "tessaroy-join: unknown option %s\n", arg.c_str());
            return usage(stderr, kExitUsage);
        } else {
            args.push_back(arg);
        }
    }
    if (checking) {
        if (args.empty()) return usage(stderr, kExitUsage);
        ClipList list;
        addClips(args, list);
        return interrupted ? interruptedStatus() : check(list);
    }
    // The clips are counted after the folders among them have been scanned.
    if (args.size() < 2) return usage(stderr, kExitUsage);
    ClipList list;
    addClips(std::vector<std::string>(args.begin() + 1, args.end()), list);
    if (interrupted) return interruptedStatus();
    if (list.count() < 2) {
        std::fprintf(stderr, "tessaroy-join: fewer than two clips to join\n");
        return usage(stderr, kExitUsage);
    }
    return join(args.front(), list, quiet);
}

}  // namespace
}  // namespace tessaroy

int main(int argc, char** argv) {
    tessaroy::catchInterrupts();
    return tessaroy::run(argc, argv);
}
