#include "platform/core/naturalorder.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessaroy {
namespace {

TEST(NaturalOrder, ComparesPairsAsAFileManagerListsThem) {
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"part2.mpg", "part10.mpg"},    // digits by value, not by character
        {"MVI_1.MPG", "mvi_2.mpg"},     // letter case aside
        {"mvi_2.mpg", "MVI_0003.MPG"},  // leading zeros do not count
        {"a01", "a1"},                  // equal value: the bytes decide
        {"A.mpg", "a.mpg"},             // equal but for case: the bytes decide
        {"clip", "clip.mpg"},           // a prefix first
        {"clip9z", "clip10a"},          // the number decides before what follows it
        {"x99999999999999999999999", "x100000000000000000000000"},  // past 64 bits
        {"b", "\xe9t\xe9.mpg"},  // Latin-1 bytes after ASCII, no crash
        {"a 2", "a10"},          // " " before digits, as bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " < " + c.after);
        EXPECT_LT(naturalCompare(c.before, c.after), 0);
        EXPECT_GT(naturalCompare(c.after, c.before), 0);
        EXPECT_TRUE(naturalLess(c.before, c.after));
        EXPECT_FALSE(naturalLess(c.after, c.before));
    }
    EXPECT_EQ(naturalCompare("same.mpg", "same.mpg"), 0);
    EXPECT_EQ(naturalCompare("", ""), 0);
}

// A camcorder card and numbered parts come back in the order they were recorded, from any
// starting order; sorting is deterministic because no two names compare equal.
TEST(NaturalOrder, SortsNumberedClipsInRecordingOrderFromAnyShuffle) {
    std::vector<std::string> expected;
    for (int i = 1; i <= 12; ++i) expected.push_back("part" + std::to_string(i) + ".mpg");
    expected.insert(expected.begin(), "Part1.mpg");  // "Part1" < "part1" by bytes
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::string> names = expected;
        std::shuffle(names.begin(), names.end(), random);
        std::sort(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return naturalLess(a, b); });
        ASSERT_EQ(names, expected);
    }
}

}  // namespace
}  // namespace tessaroy
