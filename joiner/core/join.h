#pragma once

#include <sys/types.h>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "joiner/core/cliplist.h"
#include "platform/core/messagebox.h"
#include "platform/core/progressrange.h"
#include "platform/core/pump.h"
#include "platform/core/reentry.h"

namespace tessaroy::joiner {

inline constexpr std::size_t kJoinBlockSize = 4097;

// The program's title, which captions the join's error boxes.
inline constexpr const char* kJoinTitle = "Tessaroy";
inline constexpr const char* kNoFilenameText = "OOOoooh! Should be have a Filename.";
inline constexpr const char* kNoFilenameTitle = "Filename Error";
// Shown (titled kJoinTitle, error icon) instead of creating an output that would empty
// one of the clips before it is read.
inline constexpr const char* kOutputIsClipText =
    "The output file is one of the clips to join. Choose another output name.";
// Shown instead of replacing an output that exists, where the output says it may not be.
inline constexpr const char* kOutputExistsText = "The output file exists already.";

// Where the join reads the output name from (the main window's output-name box).
class OutputNameSource {
  public:
    virtual ~OutputNameSource() = default;
    virtual std::string outputName() const = 0;
    // False: an existing regular file of that name is refused (OutputExists), not
    // replaced. The open itself decides, so no file can come into being between a look
    // and the creation. A named pipe or a device is written to either way.
    virtual bool replacesExisting() const { return true; }
    // A descriptor open for writing already (standard output) that the join writes to
    // instead of opening the name, which then only names it in messages; -1: none. The
    // join writes through a duplicate of it, so the descriptor itself stays open.
    virtual int openDescriptor() const { return -1; }
};

// An output name given once, for joins without a window.
class FixedOutputName final : public OutputNameSource {
  public:
    explicit FixedOutputName(std::string name, bool replace = true, int descriptor = -1)
        : name_(std::move(name)), replace_(replace), descriptor_(descriptor) {}
    std::string outputName() const override { return name_; }
    bool replacesExisting() const override { return replace_; }
    int openDescriptor() const override { return descriptor_; }

  private:
    std::string name_;
    bool replace_;
    int descriptor_;
};

struct JoinOutcome {
    enum class Kind {
        TooFewClips,     // fewer than two entries: nothing happened
        NoOutputName,    // the "Filename Error" box was shown
        AlreadyRunning,  // a join was running already: nothing happened
        OutputIsClip,    // refused: the output is one of the clips (before anything changed,
                         // or at the clip's turn if that clip came to be the output since)
        OutputExists,    // refused: the output exists and was not to be replaced
        Joined,
        Failed,     // a file operation failed; `code` and `message` tell which
        Abandoned,  // abandon() was called while the join ran
    };
    Kind kind = Kind::TooFewClips;
    int code = 0;
    std::string message;  // the text shown in the box, full stop included
    // The entry whose clip failed (Failed, or OutputIsClip at its turn): its id (0 when the
    // output failed) and its path as the join took it.
    std::uint64_t failedId = 0;
    std::string failedPath;
    // The file whose operation failed: that clip, or the output (a full disk, say).
    std::string failedFile;
};

// The calls with which the join moves bytes, each returning the count moved or -1 with
// errno set, as the system's own call does. The program uses the system's calls; tests
// and benchmarks put a slow or failing disk behind them. inMemory and readAhead are also
// called on the read-ahead thread, at the same time as the others.
class JoinIo {
  public:
    virtual ~JoinIo() = default;
    virtual ssize_t read(int fd, char* data, std::size_t size);
    virtual ssize_t write(int fd, const char* data, std::size_t size);
    // copy_file_range(2) from `in` to `out` at their file offsets.
    virtual ssize_t copyFileRange(int in, int out, std::size_t size);
    // How many of the `size` bytes of the file from `offset` on are in memory, counted
    // from `offset` up to the first that is not: reading those does not wait on the device.
    virtual std::size_t inMemory(int fd, std::int64_t offset, std::size_t size);
    // Reads up to `size` bytes from `offset` only to bring them into memory: the count
    // read (0 at the end of the file) or -1 with errno set.
    virtual ssize_t readAhead(int fd, std::int64_t offset, std::size_t size);
};

// How many blocks the join asks the system for at once: as many as take about `target`
// (so that the pump runs that often on any disk), measured on the batches before.
class BatchSizer {
  public:
    static constexpr std::size_t kMinBlocks = 4;
    BatchSizer(std::size_t maxBlocks, std::chrono::microseconds target);
    std::size_t blocks() const { return blocks_; }
    // A batch of `bytes` took `took`: the next batch is sized from that speed. It grows at
    // most twofold from one batch to the next and shrinks at once.
    void took(std::size_t bytes, std::chrono::nanoseconds took);

  private:
    std::size_t maxBlocks_;
    std::chrono::microseconds target_;
    std::size_t blocks_ = 16;
};

// The time one batch of the window's join aims at: a slow disk then never holds the pump
// off for long, while a fast one still moves megabytes per call.
inline constexpr std::chrono::microseconds kBatchTarget{8000};
// A join with nothing to redraw more often than ten times a second (tessaroy-join's
// progress line) takes far larger batches, and as few system calls as a plain copy.
inline constexpr std::chrono::microseconds kHeadlessBatchTarget{100000};

// The join: appends the listed clips byte for byte into the output file, moving the
// overall bar (FpBar1, clips done) and the per-file bar (Fpbar2, bytes of the current
// clip done), and marking each copied entry. When a clip fails, its row is selected
// before the box shows. It works on the entries as they were when
// it started, so commands run by the pump in the middle of it cannot pull an entry away
// from under it; marks go to entries that still exist.
class JoinEngine {
  public:
    struct Ports {
        ClipList& list;
        const OutputNameSource& output;
        ProgressBar& clipsDone;  // the window's overall bar FpBar1
        ProgressBar& clipBytes;  // the window's per-file bar Fpbar2: bytes of the clip copied
        MessageBox& box;
        MessagePump& pump;
        JoinIo* io = nullptr;  // nothing: the system's own calls
        // How long one batch may hold off the pump.
        std::chrono::microseconds batchTarget = kBatchTarget;
    };
    explicit JoinEngine(Ports ports);

    JoinOutcome fb7Click();  // "Join Now"
    bool running() const { return joining_.inside(); }
    // The window is going away: the running join stops when the pump returns, keeps
    // what it has written, closes its files and shows nothing.
    void abandon() { abandoned_ = true; }

  private:
    Ports ports_;
    // A second "Join Now" that the pump runs in the middle of a join is refused.
    ReentryGuard joining_;
    bool abandoned_ = false;
};

}  // namespace tessaroy::joiner
