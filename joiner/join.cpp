#include "joiner/join.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "platform/fileerror.h"
#include "platform/posixfile.h"

namespace tessaroy {

namespace {

// The clips are copied in batches of whole blocks: the system's calls then cost as much
// as a plain copy, while bars, pumps and what a failure leaves behind still follow the
// blocks. A batch the kernel copies needs no memory of ours and can be larger.
constexpr std::size_t kBatchSize = kJoinBlockSize * 256;         // about 1 MiB
constexpr std::size_t kKernelBatchSize = kJoinBlockSize * 1024;  // about 4 MiB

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
bool outputIsAClip(const std::string& output, const std::vector<Snapshot>& clips) {
    const auto out = fileId(output);
    if (!out) return false;
    return std::any_of(clips.begin(), clips.end(),
                       [&](const Snapshot& c) { return fileId(c.path) == out; });
}

JoinOutcome outcomeOf(JoinOutcome::Kind kind) {
    return {kind, 0, {}};
}

JoinOutcome errnoFailure(int err, const std::string& path) {
    const FileError e = fileError(err, path);
    return {JoinOutcome::Kind::Failed, e.code, e.message + "."};
}

JoinOutcome codeFailure(int code) {
    return {JoinOutcome::Kind::Failed, code, fileErrorMessage(code) + "."};
}

JoinOutcome outputIsClip() {
    return {JoinOutcome::Kind::OutputIsClip, 0, kOutputIsClipText};
}

// One run of the join. The clip is taken in batches of whole blocks, and the blocks
// are handed out of the batch one by one. Where both files allow it the kernel copies
// a batch straight from clip to output; otherwise the batch is read into the buffer,
// and a written block only moves the end of the bytes owed to the output, which are
// written before the next batch, at the clip's end and before a failure is reported.
class JoinRun {
  public:
    JoinRun(const JoinEngine::Ports& ports, const bool& abandoned)
        : ports_(ports), abandoned_(abandoned), buffer_(kBatchSize) {}

    JoinOutcome run(const std::string& output, const std::vector<Snapshot>& clips);

  private:
    enum class Step { Next, Stop };

    Step openOutput(const std::string& output);
    Step copyClip(const Snapshot& clip);
    Step copyBlocks(PosixFile& in, const std::string& path, std::int64_t size);
    Step readBlock(PosixFile& in, const std::string& path, std::int64_t& unread, std::size_t& k);
    Step refill(PosixFile& in, const std::string& path, std::int64_t& unread);
    bool copyInKernel(PosixFile& in, std::size_t want, std::size_t& got, int& err);
    int settle();
    Step flush();
    Step pump();
    Step fail(JoinOutcome outcome);

