#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace tessaroy::joiner {

// "977 KiB", "1.5 GiB": a size in binary units, as pv shows it.
std::string humanBytes(std::int64_t bytes);

// The columns of the terminal on `fd` (TIOCGWINSZ), else COLUMNS, else 80.
std::size_t terminalColumns(int fd);

// The progress line that tessaroy-join draws on a terminal: a bar, the percentage, the bytes
// done of all, the rate and the time left, as pv and rsync show them. It is redrawn at most
// ten times a second, and once more when the last byte is done, so a fast join spends no
// time drawing. The line stays shorter than the terminal is wide, so it never wraps and
// each redraw overwrites the last: where all does not fit it leaves out the rate first,
// then the time left, then narrows the bar and leaves it out, then the bytes.
class TerminalProgress {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Asked before each redraw, so that a terminal made narrower is followed.
    using Columns = std::function<std::size_t()>;

    // Without `columns`, those of the terminal that `out` writes to.
    TerminalProgress(std::FILE* out, std::int64_t total,
                     Clock clock = std::chrono::steady_clock::now, Columns columns = {});

    void update(std::int64_t done);
    // Wipes the line, so that what is written next starts at the left edge.
    void clear();

  private:
    std::string line(std::int64_t done, std::chrono::steady_clock::duration elapsed,
                     std::size_t room) const;

    std::FILE* out_;
    std::int64_t total_;
    Clock clock_;
    Columns columns_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point drawn_;
    bool anyDrawn_ = false;
    std::size_t width_ = 0;
};

}  // namespace tessaroy::joiner
