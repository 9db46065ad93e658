/*
 * Exercises a media graph from end to end on small clip files: rendering, placing the video window
 * in a panel, playing, pausing, seeking, volume and release. The fixture's helpers create a graph
 * and render a file into it, and one of them also attaches the graph to the panel and runs it. The
 * tests then judge the result from outside, through the reported position and duration, the pixels
 * grabbed from the panel, and the "framesPainted" and "frameTime" properties of the video window.
 * Positions and pictures change while events are processed, so most checks poll with a time limit.
 */
#include "platform/media/mediagraph.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include "mediafiles.h"
#include "videopanel.h"

namespace tessaroy {
namespace {

// Media times count in units of 100 ns, so 10,000,000 of them make a second.
constexpr MediaTime kSecond = 10'000'000;
// 3,000,000 units, or 0.3 s: the slack for durations and for positions read while the graph may be
// moving.
constexpr MediaTime kTolerance = 3 * kSecond / 10;
// One picture at 25 per second: 400,000 units, or 40 ms.
constexpr MediaTime kFrame = kSecond / 25;

class MediaGraphTest : public test::MediaPanelTest {
  protected:
    // Renders the clip but neither attaches a window nor runs the graph. The checks are EXPECTs
    // because gtest's ASSERTs cannot be used in a function that returns a value. A file that fails
    // to render therefore still yields a graph, and only a failed create gives null, which the
    // caller has to test.
    std::unique_ptr<MediaGraph> open(const char* name) {
        auto graph = factory.create();
        EXPECT_NE(graph, nullptr);
        if (graph) {
            EXPECT_TRUE(graph->renderFile(test::MediaFiles::get().path(name))) << name;
        }
        return graph;
    }

    // Suits only clips with pictures: setOwner returns false for a sound-only file, which would
    // fail the test here. The owner and the position are set before run, so the graph has its
    // place in the panel when pictures start.
    std::unique_ptr<MediaGraph> play(const char* name) {
        auto graph = open(name);
        if (!graph) return graph;
        EXPECT_TRUE(graph->setOwner(owner));
        EXPECT_TRUE(graph->setWindowPosition(0, 0, owner.clientWidth(), owner.clientHeight()));
        EXPECT_TRUE(graph->run());
        return graph;
    }

    // A frame of the test pattern has many colours; an empty panel or a black window one.
    int coloursShown() {
        // Takes every fourth pixel in both directions, which for a 320 by 240 picture is 80 x 60 =
        // 4800 samples, plenty to tell a pattern from a plain surface.
        const QImage image = panel.grab().toImage();
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); y += 4) {
            for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
        }
        return int(colours.size());
    }

    // The middle of a 320 by 240 panel; the fixed coordinates have to change if the panel's size
    // does.
    QRgb centre() { return panel.grab().toImage().pixel(160, 120); }

    static MediaTime positionOf(MediaGraph& graph) {
        // Starts at a value no valid position has, so that a failed call which leaves it alone
        // cannot pass for the start of the clip.
        MediaTime t = -1;
        EXPECT_TRUE(graph.currentPosition(t));
        return t;
    }

    // The lowest position read while the window goes on with its events for a while, read as
    // often as it can be: a seek that lands is published once, and may stand below its target
    // for less than a picture.
    static MediaTime lowestPositionFor(MediaGraph& graph, std::chrono::milliseconds span) {
        MediaTime lowest = positionOf(graph);
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) {
            // Runs pending events without sleeping between readings; a wait with pauses could step
            // over a brief dip.
            QCoreApplication::processEvents();
            lowest = std::min(lowest, positionOf(graph));
        }
        return lowest;
    }

    // The lowest position, and the first picture painted after the first `painted` ones, while
    // the window goes on with its events for a while: a seek's picture is painted as the
    // position first stands at its target.
    struct AfterSeek {
        MediaTime lowest = 0;
        std::optional<MediaTime> firstPainted;
    };
    // `painted` has to be read from the window before the seek is sent, or a picture painted in
    // between would be missed. firstPainted stays empty if the count does not rise within the
    // span, so callers test it before using it.
    AfterSeek watchAfterSeek(MediaGraph& graph, int painted, std::chrono::milliseconds span) {
        AfterSeek seen{positionOf(graph), std::nullopt};
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents();
            seen.lowest = std::min(seen.lowest, positionOf(graph));
            // Fetched anew on each pass, as handling events may create or remove the window.
            const QWidget* window = videoWindow();
            if (!seen.firstPainted && window &&
                window->property("framesPainted").toInt() > painted) {
                seen.firstPainted = window->property("frameTime").toLongLong();
            }
        }
        return seen;
    }

    // Wide limits instead of pure red, because lossy video seldom decodes to the exact colour.
    static bool isRed(QRgb c) { return qRed(c) > 180 && qGreen(c) < 80 && qBlue(c) < 80; }

    // Belongs to the fixture, so it outlives the graphs that the test bodies hold as locals.
    GstMediaGraphFactory factory;
};

