// tessaroy-join: the join of the main window, run from a shell.

#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "joiner/cliplist.h"
#include "joiner/join.h"

namespace tessaroy {
namespace {

constexpr const char* kUsage = "usage: tessaroy-join OUTPUT CLIP CLIP...";
// Status 1 means that a join was started but did not finish, 2 that the command line was refused
// before any join.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Interrupting the join lets it write what it has copied and close its files.
volatile std::sig_atomic_t interrupted = 0;

// The handler only sets a flag, since little else is permitted inside a signal handler.
// InterruptPump acts on the flag the next time its processMessages is called.
extern "C" void onInterrupt(int) {
    interrupted = 1;
}

// A folder given as a clip is scanned like "Add Folder", which needs no dialog.
class NoDialogs final : public ClipDialogs {
  public:
    std::vector<std::string> chooseClipFiles() override { return {}; }
    void setOpenDialogFolder(const std::string&) override {}
    void setSaveDefaultExtension(const std::string&) override {}
    std::string BrowseFolder() override { return {}; }
};

class FixedOutputName final : public OutputNameSource {
  public:
    explicit FixedOutputName(std::string name) : name_(std::move(name)) {}
    std::string outputName() const override { return name_; }

  private:
    std::string name_;
};

// One line on a terminal, redrawn only when the whole percentage grows: the per-file
// bar going back to 0 between clips and the overall bar at the end are no step back.
class TerminalProgress {
  public:
    explicit TerminalProgress(bool shown) : shown_(shown) {}

    // Each finished clip counts as 100 and the current one as its share of bytes; the sum divided
    // by the number of clips is the percentage. With 1 of 4 clips done and 50 of 200 bytes copied,
    // (100 + 25) / 4 gives 31. An empty range of clips draws nothing and an empty range of bytes
    // counts as 0, so neither is divided by.
    void update(const RangeOnlyProgressBar& clips, const RangeOnlyProgressBar& bytes) {
        if (!shown_) return;
        const std::int64_t count = clips.range().maximum();
        if (count <= 0) return;
        const std::int64_t done = clips.position() * 100;
        const std::int64_t size = bytes.range().maximum();
        const std::int64_t part = size > 0 ? bytes.position() * 100 / size : 0;
        const int percent = static_cast<int>((done + part) / count);
        // percent_ starts at -1, so 0% is drawn too.
        if (percent <= percent_) return;
        percent_ = percent;
        // Each of the 20 cells stands for 5%: at 47%, 9 are filled and 11 are blanks, which keeps
        // the closing bracket in its place.
        const int filled = percent / 5;
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "####################", 20 - filled, "",
                     percent);
        std::fflush(stderr);
    }

    void clear() {
        if (!shown_ || percent_ < 0) return;
        // The drawn line is 27 characters wide, so 28 blanks cover it. With percent_ back at -1, a
        // second call does nothing and a later update can draw the bar again.
        std::fprintf(stderr, "\r%*s\r", 28, "");
        percent_ = -1;
    }

  private:
    bool shown_;
    int percent_ = -1;
};

// Writes to one range, but its redraw reads both, so a step of either bar refreshes the single
// line. A new limit shows only at the next setPosition.
class Bar final : public ProgressBar {
  public:
    Bar(RangeOnlyProgressBar& range, TerminalProgress& progress, const RangeOnlyProgressBar& clips,
        const RangeOnlyProgressBar& bytes)
        : range_(range), progress_(progress), clips_(clips), bytes_(bytes) {}
    void setMinimum(std::int64_t v) override { range_.setMinimum(v); }
    void setMaximum(std::int64_t v) override { range_.setMaximum(v); }
    void setPosition(std::int64_t v) override {
        range_.setPosition(v);
        progress_.update(clips_, bytes_);
    }
    std::int64_t position() const override { return range_.position(); }

