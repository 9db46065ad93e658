#include "platform/media/seekplan.h"

#include <gtest/gtest.h>

#include <vector>

#include "mediafiles.h"
#include "packs.h"
#include "tempdir.h"

namespace tessaroy {
namespace {

constexpr std::int64_t kMs = 1'000'000;

// What one try of a seek came to, as the sinks would report it.
struct Outcome {
    bool prerolled;
    std::int64_t firstTime;  // on the file's time line; -1 when nothing was decoded
};

constexpr Outcome kNothing{false, -1};
constexpr std::int64_t kClipStart = -1;  // the start of the target's clip, wherever it lies

// A key picture that an earlier seek came upon: a try from the place the index gives for `from`
// decoded first the picture at `key`.
struct Remembered {
    std::int64_t from;
    std::int64_t key;
};

struct PlanCase {
    const char* name;
    const char* file;
    std::int64_t target;
    std::vector<Outcome> outcomes;     // the last one repeats
    std::vector<std::int64_t> starts;  // the times asked of the index, try by try
    bool landed;
    std::vector<Remembered> remembered = {};
};

// Runs a plan to its end, answering each try with the case's outcomes, and returns the places
// that the tries started at.
std::vector<ClipIndex::Point> runPlan(const ClipIndex& index, KeyPictures& keys, const PlanCase& c,
                                      bool& landed) {
    FeedSeekPlan plan(index, keys, c.target);
    std::vector<ClipIndex::Point> starts;
    while (const std::optional<FeedSeekPlan::Try> from = plan.next()) {
        const Outcome& outcome = c.outcomes[std::min(starts.size(), c.outcomes.size() - 1)];
        starts.push_back(from->from);
        const std::int64_t stamp = outcome.firstTime < 0 ? -1 : outcome.firstTime - from->base;
        plan.tried(outcome.prerolled, stamp);
        if (starts.size() > 20) break;
    }
    landed = plan.landed();
    return starts;
}

// A clip of `packs` packs (see test::clip) whose every `every`th packet starts a key picture: a
// sequence header, then a picture.
std::string keyedClip(int packs, int every) {
    std::string out = test::clip(packs);
    constexpr std::size_t kPayload = 23;  // after the pack header and the stamped packet's header
    const std::string key("\0\0\x01\xB3\x16\x00\xF0\x13\0\0\x01\x00\x00\x0F", 14);
    for (int i = 0; i < packs; i += every)
        out.replace(std::size_t(i) * 2048 + kPayload, key.size(), key);
    return out;
}

class SeekPlanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(test::MediaFiles::get().ok());
        dir.write("one.mpg", test::clip(75));
        dir.write("joined.mpg", test::clip(75) + test::clip(50, 90'000 * 20));
        dir.write("long.mpg", test::clip(1000));
        dir.write("keyed.mpg", keyedClip(1000, 250));
    }
    std::string path(const std::string& name) const {
        return name.ends_with(".mp3") ? test::MediaFiles::get().path(name.c_str()) : dir.file(name);
    }
    test::TempDir dir;
};

TEST_F(SeekPlanTest, TriesStartFurtherBackUntilOneDecodesFromBeforeTheTarget) {
    const Outcome late{true, 2900 * kMs};
    const Outcome lateFor30{true, 31'000 * kMs};
    const PlanCase cases[] = {
        {"every try late backs off to the clip's start",
         "one.mpg",
         2500 * kMs,
         {late},
         {1500 * kMs, 500 * kMs, 0},
         true},
        {"a try that decodes from before the target ends the tries",
         "one.mpg",
         2500 * kMs,
         {{true, 1600 * kMs}},
         {1500 * kMs},
         true},
        {"a try that decodes from within half a frame after the target ends them too",
         "one.mpg",
         2500 * kMs,
         {{true, 2510 * kMs}},
         {1500 * kMs},
         true},
        {"tries that decode nothing go on, and the last one's failure is the seek's",
         "one.mpg",
         2500 * kMs,
         {kNothing},
         {1500 * kMs, 500 * kMs, 0},
         false},
        {"a late try that prerolled still lands at the clip's start",
         "one.mpg",
         2500 * kMs,
         {kNothing, kNothing, late},
         {1500 * kMs, 500 * kMs, 0},
         true},
        {"never before the target's own clip",
         "joined.mpg",
         3500 * kMs,
         {late},
         {3000 * kMs},
         true},
        {"at most six tries",
         "long.mpg",
         39'000 * kMs,
         {{true, 39'500 * kMs}},
         {38'000 * kMs, 37'000 * kMs, 35'000 * kMs, 31'000 * kMs, 23'000 * kMs, 7'000 * kMs},
         true},
        {"MPEG audio starts at the target itself, then a second back",
         "joined.mp3",
         3500 * kMs,
         {kNothing},
         {3500 * kMs, 2500 * kMs, kClipStart},
         false},
        {"a key picture remembered within a second before the target is the first try's start",
         "one.mpg",
         2500 * kMs,
         {{true, 2000 * kMs}},
         {300 * kMs},
         true,
         {{300 * kMs, 2000 * kMs}}},
        {"one further back is where the tries stop going back",
         "long.mpg",
         30'000 * kMs,
         {lateFor30, lateFor30, lateFor30, lateFor30, {true, 20'000 * kMs}},
         {29'000 * kMs, 28'000 * kMs, 26'000 * kMs, 22'000 * kMs, 15'000 * kMs},
         true,
         {{15'000 * kMs, 20'000 * kMs}}},
        {"a try that would start less than a second after it starts at it: the key picture's"
         " bytes may lie before that place",
         "long.mpg",
         30'000 * kMs,
         {{true, 28'600 * kMs}},
         {15'000 * kMs},
         true,
         {{15'000 * kMs, 28'600 * kMs}}},
        {"the latest of several is used",
         "long.mpg",
         30'000 * kMs,
         {{true, 29'400 * kMs}},
         {21'000 * kMs},
         true,
         {{1000 * kMs, 2000 * kMs}, {21'000 * kMs, 29'400 * kMs}, {10'000 * kMs, 12'000 * kMs}}},
        {"tries from places known to begin too late are not made",
         "long.mpg",
         30'000 * kMs,
         {{true, 25'000 * kMs}},
         {26'000 * kMs},
         true,
         {{27'000 * kMs, 31'000 * kMs}}},
        {"nor from places that decoded nothing at all",
         "long.mpg",
         30'000 * kMs,
         {{true, 25'000 * kMs}},
         {28'000 * kMs},
         true,
         {{28'500 * kMs, KeyPictures::kNone}}},
        {"a remembered place that now decodes a picture after the target does not land the seek,"
         " and what it decoded now tells where to go on",
         "one.mpg",
         2500 * kMs,
         {late, {true, 100 * kMs}},
         {300 * kMs, 0},
         true,
         {{300 * kMs, 2000 * kMs}}},
        {"nor one that now decodes nothing",
         "one.mpg",
         2500 * kMs,
         {kNothing},
         {300 * kMs, 0},
         false,
         {{300 * kMs, 2000 * kMs}}},
        {"nothing remembered of another clip is used",
         "joined.mpg",
         3500 * kMs,
         {{true, 3000 * kMs}},
         {3000 * kMs},
         true,
         {{500 * kMs, 1000 * kMs}}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ClipIndex index = ClipIndex::build(path(c.file));
        ASSERT_FALSE(index.empty());
        KeyPictures keys;
        for (const Remembered& r : c.remembered) keys.found(index.locate(r.from), r.key, true);
        bool landed = false;
        const std::vector<ClipIndex::Point> starts = runPlan(index, keys, c, landed);
        ASSERT_EQ(starts.size(), c.starts.size());
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const std::int64_t at =
                c.starts[i] == kClipStart ? index.clipAt(c.target).startTime : c.starts[i];
            const ClipIndex::Point wanted = index.locate(at);
            EXPECT_EQ(starts[i].offset, wanted.offset) << "try " << i;
            EXPECT_EQ(starts[i].time, wanted.time) << "try " << i;
        }
        EXPECT_EQ(landed, c.landed);
    }
}

// In a file whose key pictures lie ten seconds apart, far further than the tries' first steps
// back, each seek starts at once at the key picture before its target, which the index finds
// however far back it lies in the clip, and lands in that one try.
TEST_F(SeekPlanTest, SeeksStartAtTheKeyPictureBeforeTheTargetHoweverFarBack) {
    const ClipIndex index = ClipIndex::build(path("keyed.mpg"));
    KeyPictures keys;
    for (const std::int64_t target : {25'000 * kMs, 28'000 * kMs, 15'000 * kMs, 39'000 * kMs}) {
        SCOPED_TRACE(target / kMs);
        const auto key = index.keyPictureBefore(target, target);
        ASSERT_TRUE(key.has_value());
        EXPECT_GT(target - key->time, 2000 * kMs) << "further back than the first steps";
        const PlanCase seek{"", "keyed.mpg", target, {{true, key->time}}, {}, true};
        bool landed = false;
        const std::vector<ClipIndex::Point> starts = runPlan(index, keys, seek, landed);
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].offset, key->from.offset);
        EXPECT_TRUE(landed);
    }
}

// A place that decodes another picture first than it did shows that the file has changed:
// nothing remembered of it holds any more.
TEST_F(SeekPlanTest, KeyPicturesOfAChangedFileAreForgotten) {
    const ClipIndex index = ClipIndex::build(path("long.mpg"));
    KeyPictures keys;
    EXPECT_TRUE(keys.found(index.locate(1000 * kMs), 2000 * kMs, true));
    EXPECT_TRUE(keys.found(index.locate(10'000 * kMs), 12'000 * kMs, true));
    EXPECT_TRUE(keys.found(index.locate(10'000 * kMs), 12'010 * kMs, true));
    ASSERT_TRUE(keys.latestBefore(5000 * kMs, 0).has_value());
    EXPECT_EQ(keys.latestBefore(5000 * kMs, 0)->first, 2000 * kMs);

    EXPECT_FALSE(keys.found(index.locate(10'000 * kMs), 11'000 * kMs, true));
    EXPECT_FALSE(keys.latestBefore(5000 * kMs, 0).has_value());
    ASSERT_TRUE(keys.latestBefore(20'000 * kMs, 0).has_value());
    EXPECT_EQ(keys.latestBefore(20'000 * kMs, 0)->first, 11'000 * kMs);
}

// A stamp decoded from where a try starts, plus the try's base, is its place on the file's time
// line: a program stream's stamps are its clip's, whose first one plays at the clip's start; an
// MPEG audio parser stamps from 0 where the feed began.
TEST_F(SeekPlanTest, BasesPutStampsOnTheFilesTimeLine) {
    const ClipIndex joined = ClipIndex::build(path("joined.mpg"));
    ASSERT_TRUE(joined.joined());
    for (const ClipIndex::Segment& clip : joined.segments()) {
        const ClipIndex::Point from = joined.locate(clip.startTime + 1000 * kMs);
        EXPECT_EQ(feedBase(joined, from) + clip.firstStamp, clip.startTime);
    }
    const ClipIndex sound = ClipIndex::build(path("joined.mp3"));
    ASSERT_TRUE(sound.joined());
    const ClipIndex::Point from = sound.locate(3000 * kMs);
    EXPECT_EQ(feedBase(sound, from), from.time);
}

TEST_F(SeekPlanTest, FeedsForProgramStreamsBareVideoAndJoinedSound) {
    const struct {
        const char* name;
        std::string path;
        bool feed;
    } cases[] = {
        {"program stream", path("one.mpg"), true},
        {"joined program stream", test::MediaFiles::get().joined(), true},
        {"MPEG video with no container", test::MediaFiles::get().path("clip.m2v"), true},
        {"one clip of MPEG audio", test::MediaFiles::get().path("tone.mp2"), false},
        {"one clip of MP3 with an encoder's delay", path("tone.mp3"), true},
        {"joined MPEG audio", path("joined.mp3"), true},
        {"not MPEG", dir.write("text.mpg", std::string(4096, 'x')), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(seeksThroughFeed(ClipIndex::build(c.path)), c.feed) << c.name;
    }
}

TEST(NativeSeekTime, TheStartIsAskedForAsZero) {
    EXPECT_EQ(nativeSeekTime(0, 500 * kMs), 0);
    EXPECT_EQ(nativeSeekTime(1000 * kMs, 500 * kMs), 1500 * kMs);
}

}  // namespace
}  // namespace tessaroy
