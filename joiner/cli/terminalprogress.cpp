/*
 * Draws a one-line progress display and redraws it in place by returning to the start of the line.
 * update() drops calls that come too soon, asks for the current width, has line() work out
 * percentage, rate and time left, and pads with blanks over what an earlier, longer line left
 * behind. clear() wipes the line and resets the drawing state, so that other output can follow.
 * The clock and the width come in as functions.
 */
#include "joiner/cli/terminalprogress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace tessaroy::joiner {

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kBarWidth = 20;
constexpr int kNarrowestBar = 5;
constexpr std::size_t kDefaultColumns = 80;

// Minutes are padded only behind hours: 59 gives 0:59, 600 gives 10:00 and 3725 gives 1:02:05.
std::string minutesAndSeconds(std::int64_t seconds) {
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(
            text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
            static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    }
    return text;
}

// The parts of one line, each with the two blanks that lead it.
struct LineParts {
    int percent = 0;
    std::string bytes;  // "  4.0 MiB of 10 MiB"
    std::string rate;   // "  2.0 MiB/s"
    std::string left;   // "  0:03 left"
};

// Padded to four characters, so the text behind it does not shift between 5% and 100%.
std::string percentText(int percent) {
    const std::string digits = std::to_string(percent) + "%";
    return std::string(digits.size() < 4 ? 4 - digits.size() : 0, ' ') + digits;
}

std::string barText(int percent, int width) {
    // Rounded down: 57% of 20 gives 11 marks, and the bar is full only at 100%.
    const int filled = percent * width / 100;
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), ' ') + "] ";
}

// The fullest line that is at most `room` wide.
std::string fitted(const LineParts& p, std::size_t room) {
    const std::string percent = percentText(p.percent);
    // Ordered from fullest to shortest, as the first that fits is taken: the rate goes first, then
    // the time left. The text is plain ASCII, so its size is its width in columns.
    const std::string candidates[] = {
        barText(p.percent, kBarWidth) + percent + p.bytes + p.rate + p.left,
        barText(p.percent, kBarWidth) + percent + p.bytes + p.left,
        barText(p.percent, kBarWidth) + percent + p.bytes,
    };
    for (const std::string& line : candidates) {
        if (line.size() <= room) return line;
    }
    const std::size_t rest = percent.size() + p.bytes.size();
    const std::size_t frame = barText(0, 0).size();
    // The bar shrinks before it goes. With 4 characters of percentage, 19 of bytes and 3 of frame,
    // a room of 40 leaves a bar of 14; below 31 the bar is dropped.
    if (room >= rest + frame + kNarrowestBar) {
        const auto width = static_cast<int>(room - rest - frame);
        return barText(p.percent, width) + percent + p.bytes;
    }
    if (rest <= room) return percent + p.bytes;
    // The last resort is the percentage alone, cut to the room; a room of 0 gives an empty line.
    return percent.substr(0, room);
}

}  // namespace

std::size_t terminalColumns(int fd) {
    winsize size{};
    // The call fails when `fd` is no terminal, and a terminal may report 0 columns; both fall
    // through to COLUMNS and then to the default.
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        const long value = std::strtol(columns, nullptr, 10);
        // Text that is no number reads as 0 and is passed over.
        if (value > 0) return static_cast<std::size_t>(value);
    }
    return kDefaultColumns;
}

std::string humanBytes(std::int64_t bytes) {
    constexpr std::array<const char*, 6> kUnits = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(std::max<std::int64_t>(bytes, 0));
    std::size_t unit = 0;
    // Stops at the last unit, however large the value.
    while (value >= 1024 && unit + 1 < kUnits.size()) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    // Whole bytes and values from ten up go without a decimal: 1536 gives 1.5 KiB, 10240 gives 10
    // KiB.
    if (unit == 0 || value >= 10)
        std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

// `clock` is called here and must not be empty, and clock_ must be declared before start_, as
// members are initialised in order of declaration. The rate is measured from this moment.
TerminalProgress::TerminalProgress(std::FILE* out, std::int64_t total, Clock clock, Columns columns)
    : out_(out),
      total_(total),
      clock_(std::move(clock)),
      columns_(std::move(columns)),
      start_(clock_()) {
    // The width is asked for at each drawing, so a resized window is followed.
    if (!columns_) columns_ = [out] { return terminalColumns(::fileno(out)); };
}

void TerminalProgress::update(std::int64_t done) {
    const auto now = clock_();
    const bool complete = done >= total_;
    // The first line and a finished one are drawn whatever the time; others wait 100 ms after the
    // last.
    if (anyDrawn_ && !complete && now - drawn_ < kRedrawEvery) return;
    // The last column stays free: a character there leaves many terminals about to wrap.
    const std::size_t columns = columns_();
    // The test keeps the unsigned subtraction from wrapping at 0 columns.
    const std::size_t room = columns > 1 ? columns - 1 : 0;
    std::string text = line(done, now - start_, room);
    const std::size_t width = text.size();
    // Blanks over what is left of a longer line drawn before, as far as the line may reach.
    const std::size_t blank = std::min(width_, room);
    if (width < blank) text.append(blank - width, ' ');
    std::fprintf(out_, "\r%s", text.c_str());
    std::fflush(out_);
    // Keeps the widest reach, blanks included: after a line of 60, one of 55 gets 5 blanks and the
    // width stays 60. A narrower window lowers it.
    width_ = std::min(std::max(width_, width), room);
    drawn_ = now;
    anyDrawn_ = true;
}

void TerminalProgress::clear() {
    if (!anyDrawn_) return;
    // The first return goes back over the line, the second leaves the cursor at its start for
    // whatever is printed next.
    std::fprintf(out_, "\r%s\r", std::string(width_, ' ').c_str());
    std::fflush(out_);
    // Makes the next update draw at once, without the wait.
    anyDrawn_ = false;
    width_ = 0;
}

std::string TerminalProgress::line(std::int64_t done, std::chrono::steady_clock::duration elapsed,
                                   std::size_t room) const {
    // The total must not be negative, as clamp needs its bounds in order. A count beyond the total
    // shows as the total.
    const std::int64_t shown = std::clamp<std::int64_t>(done, 0, total_);
    // An empty job counts as complete, which also avoids dividing by zero. Otherwise the result is
    // rounded down: 3 of 8 gives 37.
    const int percent = total_ > 0 ? static_cast<int>(shown * 100 / total_) : 100;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double rate = seconds > 0 ? static_cast<double>(shown) / seconds : 0;
    // The average rate so far is taken to hold, and the half rounds to the nearest second: 6 MiB
    // left at 4 MiB/s is 1.5 s, shown as 0:02. Without a rate yet there is nothing to divide by,
    // so dashes stand in.
    const std::string left = rate > 0 ? minutesAndSeconds(static_cast<std::int64_t>(
                                            static_cast<double>(total_ - shown) / rate + 0.5))
                                      : "--:--";
    const LineParts parts{percent, "  " + humanBytes(shown) + " of " + humanBytes(total_),
                          "  " + humanBytes(static_cast<std::int64_t>(rate)) + "/s",
                          "  " + left + " left"};
    return fitted(parts, room);
}

}  // namespace tessaroy::joiner
