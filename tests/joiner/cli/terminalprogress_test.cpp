#include "joiner/cli/terminalprogress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tessaroy::joiner {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(HumanBytes, BinaryUnitsWithOneDecimalBelowTen) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0 B"},           {1023, "1023 B"},       {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},    {10240, "10 KiB"},      {1'000'000, "977 KiB"},
        {5 << 20, "5.0 MiB"}, {3LL << 40, "3.0 TiB"}, {-5, "0 B"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(humanBytes(bytes), text) << bytes;
}

// What the progress writes, with a clock the test moves.
class Drawn {
  public:
    Drawn() : out_(open_memstream(&buffer_, &size_)) {}
    ~Drawn() {
        std::fclose(out_);
        std::free(buffer_);
    }
    Drawn(const Drawn&) = delete;
    Drawn& operator=(const Drawn&) = delete;

    std::FILE* out() { return out_; }
    TerminalProgress::Clock clock() {
        return [this] { return now; };
    }
    std::string text() {
        std::fflush(out_);
        return std::string(buffer_, size_);
    }
    // The lines drawn, each without its leading "\r".
    std::vector<std::string> lines() {
        std::vector<std::string> found;
        const std::string all = text();
        for (std::size_t at = all.find('\r'); at != std::string::npos;) {
            const std::size_t next = all.find('\r', at + 1);
            found.push_back(all.substr(at + 1, next == std::string::npos ? next : next - at - 1));
            at = next;
        }
        return found;
    }

    Clock::time_point now{};

  private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* out_;
};

TEST(TerminalProgress, ShowsPercentBytesRateAndTimeLeft) {
    Drawn drawn;
    TerminalProgress progress(drawn.out(), 10 << 20, drawn.clock());
    drawn.now += 2s;
    progress.update(4 << 20);
    EXPECT_EQ(drawn.lines(),
              std::vector<std::string>{"[########            ]  40%  4.0 MiB of 10 MiB"
                                       "  2.0 MiB/s  0:03 left"});
}

// A join that takes a second with a thousand updates draws about ten lines, and the last one
// shows it complete.
TEST(TerminalProgress, RedrawsAtMostTenTimesASecondAndOnceWhenComplete) {
    Drawn drawn;
    constexpr std::int64_t kTotal = 1000;
    TerminalProgress progress(drawn.out(), kTotal, drawn.clock());
    for (std::int64_t done = 1; done <= kTotal; ++done) {
        drawn.now += 1ms;
        progress.update(done);
    }
    const auto lines = drawn.lines();
    EXPECT_GE(lines.size(), 10u);
    EXPECT_LE(lines.size(), 11u);
    EXPECT_EQ(lines.back().substr(0, 27), "[####################] 100%");
}

// A shorter line leaves nothing of a longer one behind, and clearing wipes the widest.
TEST(TerminalProgress, ShorterLinesAndClearingLeaveNothingBehind) {
    Drawn drawn;
    TerminalProgress progress(drawn.out(), 100LL << 30, drawn.clock());
    drawn.now += 1s;
    progress.update(1);
    drawn.now += 99999s;
    progress.update(100LL << 30);
    progress.clear();
    const auto lines = drawn.lines();
    ASSERT_EQ(lines.size(), 4u);  // two lines, the wipe, and the return to the edge
    EXPECT_NE(lines[0].find("left"), std::string::npos);
    EXPECT_EQ(lines[1].size(), lines[0].size());
    EXPECT_EQ(lines[2], std::string(lines[0].size(), ' '));
    EXPECT_EQ(lines[3], "");
}

// However wide the terminal, a line never reaches its last column, so it never wraps and each
// redraw lands on the same line; the parts go in order: rate, time left, bar, bytes.
TEST(TerminalProgress, LineFitsTheTerminalDroppingPartsInOrder) {
    const struct {
        std::size_t columns;
        std::vector<const char*> shown;
        std::vector<const char*> left;
    } cases[] = {
        {80, {"[", "%", " of ", "/s", " left"}, {}},
        {70, {"[", "%", " of ", " left"}, {"/s"}},
        {50, {"[#", "%", " of "}, {"/s", " left"}},
        {35, {"[#", "%", " of "}, {"/s", " left", "[####################]"}},
        {27, {"%", " of "}, {"[", "/s", " left"}},
        {12, {"%"}, {" of ", "["}},
    };
    for (const auto& c : cases) {
        Drawn drawn;
        // Hours left, and three or four digits before each unit.
        TerminalProgress progress(drawn.out(), 1023LL << 30, drawn.clock(),
                                  [&c] { return c.columns; });
        drawn.now += 5000s;
        progress.update(600LL << 30);
        drawn.now += 1s;
        progress.update(1023LL << 30);
        for (const std::string& line : drawn.lines()) {
            EXPECT_LT(line.size(), c.columns) << c.columns << ": " << line;
            for (const char* part : c.shown)
                EXPECT_NE(line.find(part), std::string::npos) << c.columns << ": " << line;
            for (const char* part : c.left)
                EXPECT_EQ(line.find(part), std::string::npos) << c.columns << ": " << line;
        }
    }
}

// A terminal made narrower between two redraws gets a line as narrow as itself, blanks
// included, and so does the wipe.
TEST(TerminalProgress, FollowsATerminalMadeNarrower) {
    Drawn drawn;
    std::size_t columns = 80;
    TerminalProgress progress(drawn.out(), 10 << 20, drawn.clock(), [&] { return columns; });
    drawn.now += 2s;
    progress.update(4 << 20);
    columns = 50;
    drawn.now += 1s;
    progress.update(5 << 20);
    progress.clear();
    const auto lines = drawn.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_GT(lines[0].size(), 49u);
    EXPECT_EQ(lines[1].size(), 49u);
    EXPECT_EQ(lines[2], std::string(49, ' '));
}

}  // namespace
}  // namespace tessaroy::joiner
