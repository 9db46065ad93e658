#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "joiner/core/join.h"

namespace tessaroy::test {

// A device of `bytesPerSecond` behind a page cache, for the join's system calls: reading
// bytes that are not in memory takes as long as the device takes for them, and for the
// `window` bytes after them that the system reads ahead in the same go; it brings them all
// in. Bytes in memory cost nothing. Counts the join's own reads that met bytes not in memory
// and the longest of them, and fails every read of one file that reaches a given byte.
// Called from the join's thread and the read-ahead thread at once.
class CachedSlowDevice final : public joiner::JoinIo {
  public:
    explicit CachedSlowDevice(double bytesPerSecond, std::size_t window = 0)
        : rate_(bytesPerSecond), window_(window) {}

    bool failFrom(const std::string& path, std::int64_t at) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return false;
        failing_ = st.st_ino;
        failAt_ = at;
        return true;
    }
    ssize_t read(int fd, char* data, std::size_t size) override {
        if (!joinReads(fd, ::lseek(fd, 0, SEEK_CUR), size)) return -1;
        return joiner::JoinIo::read(fd, data, size);
    }
    ssize_t copyFileRange(int in, int out, std::size_t size) override {
        if (!joinReads(in, ::lseek(in, 0, SEEK_CUR), size)) return -1;
        return joiner::JoinIo::copyFileRange(in, out, size);
    }
    std::size_t inMemory(int fd, std::int64_t offset, std::size_t size) override {
        const std::lock_guard lock(mutex_);
        const std::vector<bool>& pages = pagesOf(fd);
        auto page = static_cast<std::size_t>(offset / kPage);
        while (page < pages.size() && pages[page]) ++page;
        const std::int64_t there = static_cast<std::int64_t>(page) * kPage - offset;
        return there <= 0 ? 0 : std::min(size, static_cast<std::size_t>(there));
    }
    ssize_t readAhead(int fd, std::int64_t offset, std::size_t size) override {
        ++readsAhead;
        if (!fits(fd, offset, size)) return -1;
        bringIn(fd, offset, size);
        std::vector<char> scratch(size);
        return ::pread(fd, scratch.data(), size, static_cast<off_t>(offset));
    }

    std::atomic<int> metOnDevice{0};  // the join's own reads that waited on the device
    std::atomic<double> longestWaitMs{0};
    std::atomic<int> readsAhead{0};

  private:
    static constexpr std::int64_t kPage = 4096;

    // The failing file can be read up to its failing byte; a read that starts there fails.
    bool fits(int fd, std::int64_t at, std::size_t& size) {
        struct stat st {};
        ::fstat(fd, &st);
        if (failing_ == 0 || st.st_ino != failing_ || at + std::int64_t(size) <= failAt_)
            return true;
        if (at >= failAt_) {
            errno = EIO;
            return false;
        }
        size = static_cast<std::size_t>(failAt_ - at);
        return true;
    }
    bool joinReads(int fd, std::int64_t at, std::size_t& size) {
        if (!fits(fd, at, size)) return false;
        if (inMemory(fd, at, size) < size) {
            ++metOnDevice;
            const auto start = std::chrono::steady_clock::now();
            bringIn(fd, at, size);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            if (ms > longestWaitMs) longestWaitMs = ms;
        }
        return true;
    }
    std::vector<bool>& pagesOf(int fd) {
        struct stat st {};
        ::fstat(fd, &st);
        std::vector<bool>& pages = cached_[st.st_ino];
        pages.resize(static_cast<std::size_t>((st.st_size + kPage - 1) / kPage));
        return pages;
    }
    // The bytes are in memory once the device has read them, not before.
    void bringIn(int fd, std::int64_t at, std::size_t size) {
        std::vector<std::size_t> missing;
        {
            const std::lock_guard lock(mutex_);
            const std::vector<bool>& pages = pagesOf(fd);
            auto page = static_cast<std::size_t>(at / kPage);
            auto end = static_cast<std::size_t>((at + std::int64_t(size) + kPage - 1) / kPage);
            // The system reads ahead of a read that missed, in the same go.
            if (page < end && page < pages.size() && !pages[page]) end += window_ / kPage;
            for (; page < std::min(end, pages.size()); ++page) {
                if (!pages[page]) missing.push_back(page);
            }
        }
        std::this_thread::sleep_for(
            std::chrono::duration<double>(double(missing.size() * kPage) / rate_));
        const std::lock_guard lock(mutex_);
        std::vector<bool>& pages = pagesOf(fd);
        for (const std::size_t page : missing) pages[page] = true;
    }

    double rate_;
    std::size_t window_;
    ino_t failing_ = 0;  // set before the join starts, read by both threads
    std::int64_t failAt_ = 0;
    std::mutex mutex_;
    std::map<ino_t, std::vector<bool>> cached_;  // owned by mutex_
};

}  // namespace tessaroy::test