    const JoinEngine::Ports& ports_;
    const bool& abandoned_;
    std::vector<char> buffer_;
    bool kernelCopy_ = true;
    std::size_t filled_ = 0;  // bytes of the batch taken from the clip
    std::size_t handed_ = 0;  // of those, bytes handed out as blocks
    std::size_t stored_ = 0;  // of those, bytes that are in the output file
    std::size_t owed_ = 0;    // of those, bytes that the blocks have written
    PosixFile out_;
    std::string outputName_;
    FileId outputId_;
    JoinOutcome outcome_ = outcomeOf(JoinOutcome::Kind::Joined);
};

JoinOutcome JoinRun::run(const std::string& output, const std::vector<Snapshot>& clips) {
    ports_.FpBar1.setMaximum(static_cast<std::int64_t>(clips.size()));
    if (openOutput(output) == Step::Stop) return outcome_;
    for (const Snapshot& clip : clips) ports_.list.setMarkOf(clip.id, kMarkWaiting);
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (copyClip(clips[i]) == Step::Stop) return outcome_;
        ports_.FpBar1.setPosition(static_cast<std::int64_t>(i + 1));
        ports_.list.setMarkOf(clips[i].id, kMarkJoined);
    }
    if (const int err = out_.close()) {
        fail(errnoFailure(err, output));
        return outcome_;
    }
    ports_.FpBar1.setPosition(0);
    return outcome_;
}

JoinRun::Step JoinRun::openOutput(const std::string& output) {
    outputName_ = output;
    if (const int err = out_.open(output, O_WRONLY | O_CREAT | O_TRUNC)) {
        return fail(errnoFailure(err, output));
    }
    struct stat st {};
    if (::fstat(out_.fd(), &st) != 0) return fail(errnoFailure(errno, output));
    outputId_ = fileId(st);
    return Step::Next;
}

JoinRun::Step JoinRun::copyClip(const Snapshot& clip) {
    PosixFile in;
    if (const int err = in.open(clip.path, O_RDONLY)) return fail(errnoFailure(err, clip.path));
    struct stat st {};
    if (::fstat(in.fd(), &st) != 0) return fail(errnoFailure(errno, clip.path));
    if (S_ISDIR(st.st_mode)) return fail(errnoFailure(EISDIR, clip.path));
    // A clip that did not exist when the join started may name the output by now.
    if (fileId(st) == outputId_) return fail(outputIsClip());
    ::posix_fadvise(in.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::int64_t size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
    ports_.Fpbar2.setMinimum(0);
    ports_.Fpbar2.setMaximum(size);
    if (copyBlocks(in, clip.path, size) == Step::Stop) return Step::Stop;
    ports_.Fpbar2.setPosition(0);
    return Step::Next;
}

// The clip's size taken here bounds the copy: bytes that are appended to the clip
// while it is copied are not taken.
JoinRun::Step JoinRun::copyBlocks(PosixFile& in, const std::string& path, std::int64_t size) {
    filled_ = handed_ = stored_ = owed_ = 0;
    std::int64_t remaining = size;
    std::int64_t unread = size;
    while (remaining > 0) {
        std::size_t k = 0;
        if (readBlock(in, path, unread, k) == Step::Stop) return Step::Stop;
        if (pump() == Step::Stop) return Step::Stop;
        remaining -= static_cast<std::int64_t>(k);
        owed_ += k;
        if (pump() == Step::Stop) return Step::Stop;
        ports_.Fpbar2.setPosition(ports_.Fpbar2.position() + static_cast<std::int64_t>(k));
    }
    return flush();
}

JoinRun::Step JoinRun::readBlock(PosixFile& in, const std::string& path, std::int64_t& unread,
                                 std::size_t& k) {
    if (handed_ == filled_ && refill(in, path, unread) == Step::Stop) return Step::Stop;
    k = std::min(kJoinBlockSize, filled_ - handed_);
    handed_ += k;
    return Step::Next;
}

JoinRun::Step JoinRun::refill(PosixFile& in, const std::string& path, std::int64_t& unread) {
    if (flush() == Step::Stop) return Step::Stop;
    const auto upTo = [unread](std::size_t batch) {
        return static_cast<std::size_t>(
            std::min<std::int64_t>(unread, static_cast<std::int64_t>(batch)));
    };
    std::size_t got = 0;
    int err = 0;
    const bool copied = kernelCopy_ && copyInKernel(in, upTo(kKernelBatchSize), got, err);
    if (!copied) err = in.readSome(buffer_.data(), upTo(buffer_.size()), got);
    if (err) return fail(errnoFailure(err, path));
    // The clip has shrunk since its size was taken: there is nothing left to read.
    if (got == 0) return fail(codeFailure(kReadBeyondEnd));
    unread -= static_cast<std::int64_t>(got);
    filled_ = got;
    handed_ = owed_ = 0;
    stored_ = copied ? got : 0;
    return Step::Next;
}

// False when the two files do not allow a copy inside the kernel (other file systems,
// devices); nothing was copied then, and the join reads and writes from then on.
bool JoinRun::copyInKernel(PosixFile& in, std::size_t want, std::size_t& got, int& err) {
    for (;;) {
        const ssize_t n = ::copy_file_range(in.fd(), nullptr, out_.fd(), nullptr, want, 0);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return true;
        }
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            kernelCopy_ = false;
            return false;
        }
        err = errno;
        return true;
    }
}

// Brings the output to exactly the bytes that the blocks so far have written: writes
// the bytes owed, or cuts off the part of a batch the kernel copied ahead of them.
// Returns the errno of a failed call.
int JoinRun::settle() {
    if (owed_ > stored_) {
        const int err = out_.writeAll(buffer_.data() + stored_, owed_ - stored_);
        stored_ = owed_;
        return err;
    }
    if (stored_ > owed_) {
        const off_t end = ::lseek(out_.fd(), -static_cast<off_t>(stored_ - owed_), SEEK_CUR);
        stored_ = owed_;
        if (end < 0 || ::ftruncate(out_.fd(), end) != 0) return errno;
    }
    return 0;
}

JoinRun::Step JoinRun::flush() {
    if (const int err = settle()) return fail(errnoFailure(err, outputName_));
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
    if (const int err = settle()) outcome = errnoFailure(err, outputName_);
    outcome_ = std::move(outcome);
    if (!abandoned_) ports_.box.show(outcome_.message, kJoinTitle, MessageIcon::Error);
    return Step::Stop;
}

// Resets the running flag however the join ends.
class RunningFlag {
  public:
    explicit RunningFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~RunningFlag() { flag_ = false; }
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;

  private:
    bool& flag_;
};

}  // namespace

JoinEngine::JoinEngine(Ports ports) : ports_(ports) {}

JoinOutcome JoinEngine::fb7Click() {
    if (running_) return outcomeOf(JoinOutcome::Kind::AlreadyRunning);
    const std::size_t n = ports_.list.count();
    if (n < 2) return outcomeOf(JoinOutcome::Kind::TooFewClips);
    const std::string output = ports_.output.outputName();
    if (output.empty()) {
        ports_.box.show(kNoFilenameText, kNoFilenameTitle, MessageIcon::None);
        return {JoinOutcome::Kind::NoOutputName, 0, kNoFilenameText};
    }
    std::vector<Snapshot> clips;
    clips.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        clips.push_back({ports_.list.entry(i).id, ports_.list.path(i)});
    if (outputIsAClip(output, clips)) {
        ports_.box.show(kOutputIsClipText, kJoinTitle, MessageIcon::Error);
        return outputIsClip();
    }
    const RunningFlag flag(running_);
    abandoned_ = false;
    return JoinRun(ports_, abandoned_).run(output, clips);
}

}  // namespace tessaroy
