/*
 * Runs the playback engine against a scripted fake graph, so its call order, error texts and graph
 * lifetime are checked without real media. A test sets factory.script to choose which graph calls
 * succeed, calls the engine, then compares factory.log, the messages in box and the count of
 * graphs alive. The script is read when a call is made, so a change after play() reaches the graph
 * already playing. Log and box keep growing from call to call, so a test clears them before a step
 * it wants to measure alone.
 */
#include "joiner/playback/graphplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fakemediagraph.h"
#include "recordingbox.h"
#include "tempdir.h"

namespace tessaroy::joiner {
namespace {

using test::RecordingBox;

// The size comes back in the log as "place 0,0,320,240". A null window is enough here, since the
// fake graph only records the placing.
class FixedPanel final : public VideoOwner {
  public:
    std::unique_ptr<VideoWindow> createVideoWindow() override { return nullptr; }
    int clientWidth() const override { return 320; }
    int clientHeight() const override { return 240; }
};

class GraphPlayTest : public ::testing::Test {
  protected:
    // The file has to exist, because a missing name ends playback before a graph is built. Its
    // content does not matter: the script decides whether it renders.
    void SetUp() override { file = dir.write("clip.mpg", "not really a clip"); }
    void TearDown() override { engine.ReleaseGraph(); }

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& s : box.shown) out.push_back(s.text);
        return out;
    }
    bool called(const std::string& call) const {
        return std::find(factory.log.begin(), factory.log.end(), call) != factory.log.end();
    }
    void play() { engine.PlayFile(file, panel); }

    test::TempDir dir;
    std::string file;
    FakeMediaGraphFactory factory;
    RecordingBox box;
    FixedPanel panel;
    // Declared after factory and box, so it is destroyed before the two objects it was built on.
    PlaybackEngine engine{factory, box};
};

TEST(PercentArithmetic, PositionToPercentTruncatesInExtendedPrecision) {
    struct Case {
        MediaTime position, duration;
        std::int32_t percent;
    };
    // 53 of 100 gives 52: 0.53 has no exact binary form, and a product just under 53 is cut, where
    // the integer sum 53 * 100 / 100 would give 53. Nothing is clamped, so 150 of 100 stays 150
    // and -5 stays -5.
    const Case cases[] = {
        {2, 3, 66},  {53, 100, 52},   {100, 100, 100}, {0, 100, 0},
        {1, 3, 33},  {150, 100, 150}, {-5, 100, -5},   {29'999'999, 30'000'000, 99},
        {7, 7, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TimeToPercent(c.position, c.duration), c.percent)
            << c.position << " of " << c.duration;
    }
}

TEST(PercentArithmetic, PercentToTimeTruncatesTowardZero) {
    struct Case {
        MediaTime duration;
        std::int32_t percent;
        MediaTime time;
    };
    // Below zero, truncating and flooring differ: -50% of 3 is -1.5 and must give -1, not -2.
    // Percentages past the end are not clamped either, so 250% of 10 is 25.
    const Case cases[] = {
        {7, 50, 3},    {100, 53, 52}, {100, 100, 100},
        {100, 0, 0},   {3, -50, -1},  {30'000'000, 75, 22'500'000},
        {10, 250, 25},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PercentToTime(c.duration, c.percent), c.time)
            << c.percent << "% of " << c.duration;
    }
}

TEST_F(GraphPlayTest, PlayBuildsAPlacedRunningGraph) {
    play();
    EXPECT_TRUE(box.shown.empty());
    const std::vector<std::string> expected = {"create",   "render " + file,   "owner",
                                               "autoshow", "style 1140850688", "place 0,0,320,240",
                                               "run"};
    EXPECT_EQ(factory.log, expected);
    EXPECT_NE(engine.CurrentGraph(), nullptr);
}

TEST_F(GraphPlayTest, AudioOnlyFileSkipsTheWindowAndPlaysWithoutMessage) {
    factory.script.hasVideo = false;
    play();
    EXPECT_TRUE(box.shown.empty());
    // The owner and autoshow calls are still made. Without video the style and place calls drop
    // out, and that does not count as an error.
    const std::vector<std::string> expected = {"create", "render " + file, "owner", "autoshow",
                                               "run"};
    EXPECT_EQ(factory.log, expected);
}

