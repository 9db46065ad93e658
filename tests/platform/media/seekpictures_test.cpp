#include "platform/media/seekpictures.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tessaroy {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kPeriod = 40 * kMs;  // 25 pictures a second
constexpr std::int64_t kNone = -1;

enum Type { I = PictureHeaders::kKey, P = 2, B = PictureHeaders::kBidirectional };

// One picture as the parser hands it to the decoder, and what should become of it.
struct Picture {
    Type type;
    int reference;
    std::int64_t stamp;  // its own, in ms; kNone for none
    bool drop;
    std::int64_t given;    // the stamp it is given, in ms; kNone for none
    bool repeats = false;  // repeats its first field
    bool field = false;    // is one field
};

// A key picture opens its group with a sequence header and a group header.
PictureHeaders headersOf(const Picture& picture, bool first) {
    PictureHeaders headers;
    headers.type = picture.type;
    headers.temporalReference = picture.reference;
    headers.repeatFirstField = picture.repeats;
    headers.field = picture.field;
    headers.repeats = picture.repeats || picture.field;
    if (picture.type == I) {
        headers.period = kPeriod;
        headers.groupStart = true;
    }
    if (first && picture.type != I) headers.period = 0;
    return headers;
}

struct Case {
    const char* name;
    std::int64_t keyStamp;  // ms; kNone for none
    std::int64_t target;    // ms
    std::vector<Picture> pictures;
};

// Groups of 15 with two B-pictures, in coded order, as ffmpeg multiplexes a DVD-sized VOB: many
// pictures come without a stamp of their own.
const Case kCases[] = {
    {"BPicturesBeforeTheTargetAreDroppedAndThePicturesAfterThemStamped",
     kNone,
     2910,
     {{I, 2, 2340, false, kNone},
      {B, 0, 2260, false, kNone},
      {B, 1, 2300, false, kNone},
      {P, 5, 2460, false, kNone},
      {B, 3, 2380, true, kNone},
      {B, 4, kNone, true, kNone},
      {P, 8, kNone, false, 2580},
      {B, 6, 2500, true, kNone},
      {B, 7, 2540, true, kNone},
      {P, 11, kNone, false, 2700},
      {B, 9, 2620, true, kNone},
      {B, 10, 2660, true, kNone},
      {P, 14, kNone, false, 2820},
      {B, 12, 2740, true, kNone},
      {B, 13, 2780, true, kNone},
      {I, 2, kNone, false, 2940},
      {B, 0, kNone, false, 2860},
      {B, 1, 2900, false, kNone}}},
    {"AnUnstampedKeyPictureGetsItsStampAndWhatComesBeforeItIsLeftAlone",
     2340,
     2900,
     {{B, 13, 2180, false, kNone},
      {P, 3, kNone, false, kNone},
      {I, 2, kNone, false, 2340},
      {B, 0, kNone, false, kNone},
      {B, 1, kNone, false, kNone},
      {P, 5, kNone, false, kNone},
      {B, 3, kNone, true, kNone},
      {B, 4, kNone, true, kNone},
      {P, 8, kNone, false, 2580}}},
    {"NothingIsDroppedInTheLastTenthOfASecondBeforeTheTarget",
     kNone,
     2500,
     {{I, 2, 2340, false, kNone},
      {B, 0, 2260, false, kNone},
      {B, 1, 2300, false, kNone},
      {P, 5, 2460, false, kNone},
      {B, 3, 2380, true, kNone},
      {B, 4, 2420, false, kNone},
      {P, 8, kNone, false, 2580}}},
    {"PicturesThatRepeatAFieldAreNeitherDroppedNorStamped",
     kNone,
     2910,
     {{I, 2, 2340, false, kNone},
      {B, 0, 2260, false, kNone, true},
      {B, 1, 2300, false, kNone},
      {P, 5, 2460, false, kNone, true},
      {B, 3, 2380, false, kNone},
      {B, 4, kNone, false, kNone, true},
      {P, 8, kNone, false, kNone}}},
    {"WithoutBPicturesEachPictureFollowsTheFieldsOfTheOneBefore",
     1000,
     2000,
     {{P, 11, 950, false, kNone},
      {I, 0, kNone, false, 1000},
      {P, 1, kNone, false, 1040, true},
      {P, 2, kNone, false, 1100},
      {P, 3, kNone, false, 1140, true},
      {P, 4, 1200, false, kNone},
      {P, 5, kNone, false, 1240}}},
    {"FieldPicturesAreLeftToTheDecodersCount",
     1000,
     2000,
     {{I, 0, kNone, false, 1000, false, true},
      {P, 0, kNone, false, kNone, false, true},
      {P, 1, kNone, false, kNone, false, true}}},
    {"WithoutAnyStampToCountFromNothingIsDropped",
     kNone,
     2910,
     {{I, 2, kNone, false, kNone},
      {B, 0, kNone, false, kNone},
      {B, 1, kNone, false, kNone},
      {P, 5, kNone, false, kNone},
      {B, 3, kNone, false, kNone},
      {B, 4, kNone, false, kNone}}},
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class SeekPicturesTest : public ::testing::TestWithParam<Case> {};

TEST_P(SeekPicturesTest, EachPictureIsDroppedOrStampedAsItShouldBe) {
    const Case& c = GetParam();
    SeekPictures pictures;
    pictures.start(c.keyStamp == kNone ? std::nullopt : std::optional(c.keyStamp * kMs),
                   c.target * kMs);
    bool first = true;
    for (const Picture& picture : c.pictures) {
        SCOPED_TRACE("picture " + std::to_string(picture.reference));
        const auto verdict = pictures.picture(
            headersOf(picture, first),
            picture.stamp == kNone ? std::nullopt : std::optional(picture.stamp * kMs));
        first = false;
        EXPECT_EQ(verdict.drop, picture.drop);
        EXPECT_EQ(verdict.stamp.value_or(kNone * kMs), picture.given * kMs);
    }
}

INSTANTIATE_TEST_SUITE_P(Groups, SeekPicturesTest, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Once the try has landed the graph plays: every picture goes on as it came.
TEST(SeekPictures, StoppedLetsEverythingThrough) {
    SeekPictures pictures;
    pictures.start(2340 * kMs, 2910 * kMs);
    pictures.stop();
    EXPECT_FALSE(pictures.active());
    PictureHeaders key;
    key.type = I;
    key.period = kPeriod;
    const auto verdict = pictures.picture(key, std::nullopt);
    EXPECT_FALSE(verdict.drop);
    EXPECT_FALSE(verdict.stamp.has_value());
}

}  // namespace
}  // namespace tessaroy
