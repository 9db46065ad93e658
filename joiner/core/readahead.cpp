#include "joiner/core/readahead.h"

#include <fcntl.h>
#include <algorithm>

#include "joiner/core/join.h"

namespace tessaroy::joiner {

ReadAhead::ReadAhead(JoinIo& io) : io_(io), thread_([this] { work(); }) {}

ReadAhead::~ReadAhead() {
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void ReadAhead::start(int fd, std::int64_t size, std::int64_t offset) {
    {
        const std::lock_guard lock(mutex_);
        if (jobs_ != 0) return;
        // The thread reads through a descriptor of its own, which it closes itself: the
        // join may close its own at any time.
        PosixFile own = PosixFile::adopt(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (!own.isOpen()) return;
        jobs_ = ++counter_;
        next_ = Job{std::move(own), size, jobs_};
        taken_ = done_ = offset;
        stopped_ = false;
    }
    wake_.notify_all();
}

void ReadAhead::stop() {
    {
        const std::lock_guard lock(mutex_);
        jobs_ = 0;
        next_.reset();
    }
    wake_.notify_all();
}

void ReadAhead::taken(std::int64_t offset) {
    {
        const std::lock_guard lock(mutex_);
        if (jobs_ == 0) return;
        taken_ = offset;
    }
    wake_.notify_all();
}

std::int64_t ReadAhead::fetched() {
    const std::lock_guard lock(mutex_);
    return jobs_ == 0 ? 0 : done_;
}

ReadAhead::Wait ReadAhead::waitBeyond(std::int64_t offset, std::chrono::microseconds slice) {
    std::unique_lock lock(mutex_);
    if (jobs_ == 0) return Wait::Stopped;
    fetched_.wait_for(lock, slice, [&] { return done_ > offset || stopped_; });
    if (done_ > offset) return Wait::Beyond;
    return stopped_ ? Wait::Stopped : Wait::Reading;
}

// Whether the thread has more to read of `job`: it is still the join's clip, and the
// thread is neither at its end nor as far ahead of the join as it goes.
bool ReadAhead::wanted(const std::optional<Job>& job) const {
    return job && job->number == jobs_ && !stopped_ && done_ < job->size && done_ < taken_ + kAhead;
}

void ReadAhead::work() {
    std::unique_lock lock(mutex_);
    std::optional<Job> job;
    for (;;) {
        wake_.wait(
            lock, [&] { return ending_ || next_ || wanted(job) || (job && job->number != jobs_); });
        if (ending_) return;
        // A clip the join is done with is closed at once.
        if (job && job->number != jobs_) job.reset();
        if (next_) {
            job = std::move(next_);
            next_.reset();
        }
        if (wanted(job)) fetch(*job, lock);
    }
}

// Reads the next stretch of the clip, or passes over what is in memory already. The lock
// is let go while the thread reads.
void ReadAhead::fetch(const Job& job, std::unique_lock<std::mutex>& lock) {
    const std::int64_t at = done_;
    const auto span = static_cast<std::size_t>(std::min(job.size, taken_ + kAhead) - at);
    lock.unlock();
    std::size_t got = io_.inMemory(job.file.fd(), at, span);
    bool failed = false;
    if (got == 0) {
        const ssize_t n = io_.readAhead(job.file.fd(), at, std::min(span, kChunk));
        failed = n <= 0;
        got = failed ? 0 : static_cast<std::size_t>(n);
    }
    lock.lock();
    if (job.number != jobs_) return;
    done_ = at + static_cast<std::int64_t>(got);
    // At the clip's end, or where a read failed: the join reads on by itself from there,
    // and meets the failure itself.
    stopped_ = failed || done_ >= job.size;
    fetched_.notify_all();
}

}  // namespace tessaroy::joiner