// The failures differ in how far the routine goes on. After a failed render it still runs the
// graph, so two messages can appear; after a failed place it returns before "run" but keeps the
// graph.
TEST_F(GraphPlayTest, FailuresShowTheirNumberedTexts) {
    struct Case {
        const char* name;
        std::function<void(FakeGraphScript&)> script;
        std::vector<std::string> texts;
        bool runs;
        int graphsLeft;
    };
    const Case cases[] = {
        {"no graph",
         [](auto& s) { s.create = false; },
         {"1002:Could not create a graph"},
         false,
         0},
        {"render",
         [](auto& s) { s.render = false; },
         {"1003:Could not render selected file"},
         true,
         1},
        {"render and run",
         [](auto& s) {
             s.render = false;
             s.run = false;
         },
         {"1003:Could not render selected file", "1005:Could not run playback graph"},
         true,
         1},
        {"place",
         [](auto& s) { s.windowPosition = false; },
         {"1004:Failed to set window position"},
         false,
         1},
        {"run", [](auto& s) { s.run = false; }, {"1005:Could not run playback graph"}, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a default script and empty records, or a "run" logged by an earlier case
        // would satisfy called().
        factory.script = {};
        c.script(factory.script);
        factory.log.clear();
        box.shown.clear();
        play();
        EXPECT_EQ(texts(), c.texts);
        EXPECT_EQ(called("run"), c.runs);
        EXPECT_EQ(factory.alive, c.graphsLeft);
        for (const test::ShownBox& s : box.shown) {
            EXPECT_EQ(s.title, "Error");
            EXPECT_EQ(s.icon, MessageIcon::Warning);
        }
        engine.ReleaseGraph();
    }
}

TEST_F(GraphPlayTest, NameLengthIsTestedInBytesAndKeepsTheOldGraph) {
    play();
    factory.log.clear();
    // Pads the whole path to 259 bytes, the longest name accepted: a folder of 20 bytes gets 239
    // letters. The subtraction is unsigned, so the folder itself must not be longer than 259.
    const std::string at259 = dir.folder() + std::string(259 - dir.folder().size(), 'a');
    const std::string at260 = at259 + "b";

    engine.PlayFile(at260, panel);
    EXPECT_EQ(texts(), std::vector<std::string>{"1001:Filename too long"});
    EXPECT_TRUE(factory.log.empty()) << "the playing graph is left alone";
    EXPECT_EQ(factory.alive, 1);

    // An accepted name releases the old graph even though no such file exists. The one message
    // counted below is still that of the 260-byte name.
    engine.PlayFile(at259, panel);
    EXPECT_EQ(box.shown.size(), 1u) << "259 bytes pass the test; the missing file shows nothing";
    EXPECT_EQ(factory.alive, 0);
}

TEST_F(GraphPlayTest, MissingEmptyOrFolderNameEndsPlaybackSilently) {
    for (const std::string& name : {dir.file("gone.mpg"), std::string(), dir.folder()}) {
        SCOPED_TRACE(name);
        play();
        // With a position of 50 in the script, a 0 from GetPositionPercent comes from the missing
        // graph and not from a graph at its start.
        factory.script.positionValue = 50;
        engine.PlayFile(name, panel);
        EXPECT_TRUE(box.shown.empty());
        EXPECT_EQ(engine.CurrentGraph(), nullptr);
        EXPECT_EQ(factory.alive, 0);
        EXPECT_EQ(engine.GetPositionPercent(), 0);
        EXPECT_EQ(engine.GetVolume(), 0);
    }
}

TEST_F(GraphPlayTest, PlayingAgainBuildsAFreshGraph) {
    play();
    engine.SetVolume(-3000);
    play();
    EXPECT_EQ(std::count(factory.log.begin(), factory.log.end(), "create"), 2);
    EXPECT_EQ(factory.alive, 1);
    EXPECT_EQ(engine.GetVolume(), 0) << "no volume is carried over";
}

TEST_F(GraphPlayTest, StopAndRewindStopsSeeksToStartAndPauses) {
    struct Case {
        bool stop, pause;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {true, true, {}},
        {false, true, {"1006:Could not stop graph"}},
        {true, false, {"1007:Could not pause graph"}},
        {false, false, {"1006:Could not stop graph", "1007:Could not pause graph"}},
    };
    for (const Case& c : cases) {
        play();
        factory.script.stop = c.stop;
        factory.script.pause = c.pause;
        factory.log.clear();
        box.shown.clear();
        engine.StopAndRewind();
        // A failed stop does not cut the routine short: the seek and the pause follow in all four
        // cases, which is how both messages can appear.
        EXPECT_EQ(factory.log, (std::vector<std::string>{"stop", "seek 0", "pause"}));
        EXPECT_EQ(texts(), c.texts);
    }
}

TEST_F(GraphPlayTest, RoutinesWithoutAGraphDoNothing) {
    engine.StopAndRewind();
    engine.SeekToPercent(50);
    engine.SetVolume(-100);
    EXPECT_EQ(engine.GetPositionPercent(), 0);
    EXPECT_EQ(engine.GetVolume(), 0);
    EXPECT_TRUE(factory.log.empty());
    EXPECT_TRUE(box.shown.empty());
}

TEST_F(GraphPlayTest, SeekToPercentUsesTheDuration) {
    play();
    factory.script.durationValue = 7;
    factory.log.clear();
    // 50% of 7 is 3.5, cut to 3.
    engine.SeekToPercent(50);
    EXPECT_EQ(factory.log, (std::vector<std::string>{"duration", "seek 3"}));

    factory.script.duration = false;
    factory.log.clear();
    engine.SeekToPercent(50);
    EXPECT_EQ(factory.log, std::vector<std::string>{"duration"}) << "no duration, no seek";
}

TEST_F(GraphPlayTest, PositionPercentNeedsANonZeroDuration) {
    play();
    factory.script.durationValue = 3;
    factory.script.positionValue = 2;
    EXPECT_EQ(engine.GetPositionPercent(), 66);

    // The duration is the divisor, so a zero has to end the routine before any division.
    factory.script.durationValue = 0;
    factory.log.clear();
    EXPECT_EQ(engine.GetPositionPercent(), 0);
    EXPECT_EQ(factory.log, std::vector<std::string>{"duration"}) << "the position is not asked";

    factory.script.durationValue = 100;
    factory.script.position = false;
    EXPECT_EQ(engine.GetPositionPercent(), 0);
}

TEST_F(GraphPlayTest, VolumePassesThroughAndIsZeroWithoutAudio) {
    play();
    engine.SetVolume(-2500);
    EXPECT_EQ(engine.GetVolume(), -2500);
    factory.script.hasAudio = false;
    play();
    engine.SetVolume(-2500);
    EXPECT_EQ(engine.GetVolume(), 0);
}

TEST_F(GraphPlayTest, ARoutineWaitingOnItsBoxGoesOnWithWhateverGraphIsCurrent) {
    factory.script.render = false;
    // Takes the graph away while the "1003" message is open. PlayFile must therefore look up the
    // current graph again after the message instead of using the one it built.
    box.whileOpen = [this] { engine.ReleaseGraph(); };
    play();
    EXPECT_FALSE(called("owner")) << "the graph went while the box was open";
    EXPECT_FALSE(called("run"));
    EXPECT_EQ(factory.alive, 0);

    factory.script = {};
    play();
    // whileOpen is still set, so the message about the failed stop releases this graph too. The
    // seek and pause that normally follow a failed stop then have no graph and are left out.
    factory.script.stop = false;
    factory.log.clear();
    engine.StopAndRewind();
    EXPECT_EQ(factory.log, (std::vector<std::string>{"stop", "release"}));
}

}  // namespace
}  // namespace tessaroy::joiner