TEST_F(MediaGraphTest, ClipShowsItsPicturesInThePanelAndAdvances) {
    auto graph = play("clip.mpg");
    ASSERT_TRUE(graph);
    ASSERT_TRUE(QTest::qWaitFor([&] { return videoWindow() && videoWindow()->isVisible(); }, 3000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return coloursShown() > 20; }, 3000));
    EXPECT_EQ(videoWindow()->geometry(), QRect(0, 0, 320, 240));

    const MediaTime first = positionOf(*graph);
    QTest::qWait(500);
    // Asks for 0.2 s of progress in a 0.5 s wait, leaving room for a slow start or a busy machine.
    EXPECT_GT(positionOf(*graph), first + kSecond / 5);
    MediaTime length = 0;
    ASSERT_TRUE(graph->duration(length));
    EXPECT_NEAR(double(length), 3.0 * kSecond, double(kTolerance));
}

TEST_F(MediaGraphTest, EveryKindOfClipRendersAndPlays) {
    struct Case {
        const char* name;
        bool video;
        bool audio;
    };
    const Case cases[] = {
        {"clip.mpg", true, true},  {"mpeg2.mpg", true, true}, {"clip.dat", true, true},
        {"clip.m2v", true, false}, {"tone.mp2", false, true}, {"tone.mp3", false, true},
        {"tone.mp1", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto graph = open(c.name);
        ASSERT_TRUE(graph);
        // The results of setOwner and getVolume double as a test for streams: the first succeeds
        // only with video, the second only with audio.
        EXPECT_EQ(graph->setOwner(owner), c.video);
        std::int32_t volume = 1;
        EXPECT_EQ(graph->getVolume(volume), c.audio);
        ASSERT_TRUE(graph->run());
        MediaTime start = positionOf(*graph);
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return positionOf(*graph) > start + kSecond / 4; }, 3000));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // Reset on each pass, so a length left from an earlier try cannot satisfy the
                // check.
                MediaTime d = 0;
                return graph->duration(d) && d > kSecond;
            },
            3000))
            << "the duration becomes known while playing";
    }
}

TEST_F(MediaGraphTest, AudioOnlyFilePlaysAndLeavesThePanelAlone) {
    auto graph = open("tone.mp3");
    ASSERT_TRUE(graph);
    EXPECT_FALSE(graph->setOwner(owner));
    EXPECT_FALSE(graph->setWindowPosition(0, 0, 320, 240));
    EXPECT_TRUE(graph->run());
    QTest::qWait(300);
    EXPECT_EQ(videoWindow(), nullptr);
    const MediaTime played = positionOf(*graph);
    EXPECT_GT(played, 0);
    EXPECT_LT(played, kSecond) << "played in real time, also with no sound device";
}

TEST_F(MediaGraphTest, SeeksLandNearTheirTargetPlayingOrPaused) {
    for (const char* name : {"clip.mpg", "clip.m2v", "tone.mp2"}) {
        SCOPED_TRACE(name);
        auto graph = open(name);
        ASSERT_TRUE(graph);
        // The result is ignored on purpose, as tone.mp2 has no video and returns false.
        graph->setOwner(owner);
        ASSERT_TRUE(graph->run());
        MediaTime length = 0;
        ASSERT_TRUE(QTest::qWaitFor([&] { return graph->duration(length); }, 3000));
        ASSERT_TRUE(graph->setPositions(length / 2));
        EXPECT_NEAR(double(positionOf(*graph)), double(length / 2), double(kTolerance));

        ASSERT_TRUE(graph->stop());
        ASSERT_TRUE(graph->setPositions(0));
        ASSERT_TRUE(graph->pause());
        EXPECT_LT(positionOf(*graph), kTolerance);
        ASSERT_TRUE(graph->setPositions(length / 4));
        QTest::qWait(200);
        EXPECT_NEAR(double(positionOf(*graph)), double(length / 4), double(kTolerance))
            << "a paused graph stays where it was put";
    }
}

