#pragma once

#include <sys/types.h>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/core/posixfile.h"

namespace tessaroy::joiner {

class JoinIo;

// Brings the clip being joined into memory ahead of the join, on a thread of its own, so
// that the join's own reads on the GUI thread find the bytes there and never wait on a
// slow device. The thread owns its own descriptor of the clip and only reads: the join
// still reads and writes every byte itself, and still meets every failure itself.
class ReadAhead {
  public:
    // How far ahead of the join the thread reads, and how much it reads at once.
    static constexpr std::int64_t kAhead = std::int64_t(8) << 20;
    static constexpr std::size_t kChunk = 32 * 1024;

    explicit ReadAhead(JoinIo& io);
    // Stops reading; waits for the thread, which finishes at most one chunk.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The join waits for the clip open as `fd`, of `size` bytes, from `offset` on: the
    // thread reads it from there. Nothing happens when it does so already.
    void start(int fd, std::int64_t size, std::int64_t offset);
    // The join is done with the clip: the thread drops it.
    void stop();
    // The join has taken the clip up to `offset`: the thread may read further.
    void taken(std::int64_t offset);
    // How far the thread has read the clip: the join's reads up to there do not wait.
    std::int64_t fetched();
    enum class Wait {
        Beyond,   // the thread has read beyond the offset
        Reading,  // the time is up, and the thread is still reading
        Stopped,  // the thread stopped short of the offset (the clip's end, a failed
                  // read): waiting for it is in vain
    };
    // Waits at most `slice` for the thread to read beyond `offset`.
    Wait waitBeyond(std::int64_t offset, std::chrono::microseconds slice);

  private:
    // What the join asks of the thread: owned by mutex_.
    struct Job {
        PosixFile file;
        std::int64_t size = 0;
        std::uint64_t number = 0;
    };
    void work();
    bool wanted(const std::optional<Job>& job) const;
    void fetch(const Job& job, std::unique_lock<std::mutex>& lock);

    JoinIo& io_;
    std::mutex mutex_;
    std::condition_variable wake_;     // for the thread: a new job, more taken, stop
    std::condition_variable fetched_;  // for the join: more of the clip is in memory
    // Owned by mutex_.
    std::optional<Job> next_;  // the clip the join waits for, not yet picked up
    std::uint64_t jobs_ = 0;   // the number of the clip the join waits for; 0: none
    std::int64_t taken_ = 0;   // how far the join has taken that clip
    std::int64_t done_ = 0;    // how far the thread has read it
    bool stopped_ = false;     // the thread read all it will of it
    bool ending_ = false;      // the ReadAhead goes away
    std::uint64_t counter_ = 0;
    std::thread thread_;  // last: it starts once all above are made
};

}  // namespace tessaroy::joiner
