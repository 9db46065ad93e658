#include "joiner/cli/terminalprogress.h"

#include <algorithm>
#include <array>

namespace tessaroy {

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kBarWidth = 20;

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

}  // namespace

std::string humanBytes(std::int64_t bytes) {
    constexpr std::array<const char*, 6> kUnits = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(std::max<std::int64_t>(bytes, 0));
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < kUnits.size()) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0 || value >= 10)
        std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

TerminalProgress::TerminalProgress(std::FILE* out, std::int64_t total, Clock clock)
    : out_(out), total_(total), clock_(std::move(clock)), start_(clock_()) {}

void TerminalProgress::update(std::int64_t done) {
    const auto now = clock_();
    const bool complete = done >= total_;
    if (anyDrawn_ && !complete && now - drawn_ < kRedrawEvery) return;
    std::string text = line(done, now - start_);
    const std::size_t width = text.size();
    // Blanks over what is left of a longer line drawn before.
    if (width < width_) text.append(width_ - width, ' ');
    std::fprintf(out_, "\r%s", text.c_str());
    std::fflush(out_);
    width_ = std::max(width_, width);
    drawn_ = now;
    anyDrawn_ = true;
}

void TerminalProgress::clear() {
    if (!anyDrawn_) return;
    std::fprintf(out_, "\r%s\r", std::string(width_, ' ').c_str());
    std::fflush(out_);
    anyDrawn_ = false;
    width_ = 0;
}

std::string TerminalProgress::line(std::int64_t done,
                                   std::chrono::steady_clock::duration elapsed) const {
    const std::int64_t shown = std::clamp<std::int64_t>(done, 0, total_);
    const int percent = total_ > 0 ? static_cast<int>(shown * 100 / total_) : 100;
    const int filled = percent * kBarWidth / 100;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double rate = seconds > 0 ? static_cast<double>(shown) / seconds : 0;
    const std::string left = rate > 0 ? minutesAndSeconds(static_cast<std::int64_t>(
                                            static_cast<double>(total_ - shown) / rate + 0.5))
                                      : "--:--";
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') + "] " +
           (percent < 10    ? "  "
            : percent < 100 ? " "
                            : "") +
           std::to_string(percent) + "%  " + humanBytes(shown) + " of " + humanBytes(total_) +
           "  " + humanBytes(static_cast<std::int64_t>(rate)) + "/s  " + left + " left";
}

}  // namespace tessaroy
