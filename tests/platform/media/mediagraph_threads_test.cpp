// The window's thread never waits for the media graph: the graph is built, indexed, sought and
// taken down by a thread of its own, also from a slow device. And the races that
// ThreadSanitizer found between that thread and GStreamer's streaming threads.
#include "platform/media/mediagraph.h"

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "mediafiles.h"
#include "platform/media/mediagraph_gate.h"
#include "slowsource.h"
#include "videopanel.h"

namespace tessaroy {
namespace {

constexpr MediaTime kSecond = 10'000'000;
constexpr MediaTime kFrame = kSecond / 25;
constexpr qint64 kAnswerMs = 50;
// A turn of the event loop may wait for the processor on a busy machine, which a call that
// returns at once does not; far less than one read from the slow device still shows that no
// turn waited for it.
constexpr qint64 kTurnMs = 500;
// Under ThreadSanitizer every step takes many times as long, and times tell nothing.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// How long the window's thread went without running its event loop (seen by a timer that asks
// to run every 5 ms), and the longest call that does not run it.
class AnswerWatch {
  public:
    AnswerWatch() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout,
                         [this] { longestTurnMs = std::max(longestTurnMs, clock_.restart()); });
        clock_.start();
        timer_.start();
    }
    template <typename Call>
    auto time(Call call) {
        QElapsedTimer took;
        took.start();
        auto result = call();
        longestCallMs = std::max(longestCallMs, took.elapsed());
        clock_.restart();
        return result;
    }
    qint64 longestTurnMs = 0;
    qint64 longestCallMs = 0;

  private:
    QTimer timer_;
    QElapsedTimer clock_;
};

using GraphThreadTest = test::MediaPanelTest;

// A joined program stream and long joined MPEG audio (walked while it plays) whose index is read
// from a device so slow that reading it takes seconds: Play, the position timer's questions, a seek
// and the release all come back at once, and the device is never read on the window's thread.
TEST_F(GraphThreadTest, WindowAnswersWhileASlowFileIsPlayedSoughtAndClosed) {
    test::TempDir dir;
    std::string longAudio;
    for (int i = 0; i < 40; ++i)
        longAudio += test::readFile(test::MediaFiles::get().path("joined.mp3"));
    const struct {
        std::string path;
        double bytesPerSecond;
    } cases[] = {{test::MediaFiles::get().joined(), 100'000},
                 {dir.write("long.mp3", longAudio), 400'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string& path = c.path;
        const auto slow =
            std::make_shared<test::SlowSource>(test::readFile(path), c.bytesPerSecond);
        slow->forbid(std::this_thread::get_id());
        GstMediaGraphFactory factory([slow](const std::string&) { return slow; });
        auto graph = factory.create();
        AnswerWatch watch;
        ASSERT_TRUE(graph);
        ASSERT_TRUE(graph->renderFile(path)) << "runs the event loop until the graph is built";
        graph->setOwner(owner);
        ASSERT_TRUE(watch.time([&] { return graph->run(); }));
        MediaTime length = 0;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return watch.time([&] { return graph->duration(length); }); }, 5000));
        ASSERT_TRUE(watch.time([&] { return graph->setPositions(length / 2); }));
        MediaTime at = 0;
        EXPECT_TRUE(watch.time([&] { return graph->currentPosition(at); }));
        EXPECT_EQ(at, length / 2) << "a seek being placed stands at its target";
        QTest::qWait(300);
        watch.time([&] {
            graph.reset();
            return true;
        });
        QTest::qWait(100);
        EXPECT_EQ(videoWindow(), nullptr);
        EXPECT_GT(slow->reads, 0);
        EXPECT_EQ(slow->readsOnForbiddenThread, 0);
        if (!kThreadSanitizer) {
            EXPECT_LT(watch.longestCallMs, kAnswerMs);
            EXPECT_LT(watch.longestTurnMs, kTurnMs);
        }
    }
}