TEST_F(MediaGraphTest, PausedSeekShowsThePictureAtTheTarget) {
    for (const char* name : {"clip.mpg", "mpeg2.mpg", "clip.dat"}) {
        SCOPED_TRACE(name);
        auto graph = play(name);
        ASSERT_TRUE(graph);
        ASSERT_TRUE(graph->stop());
        // Goes forward, back and forward again: 1.3 s, 0.5 s, 1.7 s. Only the first target is set
        // on a stopped graph; the later two find it already paused.
        for (MediaTime target : {13 * kSecond / 10, kSecond / 2, 17 * kSecond / 10}) {
            ASSERT_TRUE(graph->setPositions(target));
            ASSERT_TRUE(graph->pause());
            // Equality with the lowest reading proves two things at once: the target was reported,
            // and nothing below it was.
            EXPECT_EQ(lowestPositionFor(*graph, std::chrono::milliseconds(150)), target)
                << "a paused seek stands at its target, wherever its picture began";
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    const QVariant shown = videoWindow()->property("frameTime");
                    // An unset property would convert to 0, hence the validity test. The limit is
                    // 200,000 units: with pictures on multiples of 400,000, the target 13,000,000
                    // lies midway between 12,800,000 and 13,200,000, and either passes.
                    return shown.isValid() && std::abs(shown.toLongLong() - target) <= kFrame / 2;
                },
                2000))
                << "target " << target << ", shown "
                << videoWindow()->property("frameTime").toLongLong();
            EXPECT_NEAR(double(positionOf(*graph)), double(target), double(kFrame));
        }
    }
}

TEST_F(MediaGraphTest, PlayingSeekGoesOnFromThePictureAtTheTarget) {
    for (const char* name : {"clip.mpg", "mpeg2.mpg"}) {
        SCOPED_TRACE(name);
        auto graph = play(name);
        ASSERT_TRUE(graph);
        MediaTime length = 0;
        ASSERT_TRUE(graph->duration(length));
        for (const int percent : {50, 90}) {
            SCOPED_TRACE(percent);
            // Multiplies before dividing to keep whole units; 90 percent of a 3 s clip is
            // 27,000,000.
            const MediaTime target = length * percent / 100;
            const int painted = videoWindow()->property("framesPainted").toInt();
            ASSERT_TRUE(graph->setPositions(target));
            const AfterSeek seen = watchAfterSeek(*graph, painted, std::chrono::milliseconds(150));
            EXPECT_EQ(seen.lowest, target)
                << "the position goes on from the target, never back from it";
            ASSERT_TRUE(seen.firstPainted) << "no picture painted after the seek";
            EXPECT_GE(*seen.firstPainted, target - kFrame) << "the first picture after the seek";
            EXPECT_LE(*seen.firstPainted, target + kFrame) << "the first picture after the seek";
        }
        // The last seek leaves a tenth of the clip to play. At the end the position must equal the
        // duration exactly, with no tolerance.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                MediaTime end = 0;
                return graph->duration(end) && positionOf(*graph) == end;
            },
            2000))
            << "and it plays on to the end";
    }
}

TEST_F(MediaGraphTest, VolumeReadsBackTheSameInteger) {
    auto graph = open("clip.mpg");
    ASSERT_TRUE(graph);
    // -12000 lies below the point of silence at -10000 and must still read back unclamped. The
    // closing 0 checks the way back from silence.
    for (std::int32_t v : {0, -1, -2345, -10000, -12000, 0}) {
        ASSERT_TRUE(graph->putVolume(v));
        // A value outside the tested list, so a getVolume that writes nothing is caught.
        std::int32_t back = 1;
        ASSERT_TRUE(graph->getVolume(back));
        EXPECT_EQ(back, v);
    }
}

TEST(VolumeScale, HundredthsOfADecibel) {
    struct Case {
        std::int32_t volume;
        double gain;
    };
    // The gain is 10^(volume / 2000): -600 is -6 dB, or 10^-0.3 = 0.501187. From -10000 down it is
    // cut to 0. The tolerance of 1e-6 is fine enough to tell that from the 1.0e-5 expected at
    // -9999.
    const Case cases[] = {{0, 1.0},        {-2000, 0.1},  {-4000, 0.01}, {-600, 0.501187},
                          {-9999, 1.0e-5}, {-10000, 0.0}, {-20000, 0.0}};
    for (const Case& c : cases) EXPECT_NEAR(volumeToGain(c.volume), c.gain, 1e-6) << c.volume;
}

