#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace tessaroy {

// "977 KiB", "1.5 GiB": a size in binary units, as pv shows it.
std::string humanBytes(std::int64_t bytes);

// The progress line that tessaroy-join draws on a terminal: a bar, the percentage, the bytes
// done of all, the rate and the time left, as pv and rsync show them. It is redrawn at most
// ten times a second, and once more when the last byte is done, so a fast join spends no
// time drawing.
class TerminalProgress {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    TerminalProgress(std::FILE* out, std::int64_t total,
                     Clock clock = std::chrono::steady_clock::now);

    void update(std::int64_t done);
    // Wipes the line, so that what is written next starts at the left edge.
    void clear();

  private:
    std::string line(std::int64_t done, std::chrono::steady_clock::duration elapsed) const;

    std::FILE* out_;
    std::int64_t total_;
    Clock clock_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point drawn_;
    bool anyDrawn_ = false;
    std::size_t width_ = 0;
};

}  // namespace tessaroy