// A drag sends a target at every move; only where it stops is placed, and the tries superseded
// meanwhile leave no picture of their own behind. Each try that a newer target cut short used to
// open the gates while the graph still prerolled, so that a streaming thread and the seek's
// thread both replaced the picture held back (ThreadSanitizer: a race on it, and a double
// release possible).
TEST_F(GraphThreadTest, DragStormPlacesOnlyWhereItStops) {
    GstMediaGraphFactory factory;
    auto graph = factory.create();
    ASSERT_TRUE(graph);
    ASSERT_TRUE(graph->renderFile(test::MediaFiles::get().joined()));
    ASSERT_TRUE(graph->setOwner(owner));
    ASSERT_TRUE(graph->setWindowPosition(0, 0, 320, 240));
    ASSERT_TRUE(graph->run());
    MediaTime length = 0;
    ASSERT_TRUE(graph->duration(length));
    for (int move = 0; move < 60; ++move) {
        ASSERT_TRUE(graph->setPositions(length * ((move * 37) % 100) / 100));
        QTest::qWait(move % 3);
    }
    ASSERT_TRUE(graph->pause());
    const MediaTime last = length * 3 / 10;
    ASSERT_TRUE(graph->setPositions(last));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QVariant shown = videoWindow()->property("frameTime");
            return shown.isValid() && std::abs(shown.toLongLong() - last) <= kFrame / 2;
        },
        5000))
        << "shown " << videoWindow()->property("frameTime").toLongLong();
    QTest::qWait(200);
    MediaTime at = 0;
    ASSERT_TRUE(graph->currentPosition(at));
    EXPECT_NEAR(double(at), double(last), double(kFrame));
}

struct PipelineUnref {
    void operator()(GstElement* pipeline) const {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
};
using Pipeline = std::unique_ptr<GstElement, PipelineUnref>;

Pipeline pictures(int count) {
    const std::string description =
        "videotestsrc num-buffers=" + std::to_string(count) +
        " ! video/x-raw,width=64,height=48,framerate=25/1 ! fakesink name=sink sync=false";
    return Pipeline(gst_parse_launch(description.c_str(), nullptr));
}

GstElement* sinkOf(GstElement* pipeline) {
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_object_unref(sink);  // the pipeline holds it
    return sink;
}

bool endOfStream(GstElement* pipeline) {
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* end = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GST_MESSAGE_EOS);
    gst_object_unref(bus);
    if (end) gst_message_unref(end);
    return end != nullptr;
}

// A gate may be opened while pictures still flow (a graph that did not preroll in time); the
// picture it holds back is then taken by one thread only. Afterwards a gate closed beyond the
// end still hands over the last picture when the stream ends.
TEST(SeekGate, OpeningWhilePicturesFlowKeepsTheHeldPictureWhole) {
    ensureMediaRuntime();
    {
        // Declared first, gone last: the pipeline stops before the gate goes.
        int ends = 0;
        SeekGate gate;
        Pipeline flowing = pictures(1000);
        ASSERT_TRUE(flowing);
        gate.attach(sinkOf(flowing.get()), [&ends](GstSample* sample) {
            ++ends;
            gst_sample_unref(sample);
        });
        gst_element_set_state(flowing.get(), GST_STATE_PLAYING);
        std::atomic<bool> done{false};
        std::thread opener([&] {
            for (gint64 i = 0; !done; ++i) {
                gate.close((i % 50) * GST_SECOND);
                gate.open();
            }
        });
        EXPECT_TRUE(endOfStream(flowing.get()));
        done = true;
        opener.join();
        EXPECT_LE(ends, 1);
    }
    std::atomic<GstClockTime> lastShown{GST_CLOCK_TIME_NONE};  // written on the streaming thread
    SeekGate gate;
    Pipeline ending = pictures(50);
    ASSERT_TRUE(ending);
    gate.attach(sinkOf(ending.get()), [&lastShown](GstSample* sample) {
        lastShown = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
        gst_sample_unref(sample);
    });
    gate.close(10 * GST_SECOND);
    gst_element_set_state(ending.get(), GST_STATE_PLAYING);
    EXPECT_TRUE(endOfStream(ending.get()));
    EXPECT_EQ(lastShown.load(), 49 * GST_SECOND / 25);
}

}  // namespace
}  // namespace tessaroy
