#include "joiner/core/join.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <vector>

#include "joiner/core/readahead.h"
#include "platform/core/fileerror.h"
#include "platform/core/posixfile.h"
#include "platform/core/securefolder.h"

namespace tessaroy::joiner {

namespace {

// The clips are copied in batches of whole blocks: the system's calls then cost as much
// as a plain copy, while bars, pumps and what a failure leaves behind still follow the
// blocks. A batch is sized by time (the caller's batch target); one the kernel copies
// needs no memory of ours and can be larger than the buffer, the more so the longer a
// batch may take.
constexpr std::size_t kBufferBlocks = 256;        // about 1 MiB
constexpr std::size_t kKernelBatchBlocks = 4096;  // about 16 MiB, for the window's target

// How long the join waits for the read-ahead thread before it pumps again: the window's
// pump runs Qt's events on every 16th call, so this keeps input waiting under 20 ms.
constexpr std::chrono::microseconds kReadAheadSlice{1000};

std::size_t kernelBatchBlocks(std::chrono::microseconds target) {
    const auto scale = std::max<std::int64_t>(1, target / kBatchTarget);
    return kKernelBatchBlocks * static_cast<std::size_t>(scale);
}

struct Snapshot {
    std::uint64_t id;
    std::string path;
};

// Names one file however it is reached: through any link, hard or symbolic.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

FileId fileId(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

std::optional<FileId> fileId(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return fileId(st);
}

// Creating the output empties it, so an output that is one of the clips (by any name,
// links included) would lose that clip before it is read.
bool outputIsAClip(const OutputNameSource& source, const std::string& output,
                   const std::vector<Snapshot>& clips) {
    std::optional<FileId> out;
    if (const int fd = source.openDescriptor(); fd < 0) {
        out = fileId(output);
    } else if (struct stat st{}; ::fstat(fd, &st) == 0) {
        out = fileId(st);
    }
    if (!out) return false;
    return std::any_of(clips.begin(), clips.end(),
                       [&](const Snapshot& c) { return fileId(c.path) == out; });
}

JoinOutcome outcomeOf(JoinOutcome::Kind kind) {
    return {kind, 0, {}, 0, {}, {}};
}

JoinOutcome errnoFailure(int err, const std::string& path) {
    const FileError e = fileError(err, path);
    return {JoinOutcome::Kind::Failed, e.code, e.message + ".", 0, {}, path};
}

JoinOutcome codeFailure(int code, const std::string& path) {
    return {JoinOutcome::Kind::Failed, code, fileErrorMessage(code) + ".", 0, {}, path};
}

JoinOutcome outputIsClip(const std::string& path = {}) {
    return {JoinOutcome::Kind::OutputIsClip, 0, kOutputIsClipText, 0, {}, path};
}

// Takes the descriptor back to blocking reads and writes after a non-blocking open.
void makeBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Opens without ever waiting: a named pipe with no writer, a device or a socket would
// hold an ordinary open (and the window with it) for as long as it likes. Only a regular
// file is a clip; anything else is refused as a folder is, without being opened when a
// look at the name already tells. Root follows no other user's link to it, which could lead
// to a file that only root may read.
int openClip(PosixFile& in, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return EACCES;
    const int err = openAsOwnLinksAllow(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, in);
    // A socket cannot be opened at all; it is no more a clip than a pipe is.
    if (err) return err == ENXIO ? EACCES : err;
    if (::fstat(in.fd(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EACCES;
    makeBlocking(in.fd());
    return 0;
}

// Where an existing output may not be replaced, it is created only if nothing has the name
// (O_EXCL). A named pipe or a device found there is written to, as nothing in it is
// replaced; a regular file is refused as EEXIST, told by the descriptor opened without
// O_TRUNC, so that a file put in its place meanwhile is not emptied either. Root follows no
// other user's link to it, which could lead to a file that only root may change.
int openOutputName(PosixFile& out, const std::string& path, bool replace) {
    constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY;
    if (replace) return openAsOwnLinksAllow(path, kFlags | O_CREAT | O_TRUNC, out);
    int err = openAsOwnLinksAllow(path, kFlags | O_CREAT | O_EXCL, out);
    if (err != EEXIST) return err;
    err = openAsOwnLinksAllow(path, kFlags, out);
    struct stat st {};
    if (err == ENOENT || (!err && (::fstat(out.fd(), &st) != 0 || S_ISREG(st.st_mode))))
        return EEXIST;  // a link to nowhere, or a file with contents to keep
    return err;
}

// The output is opened without waiting too: a named pipe that nobody reads is refused
// (the open answers ENXIO at once) rather than holding the program. A descriptor handed
// over is written through a duplicate, which the join closes like a file of its own.
int openOutput(PosixFile& out, const std::string& path, const OutputNameSource& source) {
    if (const int fd = source.openDescriptor(); fd >= 0) {
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return errno;
        out = PosixFile::adopt(copy);
        return 0;
    }
    const int err = openOutputName(out, path, source.replacesExisting());
    if (err) return err == ENXIO ? EACCES : err;
    makeBlocking(out.fd());
    return 0;
}

using Clock = std::chrono::steady_clock;

// One run of the join. The clip is taken in batches of whole blocks, and the blocks
// are handed out of the batch one by one. Where both files allow it the kernel copies
// a batch straight from clip to output; otherwise the batch is read into the buffer,
// and a written block only moves the end of the bytes owed to the output, which are
// written before the next batch, at the clip's end and before a failure is reported.
class JoinRun {
  public:
    JoinRun(const JoinEngine::Ports& ports, const bool& abandoned, JoinIo& io)
        : ports_(ports),
          abandoned_(abandoned),
          io_(io),
          buffer_(kBufferBlocks * kJoinBlockSize),
          sizer_(kernelBatchBlocks(ports.batchTarget), ports.batchTarget),
          ahead_(io) {}

    JoinOutcome run(const std::string& output, const std::vector<Snapshot>& clips);

  private:
    enum class Step { Next, Stop };

    Step openOutputFile(const std::string& output);
    Step copyClip(const Snapshot& clip);
    Step copyBlocks(PosixFile& in, const std::string& path, std::int64_t size);
    Step readBlock(PosixFile& in, const std::string& path, std::int64_t& unread, std::size_t& k);
    Step refill(PosixFile& in, const std::string& path, std::int64_t& unread);
    Step awaitClip(PosixFile& in, std::int64_t at, std::size_t& want);
    int copyInKernel(PosixFile& in, std::size_t want, std::size_t& got, bool& copied);
    int readInto(PosixFile& in, std::size_t want, std::size_t& got);
    std::size_t alignedBatch(std::size_t want, std::int64_t unread) const;
    int writeOwed();
    int settle();
    void keepWholeBlocks();
    Step flush();
    Step pump();
    Step fail(JoinOutcome outcome);

    const JoinEngine::Ports& ports_;
    const bool& abandoned_;
    JoinIo& io_;
    std::vector<char> buffer_;
    BatchSizer sizer_;
    ReadAhead ahead_;
    bool kernelCopy_ = true;
    std::int64_t clipSize_ = 0;          // the size of the clip being copied, at its opening
    std::size_t filled_ = 0;             // bytes of the batch taken from the clip, with the
                                         // start of a block carried over from the batch before
    std::size_t handed_ = 0;             // of those, bytes handed out as blocks
    std::size_t stored_ = 0;             // of those, bytes that are in the output file
    std::size_t owed_ = 0;               // of those, bytes that the blocks have written
    std::int64_t outputBytes_ = 0;       // bytes in the output file
    std::int64_t clipStart_ = 0;         // of those, the bytes before the current clip
    bool writeFailed_ = false;           // the output took no more: what it holds is final
    const Snapshot* current_ = nullptr;  // the clip being copied
    PosixFile out_;
    std::string outputName_;
    FileId outputId_;
    JoinOutcome outcome_ = outcomeOf(JoinOutcome::Kind::Joined);
};

JoinOutcome JoinRun::run(const std::string& output, const std::vector<Snapshot>& clips) {
    ports_.clipsDone.setMaximum(static_cast<std::int64_t>(clips.size()));
    if (openOutputFile(output) == Step::Stop) return outcome_;
    for (const Snapshot& clip : clips) ports_.list.setMarkOf(clip.id, kMarkWaiting);
    for (std::size_t i = 0; i < clips.size(); ++i) {
        current_ = &clips[i];
        if (copyClip(clips[i]) == Step::Stop) return outcome_;
        current_ = nullptr;
        ports_.clipsDone.setPosition(static_cast<std::int64_t>(i + 1));
        ports_.list.setMarkOf(clips[i].id, kMarkJoined);
    }
    if (const int err = out_.close()) {
        fail(errnoFailure(err, output));
        return outcome_;
    }
    ports_.clipsDone.setPosition(0);
    return outcome_;
}

JoinRun::Step JoinRun::openOutputFile(const std::string& output) {
    outputName_ = output;
    if (const int err = openOutput(out_, output, ports_.output)) {
        if (err == EEXIST) {
            return fail({JoinOutcome::Kind::OutputExists, 0, kOutputExistsText, 0, {}, output});
        }
        return fail(errnoFailure(err, output));
    }
    struct stat st {};
    if (::fstat(out_.fd(), &st) != 0) return fail(errnoFailure(errno, output));
    outputId_ = fileId(st);
    return Step::Next;
}

JoinRun::Step JoinRun::copyClip(const Snapshot& clip) {
    PosixFile in;
    if (const int err = openClip(in, clip.path)) return fail(errnoFailure(err, clip.path));
    struct stat st {};
    if (::fstat(in.fd(), &st) != 0) return fail(errnoFailure(errno, clip.path));
    // A clip that did not exist when the join started may name the output by now.
    if (fileId(st) == outputId_) return fail(outputIsClip(clip.path));
    ::posix_fadvise(in.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const auto size = static_cast<std::int64_t>(st.st_size);
    ports_.clipBytes.setMinimum(0);
    ports_.clipBytes.setMaximum(size);
    clipSize_ = size;
    const Step copied = copyBlocks(in, clip.path, size);
    ahead_.stop();
    if (copied == Step::Stop) return Step::Stop;
    ports_.clipBytes.setPosition(0);
    return Step::Next;
}

// The clip's size taken here bounds the copy: bytes that are appended to the clip
// while it is copied are not taken.
JoinRun::Step JoinRun::copyBlocks(PosixFile& in, const std::string& path, std::int64_t size) {
    filled_ = handed_ = stored_ = owed_ = 0;
    clipStart_ = outputBytes_;
    std::int64_t remaining = size;
    std::int64_t unread = size;
    while (remaining > 0) {
        std::size_t k = 0;
        if (readBlock(in, path, unread, k) == Step::Stop) return Step::Stop;
        if (pump() == Step::Stop) return Step::Stop;
        remaining -= static_cast<std::int64_t>(k);
        owed_ += k;
        if (pump() == Step::Stop) return Step::Stop;
        ports_.clipBytes.setPosition(ports_.clipBytes.position() + static_cast<std::int64_t>(k));
    }
    return flush();
}

JoinRun::Step JoinRun::readBlock(PosixFile& in, const std::string& path, std::int64_t& unread,
                                 std::size_t& k) {
    if (filled_ - handed_ < kJoinBlockSize && unread > 0 &&
        refill(in, path, unread) == Step::Stop) {
        return Step::Stop;
    }
    k = std::min(kJoinBlockSize, filled_ - handed_);
    handed_ += k;
    return Step::Next;
}

// Takes the next batch: as many blocks as the sizer says, fewer only at the clip's end or
// where the bytes in memory end. A batch the kernel copies ends on a boundary of the output
// (alignedBatch), the block it cuts carried over into the next batch: copies that start
// elsewhere cost the kernel a fifth more. The time a batch takes, together with writing out
// the batch before, sizes the next one; waiting for the device does not.
JoinRun::Step JoinRun::refill(PosixFile& in, const std::string& path, std::int64_t& unread) {
    const Clock::time_point start = Clock::now();
    if (const int err = writeOwed()) {
        writeFailed_ = true;
        return fail(errnoFailure(err, outputName_));
    }
    const Clock::duration flushed = Clock::now() - start;
    // The carried bytes are in the output already: only the kernel's batches carry any.
    const std::size_t carried = filled_ - handed_;
    stored_ -= handed_;
    filled_ = carried;
    handed_ = owed_ = 0;
    std::size_t ready = static_cast<std::size_t>(std::min<std::int64_t>(
        unread, static_cast<std::int64_t>(sizer_.blocks() * kJoinBlockSize - carried)));
    if (awaitClip(in, clipSize_ - unread, ready) == Step::Stop) return Step::Stop;
    const Clock::time_point copying = Clock::now();
    const auto upTo = [ready](std::size_t blocks) {
        return std::min(ready, blocks * kJoinBlockSize);
    };
    std::size_t got = 0;
    bool copied = false;
    int err = kernelCopy_
                  ? copyInKernel(in, alignedBatch(upTo(sizer_.blocks()), unread), got, copied)
                  : 0;
    if (!copied) {
        err = readInto(in, std::min(upTo(kBufferBlocks), buffer_.size() - carried), got);
    }
    filled_ += got;
    if (copied) {
        stored_ = filled_;
        outputBytes_ += static_cast<std::int64_t>(got);
    }
    if (err == ENOSPC || err == EDQUOT || err == EFBIG) {
        // The output took no more of the batch the kernel was copying into it.
        writeFailed_ = true;
        settle();
        return fail(errnoFailure(err, outputName_));
    }
    if (err) return fail(errnoFailure(err, path));
    // The clip has shrunk since its size was taken: there is nothing left to read.
    if (got == 0) return fail(codeFailure(kReadBeyondEnd, path));
    // The time covers writing the batch before too, so a slow output slows the batches.
    sizer_.took(got, flushed + (Clock::now() - copying));
    unread -= static_cast<std::int64_t>(got);
    ahead_.taken(clipSize_ - unread);
    return Step::Next;
}

// Cuts a batch of `want` bytes so that it ends on a 64 KiB boundary of the output, or else on
// a page, as long as it then still completes a block; the clip's last batch stays whole.
// The kernel copies 64 KiB at a time, and keeps a run of 64 KiB that starts on such a
// boundary in one piece of memory instead of sixteen.
std::size_t JoinRun::alignedBatch(std::size_t want, std::int64_t unread) const {
    if (static_cast<std::int64_t>(want) >= unread) return want;
    const auto page = static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
    for (const std::int64_t boundary : {std::max<std::int64_t>(page, 64 * 1024), page}) {
        const std::int64_t end =
            (outputBytes_ + static_cast<std::int64_t>(want)) / boundary * boundary;
        const std::int64_t cut = end - outputBytes_;
        if (cut > 0 && filled_ + static_cast<std::size_t>(cut) >= kJoinBlockSize)
            return static_cast<std::size_t>(cut);
    }
    return want;
}

// Keeps the GUI thread off a slow device: while the batch's first block is not in memory,
// the read-ahead thread reads it in, and the join pumps whenever that takes longer than a
// slice (a fast disk is done sooner). The batch is cut to the whole blocks in memory. Where the
// thread stopped short (a failed read, a clip that shrank), the join reads on by itself and meets
// what the thread met.
JoinRun::Step JoinRun::awaitClip(PosixFile& in, std::int64_t at, std::size_t& want) {
    for (;;) {
        const auto fetched = static_cast<std::size_t>(
            std::clamp<std::int64_t>(ahead_.fetched() - at, 0, static_cast<std::int64_t>(want)));
        const std::size_t there = std::max(io_.inMemory(in.fd(), at, want), fetched);
        if (there >= want) return Step::Next;
        if (filled_ + there >= kJoinBlockSize) {
            want = (filled_ + there) / kJoinBlockSize * kJoinBlockSize - filled_;
            return Step::Next;
        }
        ahead_.start(in.fd(), clipSize_, at);
        const auto wait = ahead_.waitBeyond(at + static_cast<std::int64_t>(there), kReadAheadSlice);
        if (wait == ReadAhead::Wait::Stopped) return Step::Next;
        if (wait == ReadAhead::Wait::Reading && pump() == Step::Stop) return Step::Stop;
    }
}

// Copies up to `want` bytes inside the kernel. `copied` stays false when the two files do
// not allow that (other file systems, devices): nothing was copied then, and the join
// reads and writes from then on. Returns the errno of a failure.
int JoinRun::copyInKernel(PosixFile& in, std::size_t want, std::size_t& got, bool& copied) {
    while (got < want) {
        const ssize_t n = io_.copyFileRange(in.fd(), out_.fd(), want - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) break;  // the clip ends here
        if (errno == EINTR) continue;
        // EBADF: an output open for appending (standard output sent on with >>).
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
            errno == EBADF) {
            kernelCopy_ = false;
            break;
        }
        copied = true;
        return errno;
    }
    copied = got > 0 || kernelCopy_;
    return 0;
}

// Reads up to `want` bytes into the buffer, fewer only at the clip's end.
int JoinRun::readInto(PosixFile& in, std::size_t want, std::size_t& got) {
    while (got < want) {
        const ssize_t n = io_.read(in.fd(), buffer_.data() + filled_ + got, want - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) break;
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Writes the bytes that the blocks have written into the buffer. Returns the errno of a
// failed call; `stored_` then counts what did reach the output.
int JoinRun::writeOwed() {
    while (owed_ > stored_) {
        const ssize_t n = io_.write(out_.fd(), buffer_.data() + stored_, owed_ - stored_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;  // nothing taken: the device is full
        stored_ += static_cast<std::size_t>(n);
        outputBytes_ += n;
    }
    return 0;
}

// Brings the output to exactly the bytes that the blocks so far have written: writes
// the bytes owed, or cuts off the part of a batch the kernel copied ahead of them.
// Returns the errno of a failed call; `stored_` then counts what did reach the output.
int JoinRun::settle() {
    if (const int err = writeOwed()) return err;
    if (stored_ > owed_) {
        const auto cut = static_cast<off_t>(stored_ - owed_);
        stored_ = owed_;
        outputBytes_ -= cut;
        const off_t end = ::lseek(out_.fd(), -cut, SEEK_CUR);
        if (end < 0 || ::ftruncate(out_.fd(), end) != 0) return errno;
    }
    return 0;
}

// After the output refused a write, it keeps the failing clip's whole blocks that reached
// it, and the per-file bar shows exactly those: not the blocks handed out of the batch.
void JoinRun::keepWholeBlocks() {
    const std::int64_t inOutput = outputBytes_ - clipStart_;
    const auto block = static_cast<std::int64_t>(kJoinBlockSize);
    const std::int64_t keep = inOutput / block * block;
    if (const std::int64_t cut = inOutput - keep; cut > 0) {
        const off_t end = ::lseek(out_.fd(), -static_cast<off_t>(cut), SEEK_CUR);
        if (end >= 0 && ::ftruncate(out_.fd(), end) == 0) outputBytes_ -= cut;
    }
    ports_.clipBytes.setPosition(keep);
}

JoinRun::Step JoinRun::flush() {
    if (const int err = settle()) {
        writeFailed_ = true;
        return fail(errnoFailure(err, outputName_));
    }
    return Step::Next;
}

JoinRun::Step JoinRun::pump() {
    ports_.pump.processMessages();
    if (!abandoned_) return Step::Next;
    settle();
    outcome_ = outcomeOf(JoinOutcome::Kind::Abandoned);
    return Step::Stop;
}

JoinRun::Step JoinRun::fail(JoinOutcome outcome) {
    // Whatever the blocks before the failure wrote belongs in the file the user finds.
    if (!writeFailed_) {
        if (const int err = settle()) {
            writeFailed_ = true;
            outcome = errnoFailure(err, outputName_);
        }
    }
    if (writeFailed_ && current_) keepWholeBlocks();
    if (current_) {
        outcome.failedId = current_->id;
        outcome.failedPath = current_->path;
        // The user sees which clip it was: its row is selected while the box is up.
        if (!abandoned_) {
            if (const auto row = ports_.list.indexOf(current_->id)) ports_.list.select(*row);
        }
    }
    outcome_ = std::move(outcome);
    if (!abandoned_) ports_.box.show(outcome_.message, kJoinTitle, MessageIcon::Error);
    return Step::Stop;
}

}  // namespace

ssize_t JoinIo::read(int fd, char* data, std::size_t size) {
    return ::read(fd, data, size);
}

ssize_t JoinIo::write(int fd, const char* data, std::size_t size) {
    return ::write(fd, data, size);
}

ssize_t JoinIo::copyFileRange(int in, int out, std::size_t size) {
    return ::copy_file_range(in, nullptr, out, nullptr, size, 0);
}

namespace {

// Which pages of the file from the page holding `offset` on, `size` bytes' worth, are in
// the page cache: mincore counts a page only once its bytes have been read in. Nothing
// where the system cannot tell.
std::optional<std::vector<unsigned char>> residentPages(int fd, std::int64_t offset,
                                                        std::size_t size) {
    const auto page = static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
    const std::int64_t start = offset / page * page;
    const auto length = static_cast<std::size_t>(offset - start) + size;
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
    if (map == MAP_FAILED) return std::nullopt;
    std::vector<unsigned char> pages((length + static_cast<std::size_t>(page) - 1) /
                                     static_cast<std::size_t>(page));
    const int err = ::mincore(map, length, pages.data());
    ::munmap(map, length);
    if (err != 0) return std::nullopt;
    return pages;
}

bool resident(int fd, std::int64_t offset) {
    const auto pages = residentPages(fd, offset, 1);
    return !pages || ((*pages)[0] & 1) != 0;
}

}  // namespace

// A file is read, and read ahead, from its start on: when the first and the last byte
// asked about are in memory, so is what lies between them, and that costs two pages'
// looking up instead of thousands. Otherwise the pages are counted one by one.
std::size_t JoinIo::inMemory(int fd, std::int64_t offset, std::size_t size) {
    if (size == 0) return 0;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::int64_t last = offset + static_cast<std::int64_t>(size) - 1;
    const bool onePage =
        static_cast<std::size_t>(offset) / page == static_cast<std::size_t>(last) / page;
    if (resident(fd, offset) && (onePage || resident(fd, last))) return size;
    const auto pages = residentPages(fd, offset, size);
    // Where the system cannot tell, the join reads as if the bytes were there.
    if (!pages) return size;
    const auto lead = static_cast<std::size_t>(offset) % page;
    const auto first =
        std::find_if(pages->begin(), pages->end(), [](unsigned char p) { return (p & 1) == 0; });
    const auto there = static_cast<std::size_t>(first - pages->begin()) * page;
    return there <= lead ? 0 : std::min(size, there - lead);
}

ssize_t JoinIo::readAhead(int fd, std::int64_t offset, std::size_t size) {
    std::vector<char> scratch(size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, scratch.data() + got, size - got,
                                  static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return -1;
        }
    }
    return static_cast<ssize_t>(got);
}

BatchSizer::BatchSizer(std::size_t maxBlocks, std::chrono::microseconds target)
    : maxBlocks_(maxBlocks), target_(target) {
    blocks_ = std::min(blocks_, maxBlocks_);
}

void BatchSizer::took(std::size_t bytes, std::chrono::nanoseconds took) {
    // Below a few microseconds the clock says little: the batch was surely small enough.
    const auto fast = std::chrono::nanoseconds(std::chrono::microseconds(20));
    std::size_t next = blocks_ * 2;
    if (took > fast && bytes > 0) {
        const long double perBlock = static_cast<long double>(took.count()) * kJoinBlockSize /
                                     static_cast<long double>(bytes);
        const long double fits =
            static_cast<long double>(std::chrono::nanoseconds(target_).count()) / perBlock;
        next = std::min(next, static_cast<std::size_t>(std::max<long double>(fits, 0)));
    }
    blocks_ = std::clamp(next, std::min(kMinBlocks, maxBlocks_), maxBlocks_);
}

JoinEngine::JoinEngine(Ports ports) : ports_(ports) {}

JoinOutcome JoinEngine::fb7Click() {
    if (joining_.inside()) return outcomeOf(JoinOutcome::Kind::AlreadyRunning);
    const std::size_t n = ports_.list.count();
    if (n < 2) return outcomeOf(JoinOutcome::Kind::TooFewClips);
    const std::string output = ports_.output.outputName();
    if (output.empty()) {
        ports_.box.show(kNoFilenameText, kNoFilenameTitle, MessageIcon::None);
        return {JoinOutcome::Kind::NoOutputName, 0, kNoFilenameText, 0, {}, {}};
    }
    std::vector<Snapshot> clips;
    clips.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        clips.push_back({ports_.list.entry(i).id, ports_.list.path(i)});
    if (outputIsAClip(ports_.output, output, clips)) {
        ports_.box.show(kOutputIsClipText, kJoinTitle, MessageIcon::Error);
        return outputIsClip();
    }
    const auto joining = joining_.enter();
    abandoned_ = false;
    JoinIo systemCalls;
    return JoinRun(ports_, abandoned_, ports_.io ? *ports_.io : systemCalls).run(output, clips);
}

}  // namespace tessaroy::joiner
