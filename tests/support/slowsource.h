#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/mpeg/clipindex.h"

namespace tessaroy::test {

// Bytes behind a slow device, as a USB stick or a network share gives them: a read takes as
// long as the device takes for its bytes. Counts the reads, and those made on one thread that
// must never wait for the device (the window's). Read from several threads at once.
class SlowSource final : public ByteSource {
  public:
    SlowSource(std::string bytes, double bytesPerSecond)
        : bytes_(std::move(bytes)), rate_(bytesPerSecond) {}

    std::int64_t size() const override { return std::int64_t(bytes_.size()); }
    std::vector<std::uint8_t> read(std::int64_t offset, std::int64_t length) const override {
        const auto from = std::size_t(std::clamp<std::int64_t>(offset, 0, size()));
        const auto n =
            std::size_t(std::clamp<std::int64_t>(length, 0, size() - std::int64_t(from)));
        if (std::this_thread::get_id() == forbidden_) ++readsOnForbiddenThread;
        std::this_thread::sleep_for(std::chrono::duration<double>(double(n) / rate_));
        ++reads;
        if (afterRead) afterRead(reads);
        const auto* p = reinterpret_cast<const std::uint8_t*>(bytes_.data()) + from;
        return {p, p + n};
    }

    // Set before any read.
    void forbid(std::thread::id thread) { forbidden_ = thread; }
    std::function<void(int reads)> afterRead;

    mutable std::atomic<int> reads{0};
    mutable std::atomic<int> readsOnForbiddenThread{0};

  private:
    std::string bytes_;
    double rate_;
    std::thread::id forbidden_;
};

}  // namespace tessaroy::test