TEST_F(MediaGraphTest, JoinedClipsPlayAsOneTimeLine) {
    auto graph = play("joined.mpg");
    ASSERT_TRUE(graph);
    MediaTime length = 0;
    ASSERT_TRUE(graph->duration(length));
    EXPECT_NEAR(double(length), 5.0 * kSecond, double(kTolerance)) << "both clips count";

    // About 3.75 s into 5 s, which falls in the second, red clip.
    ASSERT_TRUE(graph->setPositions(length * 3 / 4));
    EXPECT_NEAR(double(positionOf(*graph)), double(length * 3 / 4), double(kTolerance));
    EXPECT_TRUE(QTest::qWaitFor([&] { return isRed(centre()); }, 3000)) << "the second clip shows";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // frameTime has to count along the joined line; a time counted from the start of the
            // second clip would miss the target by far more than three pictures.
            const MediaTime shown = videoWindow()->property("frameTime").toLongLong();
            return std::abs(shown - length * 3 / 4) <= 3 * kFrame;
        },
        2000))
        << "from the picture at the target, shown "
        << videoWindow()->property("frameTime").toLongLong();

    ASSERT_TRUE(graph->setPositions(length / 4));
    EXPECT_NEAR(double(positionOf(*graph)), double(length / 4), double(kTolerance));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !isRed(centre()); }, 3000)) << "back in the first";

    // Starting from the target makes even a first reading below it count as running back.
    MediaTime last = length / 4;
    std::string unsteady;
    const bool ended = QTest::qWaitFor(
        [&] {
            const MediaTime now = positionOf(*graph);
            // Keeps only the first bad step, as text, since the wait carries on after it and the
            // check comes later.
            if (unsteady.empty() && (now < last || now > length)) {
                unsteady = std::to_string(last) + " then " + std::to_string(now) + " of " +
                           std::to_string(length);
            }
            last = now;
            // Stops 0.1 s short of the end. Some 3.75 s remain to play from the seek, well inside
            // the 6 s limit.
            return now >= length - kSecond / 10;
        },
        6000);
    EXPECT_EQ(unsteady, "") << "the position never runs back or past the end";
    EXPECT_TRUE(ended) << "and it reaches the end";
}

TEST_F(MediaGraphTest, JoinedAudioPlaysAsOneTimeLine) {
    auto graph = open("joined.mp3");
    ASSERT_TRUE(graph);
    MediaTime length = 0;
    ASSERT_TRUE(graph->duration(length));
    EXPECT_NEAR(double(length), 4.0 * kSecond, double(kTolerance)) << "both clips count";
    ASSERT_TRUE(graph->run());
    ASSERT_TRUE(graph->setPositions(length * 3 / 4));
    EXPECT_NEAR(double(positionOf(*graph)), double(length * 3 / 4), double(kTolerance));
    // Progress is measured from where the seek landed, not from its target. About 1 s of sound is
    // left, enough for the quarter second asked for.
    const MediaTime landed = positionOf(*graph);
    EXPECT_TRUE(QTest::qWaitFor([&] { return positionOf(*graph) > landed + kSecond / 4; }, 2000))
        << "and plays on from there";
}

TEST_F(MediaGraphTest, ReleasingTheGraphRemovesTheVideoWindow) {
    auto graph = play("clip.mpg");
    ASSERT_TRUE(QTest::qWaitFor([&] { return videoWindow() != nullptr; }, 3000));
    graph.reset();
    // Lets the event loop run, so that any removal work queued by the release is done before the
    // check.
    QTest::qWait(100);
    EXPECT_EQ(videoWindow(), nullptr);
}

TEST_F(MediaGraphTest, UnreadableFileFailsToRender) {
    // Declared before the graph and so destroyed after it; the file's directory outlasts its user.
    test::TempDir dir;
    const std::string junk = dir.write("junk.mpg", std::string(4096, 'x'));
    auto graph = factory.create();
    ASSERT_TRUE(graph);
    EXPECT_FALSE(graph->renderFile(junk));
    EXPECT_FALSE(graph->setOwner(owner));
}

// A named pipe with no writer would hold the graph's source, and the graph with it, for ever.
TEST_F(MediaGraphTest, NamedPipeIsNotWaitedOn) {
    test::TempDir dir;
    const std::string pipe = dir.file("pipe.mpg");
    // The mode lets the owner read and write, so the refusal below does not come from missing
    // permissions.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto graph = factory.create();
    ASSERT_TRUE(graph);
    EXPECT_FALSE(graph->renderFile(pipe));
    // Part of the test: the release has to return as well, which a source stuck on the pipe would
    // prevent.
    graph.reset();
}

}  // namespace
}  // namespace tessaroy
