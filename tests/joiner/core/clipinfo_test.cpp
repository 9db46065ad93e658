/*
 * Checks how clip descriptions are turned into text and compared with the first clip, and how a
 * cache of them fetches, orders and forgets. The text tests are tables of input and expected
 * output. The cache tests replace the real describer with a callable, so they need no MPEG file,
 * and wait on a condition variable signalled by the cache's ready callback. A test requests a
 * path, waits for a count or a result, and only then judges the cache.
 */
#include "joiner/core/clipinfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tempdir.h"

namespace tessaroy::joiner {
namespace {

using Kind = StreamInfo::Kind;
using Container = ClipDescription::Container;

// Durations are rounded to the nearest hundredth before they are split: 3.004999999 s gives
// 0:03.00, 3.005 s gives 0:03.01, and 59.999 s carries over to 1:00.00. Sizes pick their unit
// after rounding too, so 999,960 bytes reads 1.0 MB, not 1000.0 kB.
TEST(ClipInfoText, DurationsAndSizes) {
    const struct {
        std::int64_t ns;
        const char* text;
    } durations[] = {
        {-1, "duration unknown"},
        {0, "0:00.00"},
        {3'004'999'999, "0:03.00"},
        {3'005'000'000, "0:03.01"},
        {59'999'000'000, "1:00.00"},
        {3'723'450'000'000, "1:02:03.45"},
        {36'000'000'000'000, "10:00:00.00"},
    };
    for (const auto& d : durations) EXPECT_EQ(durationText(d.ns), d.text) << d.ns;
    const struct {
        std::int64_t bytes;
        const char* text;
    } sizes[] = {
        {0, "0 bytes"},          {1, "1 byte"},       {999, "999 bytes"},        {1000, "1.0 kB"},
        {12'345'678, "12.3 MB"}, {999'960, "1.0 MB"}, {4'500'000'000, "4.5 GB"},
    };
    for (const auto& s : sizes) EXPECT_EQ(sizeText(s.bytes), s.text) << s.bytes;
}

ClipDescription programStream(std::vector<StreamInfo> streams) {
    ClipDescription clip;
    clip.container = Container::ProgramStream;
    clip.streams = std::move(streams);
    return clip;
}

StreamInfo video(int width, int height, int rate) {
    StreamInfo s{Kind::Video, "MPEG-2 video"};
    s.width = width;
    s.height = height;
    s.frameRate = rate;
    return s;
}

StreamInfo audio(int rate, int mode) {
    StreamInfo s{Kind::Audio, "MPEG-1 Layer II audio"};
    s.sampleRate = rate;
    s.channelMode = mode;
    return s;
}

// What the clips made by ffmpeg do not show: picture sizes, parameters that are not known,
// joint stereo against stereo, and files that could not be read.
TEST(ClipInfoText, DifferencesThatPlayersNotice) {
    const ClipDescription first = programStream({video(720, 576, 25000), audio(48000, 0)});
    // Has an error and no streams. In either position it must give no lines, as nothing is known
    // about its content.
    ClipDescription unreadable;
    unreadable.error = ENOENT;
    // Sets no error, so unlike the unreadable clip it does give a line when it comes first.
    const ClipDescription notMpeg;
    const struct {
        const char* name;
        ClipDescription first;
        ClipDescription other;
        std::vector<std::string> lines;
    } cases[] = {
        {"same", first, first, {}},
        {"joint stereo against stereo",
         first,
         programStream({video(720, 576, 25000), audio(48000, 1)}),
         {}},
        {"picture size",
         first,
         programStream({video(352, 288, 25000), audio(48000, 0)}),
         {"picture size 352×288, the first clip has 720×576"}},
        {"unknown parameters are not compared",
         first,
         programStream({video(0, 0, 0), audio(0, -1)}),
         {}},
        {"video where the first has none",
         programStream({audio(48000, 0)}),
         first,
         {"video, the first clip has none"}},
        {"the first is not MPEG", notMpeg, first, {"an MPEG stream, the first clip is not one"}},
        {"unreadable", first, unreadable, {}},
        {"unreadable first", unreadable, first, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(mismatches(c.first, c.other), c.lines) << c.name;
}

TEST(ClipInfoText, StreamsOfAClipThatCannotBeRead) {
    ClipDescription clip;
    clip.error = ENOENT;
    EXPECT_EQ(streamsText(clip, "/tmp"), "File not found");
    clip.error = EACCES;
    EXPECT_EQ(streamsText(clip, "/tmp"), "File access denied");
}

// A describer that records the paths it is asked for and can be held at its first call.
class RecordingDescriber {
  public:
    // Runs while the test thread goes on, so request must return before the description exists.
    // The path is recorded and announced before the wait, which lets waitFor see a call that is
    // still held.
    ClipDescription operator()(const std::string& path) {
        std::unique_lock lock(mutex_);
        paths_.push_back(path);
        changed_.notify_all();
        changed_.wait(lock, [this] { return !holding_; });
        ClipDescription clip;
        // The size is the number of calls so far, so a test can tell a second description of a
        // path from the first.
        clip.size = std::int64_t(paths_.size());
        return clip;
    }
    void hold() {
        const std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        const std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    // Waits until `count` descriptions have been asked for; the paths asked for so far.
    std::vector<std::string> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        // On a timeout the paths seen so far are returned, so the caller's comparison fails
        // instead of hanging.
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return paths_.size() >= count; });
        return paths_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> paths_;
    bool holding_ = false;
};

class ClipInfoCacheTest : public ::testing::Test {
  protected:
    // Calls find under the same mutex the ready callback takes. That works as long as the cache
    // runs the callback without holding a lock that find needs; otherwise the two threads could
    // block each other.
    std::optional<ClipDescription> waitForDescription(const std::string& path) {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, std::chrono::seconds(10),
                         [&] { return cache.find(path).has_value(); });
        return cache.find(path);
    }

    void waitForReady(int count) {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, std::chrono::seconds(30), [&] { return ready >= count; });
    }

    test::TempDir dir;
    RecordingDescriber describer;
    std::mutex mutex;
    std::condition_variable arrived;
    int ready = 0;
    // Declared last, so it is built after and destroyed before the mutex, counter and describer
    // that its callbacks use.
    ClipInfoCache cache{[this] {
                            const std::lock_guard lock(mutex);
                            ++ready;
                            arrived.notify_all();
                        },
                        [this](const std::string& path) { return describer(path); }};
};

TEST_F(ClipInfoCacheTest, DescribesAFileAgainOnlyWhenItHasChanged) {
    const std::string a = dir.write("a.mpg", "aaaa");
    EXPECT_FALSE(cache.find(a));
    cache.request(a);
    ASSERT_TRUE(waitForDescription(a));
    cache.request(a);
    // Serves as a barrier: a second reading of a.mpg would have been recorded ahead of b.mpg.
    cache.request(dir.write("b.mpg", "b"));
    ASSERT_TRUE(waitForDescription(dir.file("b.mpg")));
    EXPECT_EQ(describer.waitFor(2), (std::vector<std::string>{a, dir.file("b.mpg")}))
        << "a.mpg unchanged, not read again";
    dir.write("a.mpg", "longer now");
    cache.request(a);
    EXPECT_EQ(describer.waitFor(3).back(), a);
    {
        std::unique_lock lock(mutex);
        // waitFor(3) returns once the third call has begun, when the old description may still be
        // stored. The third ready signal, after a, b and a again, marks the new one.
        arrived.wait_for(lock, std::chrono::seconds(10), [&] { return ready == 3; });
    }
    EXPECT_EQ(cache.find(a)->size, 3) << "the new description replaced the old";
}

TEST_F(ClipInfoCacheTest, UrgentRequestsGoFirstAndEachPathOnce) {
    describer.hold();
    cache.request("/held");
    // The describer must be busy with /held before the others arrive, or one of them could be
    // taken before the urgent request is made.
    describer.waitFor(1);
    for (const char* path : {"/one", "/two", "/one", "/three"}) cache.request(path);
    // /three is already queued, so this moves it to the front instead of adding it twice.
    cache.request("/three", true);
    describer.release();
    EXPECT_EQ(describer.waitFor(4), (std::vector<std::string>{"/held", "/three", "/one", "/two"}));
}

std::string clipPath(int i) {
    return "/folder" + std::to_string(i / 10'000) + "/" + std::to_string(i) + ".mpg";
}

// Three folders of 10,000 clips added and taken out again: the cache keeps no more than its
// bound, the paths asked for last.
TEST_F(ClipInfoCacheTest, ForgetsClipsBeyondItsBound) {
    constexpr int kClips = 30'000;
    for (int i = 0; i < kClips; ++i) cache.request(clipPath(i));
    waitForReady(kClips);
    EXPECT_LE(cache.size(), ClipInfoCache::kCapacity);
    EXPECT_FALSE(cache.find(clipPath(0))) << "the first clip asked for is forgotten";
    EXPECT_TRUE(cache.find(clipPath(kClips - 1))) << "the last one is kept";
}

// What is looked up or asked for again is kept before what was only described once.
TEST(ClipInfoCacheBound, ForgetsThePathUsedLeast) {
    struct Case {
        const char* touch;  // looked up (find) or asked for again (request) before "/d"
        bool byRequest;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"", false, {"/b", "/c", "/d"}},
        {"/a", false, {"/a", "/c", "/d"}},
        {"/a", true, {"/a", "/c", "/d"}},
    };
    for (const Case& c : cases) {
        std::mutex mutex;
        std::condition_variable arrived;
        int ready = 0;
        ClipInfoCache cache(
            [&] {
                const std::lock_guard lock(mutex);
                ++ready;
                arrived.notify_all();
            },
            [](const std::string&) { return ClipDescription{}; }, 3);
        const auto waitForReady = [&](int count) {
            std::unique_lock lock(mutex);
            arrived.wait_for(lock, std::chrono::seconds(10), [&] { return ready >= count; });
        };
        for (const char* path : {"/a", "/b", "/c"}) cache.request(path);
        waitForReady(3);
        // Three paths give three signals and /d the fourth. Asking for /a again is expected to
        // signal once more, so that case waits for 4 before /d and 5 after.
        int expected = 4;
        if (*c.touch && c.byRequest) {
            cache.request(c.touch);
            waitForReady(expected++);
        } else if (*c.touch) {
            cache.find(c.touch);
        }
        cache.request("/d");
        waitForReady(expected);
        std::vector<std::string> kept;
        for (const char* path : {"/a", "/b", "/c", "/d"}) {
            // A find counts as a use, but nothing is added after this loop, so looking does not
            // change what is kept.
            if (cache.find(path)) kept.push_back(path);
        }
        EXPECT_EQ(kept, c.kept) << "touched: " << c.touch;
        EXPECT_EQ(cache.size(), 3u);
    }
}

}  // namespace
}  // namespace tessaroy::joiner