  private:
    RangeOnlyProgressBar& range_;
    TerminalProgress& progress_;
    const RangeOnlyProgressBar& clips_;
    const RangeOnlyProgressBar& bytes_;
};

// The box's text becomes the last line on stderr.
class StderrBox final : public MessageBox {
  public:
    explicit StderrBox(TerminalProgress& progress) : progress_(progress) {}
    void show(const std::string& text, const std::string&, MessageIcon) override {
        // The cursor rests at the end of the bar, so without this the text would be appended to
        // it.
        progress_.clear();
        std::fprintf(stderr, "%s\n", text.c_str());
    }

  private:
    TerminalProgress& progress_;
};

// Holds a reference to the caller's pointer, not to an engine: the engine takes the pump when it
// is built, so the pump has to exist first. The pointer stays null until join() fills it in.
class InterruptPump final : public MessagePump {
  public:
    explicit InterruptPump(JoinEngine*& engine) : engine_(engine) {}
    void processMessages() override {
        if (interrupted && engine_) engine_->abandon();
    }

  private:
    JoinEngine*& engine_;
};

int usage(FILE* to, int status) {
    std::fprintf(to, "%s\n", kUsage);
    return status;
}

bool isFolder(const std::string& path) {
    // stat follows symbolic links, so a link to a folder counts as one. A path that stat fails on
    // does not, and addClips then appends it as a clip.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void addClips(const std::vector<std::string>& args, ClipList& list) {
    NoDialogs dialogs;
    PosixDirectoryReader reader;
    NoMessagePump pump;
    ClipListCommands commands(list, dialogs, reader, pump);
    for (const std::string& arg : args) {
        if (isFolder(arg)) {
            commands.searchnews(getpath(arg));
        } else {
            list.append(arg);
        }
    }
}

int join(const std::string& output, ClipList& list) {
    // The bar is drawn only on a terminal, so a redirected stderr gets the messages without
    // carriage returns.
    TerminalProgress progress(::isatty(STDERR_FILENO) == 1);
    RangeOnlyProgressBar clips;
    RangeOnlyProgressBar bytes;
    Bar overall(clips, progress, clips, bytes);
    Bar perFile(bytes, progress, clips, bytes);
    StderrBox box(progress);
    FixedOutputName name(output);
    JoinEngine* running = nullptr;
    InterruptPump pump(running);
    JoinEngine engine({list, name, overall, perFile, box, pump});
    running = &engine;
    // Installed once the pump can reach the engine. Before this point a signal is still handled as
    // it was when the process started.
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    const JoinOutcome outcome = engine.fb7Click();
    progress.clear();
    switch (outcome.kind) {
        case JoinOutcome::Kind::Joined:
            return 0;
        case JoinOutcome::Kind::Abandoned:
            std::fprintf(stderr, "Interrupted.\n");
            return kExitFailed;
        default:
            return kExitFailed;
    }
}

int run(int argc, char** argv) {
    std::vector<std::string> args;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The first "--" is dropped and ends the options, so later arguments are names even with a
        // leading dash. A lone "-" is a name as well.
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "--help" || arg == "-h")) {
            return usage(stdout, 0);
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "tessaroy-join: unknown option %s\n", arg.c_str());
            return usage(stderr, kExitUsage);
        } else {
            args.push_back(arg);
        }
    }
    // One output and at least two clip arguments, counted before any folder is scanned.
    if (args.size() < 3) return usage(stderr, kExitUsage);
    ClipList list;
    addClips(std::vector<std::string>(args.begin() + 1, args.end()), list);
    // Counted again after the scan, because a folder argument may have added no clips.
    if (list.count() < 2) {
        std::fprintf(stderr, "tessaroy-join: fewer than two clips to join\n");
        return usage(stderr, kExitUsage);
    }
    return join(args.front(), list);
}

}  // namespace
}  // namespace tessaroy

int main(int argc, char** argv) {
    return tessaroy::run(argc, argv);
}
