#include "platform/media/mediagraph.h"

#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/audio/gstaudiobasesink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <unistd.h>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/posixfile.h"
#include "platform/media/bytefeed.h"
#include "platform/media/mediagraph_decoderinput.h"
#include "platform/media/mediagraph_gate.h"
#include "platform/media/mediagraph_retime.h"
#include "platform/media/seekplan.h"
#include "platform/media/streamhandover.h"
#include "platform/mpeg/audioframes.h"
#include "platform/mpeg/clipbytes.h"
#include "platform/mpeg/clipindex.h"

namespace tessaroy {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRenderTimeout = std::chrono::seconds(10);
constexpr auto kSeekTimeout = std::chrono::seconds(5);
constexpr auto kPollStep = std::chrono::milliseconds(1);
constexpr gint64 kNsPerUnit = 100;
constexpr GstClockTime kSoundAlignment = 5 * GST_MSECOND;
// MPEG audio up to this size is indexed before its graph is built, longer files meanwhile.
constexpr std::int64_t kWalkedAtOnce = 1 << 20;
// What a sound server reads of a stream at once when it starts playing it (a PulseAudio null
// sink: 20 ms).
constexpr auto kServerReadAhead = std::chrono::milliseconds(20);
// A new stream that has waited this long before it first plays is made anew.
constexpr auto kStaleSoundStream = std::chrono::milliseconds(30);

struct GstObjectUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
using ElementPtr = std::unique_ptr<GstElement, GstObjectUnref>;
using BusPtr = std::unique_ptr<GstBus, GstObjectUnref>;

struct MessageUnref {
    void operator()(GstMessage* message) const { gst_message_unref(message); }
};
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;

// Where the feed is to split its buffers, so that each buffer's offset tells its clip.
std::vector<std::int64_t> clipStarts(const ClipIndex& index) {
    std::vector<std::int64_t> starts;
    for (const ClipIndex::Segment& clip : index.segments()) starts.push_back(clip.offset);
    return starts;
}

// A buffer's pixels, mapped for reading as long as a frame refers to them. The sample itself is
// not kept: the sink reuses it for the next one.
class MappedBuffer {
  public:
    explicit MappedBuffer(GstBuffer* buffer) : buffer_(gst_buffer_ref(buffer)) {
        mapped_ = gst_buffer_map(buffer_, &map_, GST_MAP_READ);
    }
    ~MappedBuffer() {
        if (mapped_) gst_buffer_unmap(buffer_, &map_);
        gst_buffer_unref(buffer_);
    }
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;

    bool mapped() const { return mapped_; }
    const std::uint8_t* data() const { return map_.data; }

  private:
    GstBuffer* buffer_;
    GstMapInfo map_{};
    bool mapped_ = false;
};

bool childIsFakeSink(GstElement* autoSink) {
    bool fake = false;
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(autoSink));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* child = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(child);
        if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "fakesink") == 0) fake = true;
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return fake;
}

// Where the sound sink's own stream clock stands, for a graph that plays through a sound device.
std::optional<GstClockTime> soundStreamTime(GstElement* bin) {
    std::optional<GstClockTime> time;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    while (!time && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* child = GST_ELEMENT(g_value_get_object(&item));
        GstClock* clock =
            GST_IS_AUDIO_BASE_SINK(child) ? GST_AUDIO_BASE_SINK(child)->provided_clock : nullptr;
        if (clock && GST_IS_AUDIO_CLOCK(clock)) {
            time = gst_audio_clock_get_time(GST_AUDIO_CLOCK(clock));
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return time;
}

// autoaudiosink falls back to a fake sink by itself when no sound device answers; asked once,
// so that later graphs do not pay for probing the sound system again.
bool soundDeviceMissing() {
    static const bool missing = [] {
        ElementPtr probe(gst_element_factory_make("autoaudiosink", nullptr));
        if (!probe) return true;
        gst_object_ref_sink(probe.get());
        gst_element_set_state(probe.get(), GST_STATE_READY);
        const bool fake = childIsFakeSink(probe.get());
        gst_element_set_state(probe.get(), GST_STATE_NULL);
        return fake;
    }();
    return missing;
}

// The sound sink follows the graph's clock without adjusting to it as it plays: right after it
// starts again, a sound server's sink may report its own clock wildly wrong once, and adjusting
// to that reading would place every later buffer out of reach, so that nothing more is heard.
// Unadjusted, sound and pictures part by the drift between the sound card and the system clock,
// a fraction of a second in an hour.
// Where the clips of a join meet, their sound may leave a gap or overlap a little (the padding
// that ends an MP3, the last audio frame of a DVD VOB); left to its defaults the sink would play
// on without a break up to 40 ms off, and then for another second, so that sound and pictures
// part further at every join. It follows the stamps once they are a few milliseconds off.
void onSoundSinkAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
    if (GST_IS_AUDIO_BASE_SINK(element)) {
        g_object_set(element, "slave-method", GST_AUDIO_BASE_SINK_SLAVE_NONE, "alignment-threshold",
                     guint64(kSoundAlignment), "discont-wait", guint64(0), nullptr);
    }
}

GstElement* makeAudioSink() {
    if (!soundDeviceMissing()) {
        GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr);
        if (sink)
            g_signal_connect(sink, "deep-element-added", G_CALLBACK(&onSoundSinkAdded), nullptr);
        return sink;
    }
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (sink) g_object_set(sink, "sync", TRUE, nullptr);
    return sink;
}

// Waits until `done` holds, asking it again every millisecond; false when the deadline came first.
template <typename Condition>
bool waitUntil(Condition done, Clock::time_point deadline) {
    for (;;) {
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPollStep);
    }
}

// Graphs whose control thread has not ended yet; GStreamer has to stay up until they have.
class LiveGraphs {
  public:
    static LiveGraphs& get() {
        static LiveGraphs graphs;
        return graphs;
    }
    void enter() {
        const std::lock_guard lock(mutex_);
        ++count_;
    }
    void leave() {
        const std::lock_guard lock(mutex_);
        if (--count_ == 0) ended_.notify_all();
    }
    void waitForAll() {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return count_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable ended_;
    int count_ = 0;  // guarded by mutex_
};

// Counts a graph as live from its making to the very end of its destruction.
class LiveGraph {
  public:
    LiveGraph() { LiveGraphs::get().enter(); }
    ~LiveGraph() { LiveGraphs::get().leave(); }
    LiveGraph(const LiveGraph&) = delete;
    LiveGraph& operator=(const LiveGraph&) = delete;
};

// What the window's thread asks of the graph. Each request replaces the one of its kind before
// it, so that the control thread only ever works towards the latest (a drag places only where
// it stops).
struct Requests {
    std::optional<std::string> open;
    std::optional<gint64> target;
    bool playing = false;
    std::optional<std::int32_t> volume;
    bool released = false;
};

// What the window's thread reads of the graph, taken in one go.
struct Snapshot {
    bool answered = false;  // the open has come to an end, rendered or not
    bool rendered = false;
    int videoStreams = 0;
    int audioStreams = 0;
    bool failed = false;  // an error came from the graph: it plays no more
    std::optional<gint64> position;
    std::optional<gint64> duration;
    // Positions go no further; none while the index is still being built.
    std::optional<gint64> end;
    // From setPositions until the control thread has placed it: where the graph stands already.
    std::optional<gint64> pendingTarget;
};

// A graph and the one thread that controls it. Like GStreamer's own player library, that
// thread alone changes the graph's state, reads its bus, closes and opens its gates, restarts
// its feed and owns its index; the window's thread only posts requests and reads a snapshot,
// so that it never waits for a file, a state change or a walk through the file. The graph's
// streaming threads hand decoded pictures to the window.
class GraphEngine {
  public:
    GraphEngine(ElementPtr playbin, GstElement* videoSink, GstElement* videoOut,
                GstElement* soundOut, IndexSourceOpener indexSource);
    GraphEngine(const GraphEngine&) = delete;
    GraphEngine& operator=(const GraphEngine&) = delete;

    // The control thread's whole life: it ends once the graph has been released, after taking
    // the graph down.
    void control();

    // On the window's thread.
    void postOpen(const std::string& path);
    void postTarget(gint64 target);
    void postPlaying(bool playing);
    void postVolume(std::int32_t volume);
    void release();
    Snapshot snapshot();
    bool answered();
    // Blocks the calling thread until the open has been answered or the graph released.
    void waitForAnswer();
    // Called by the control thread once the open has been answered.
    void setWaker(std::function<void()> waker);
    void attachWindow(std::unique_ptr<VideoWindow> window);
    VideoWindow* window() const { return window_.get(); }
    std::uint64_t generation() const { return generation_.load(); }

  private:
    static GstFlowReturn onPreroll(GstAppSink* sink, gpointer self);
    static GstFlowReturn onSample(GstAppSink* sink, gpointer self);
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer self);
    void deliver(GstSample* sample);
    void deliverConverted(GstSample* sample);
    std::optional<gint64> fileTimeOf(GstSample* sample) const;
    void present(VideoFrame frame);
    void holdFrames(gint64 target);
    void dropHeldFrame();
    void releaseHeldFrame();
    void useSystemClock();

    bool awaitRequests(Requests& asked);
    bool wakesControl() const;
    void serve(const Requests& asked);
    void answerOpen(bool rendered);
    void publish(std::optional<gint64> placed = std::nullopt);
    void teardown();
    bool open(const std::string& path);
    ClipIndex buildIndex(const std::string& path);
    ClipIndex buildHeadIndex(const std::string& path);
    void playByWholeIndex();
    void startWalk(const std::string& path);
    void estimateFromFirstFrame(const std::string& path);
    void applyPlaying(bool playing);
    void startPlaying();
    bool playsThroughSoundDevice();
    bool paceNewSoundStream();
    Clock::duration startEarlier(Clock::duration by);
    void keepPicturesWithSound(bool newStream);
    void watchStart();
    bool changeState(GstState state);
    bool waitForState(Clock::duration timeout, bool endsOnNewerTarget);
    void drainBus();
    void handleMessage(GstMessage* message);
    std::optional<gint64> rawDuration();
    std::optional<gint64> length();
    std::optional<gint64> rawPosition();
    std::optional<gint64> playedTo();
    std::optional<gint64> runningPosition();
    bool superseded();
    void placeLatest(gint64 target, bool playing);
    std::optional<bool> placeAsSeek(gint64 target);
    bool place(gint64 target);
    bool seekNative(gint64 target);
    bool seekFeed(gint64 target);
    bool restartAt(const FeedSeekPlan::Try& from, gint64 target);
    bool mayJump(const FeedSeekPlan::Try& from);
    bool jumpTo(const FeedSeekPlan::Try& from, gint64 target);
    void startFeedAt(const FeedSeekPlan::Try& from, gint64 target);
    void openGates();
    void startAtTarget();
    SeekGate& leadingGate();
    void chooseLeader();
    void useFeed(const ClipIndex& index);
    void moveToFeed();
    static void onSourceSetup(GstElement* playbin, GstElement* source, gpointer self);

    const LiveGraph live_;  // first in, last out: GStreamer stays up until all below is gone

    // Made before the control thread starts; the pipeline's state is the control thread's.
    ElementPtr pipeline_;
    BusPtr bus_;
    GstElement* const videoOut_;  // the pipeline's
    const IndexSourceOpener indexSource_;

    // Between the window's thread and the control thread.
    std::mutex shared_;
    std::condition_variable wakeControl_;  // a request came, a message, or the walk ended
    std::condition_variable answeredCv_;   // the open has been answered
    Requests requests_;                    // guarded by shared_
    Snapshot snapshot_;                    // guarded by shared_
    std::function<void()> waker_;          // guarded by shared_
    bool messagesWaiting_ = false;         // guarded by shared_
    std::optional<ClipIndex> walked_;      // guarded by shared_: the walk's index, to take over
    // Set once the graph is released, so that an index being built stops reading.
    std::atomic<bool> released_{false};

    // Between the streaming threads that deliver pictures and the window's thread.
    std::mutex windowMutex_;
    std::unique_ptr<VideoWindow> window_;  // guarded by windowMutex_; set on the window's thread
    VideoFrame pendingFrame_;              // guarded by windowMutex_
    // Pictures decoded while a seek is placed are held back, and only the last one is shown
    // once it has landed: the tries that began too late decode pictures past the target. The
    // target's own picture, from a try that began early enough, is shown as it comes, without
    // waiting for the sound to reach the target too.
    bool holding_ = false;                      // guarded by windowMutex_
    VideoFrame heldFrame_;                      // guarded by windowMutex_
    gint64 heldFor_ = 0;                        // guarded by windowMutex_: the target held for
    std::atomic<std::uint64_t> generation_{0};  // raised on the window's thread
    // Set by the control thread while no data flows, read by the streaming threads.
    std::atomic<bool> fed_{false};
    // Read from a file, a stream time plus base_ less start_ is the file time. From a feed, a
    // buffer's stamp plus base_ is.
    std::atomic<gint64> start_{0};
    std::atomic<gint64> base_{0};

    // The control thread's own.
    ClipIndex index_;
    KeyPictures keys_;
    // Long MPEG audio is indexed on a thread of its own, so that Play does not wait for a walk
    // through the whole file; the control thread takes its index over when it ends. Until then
    // the length is estimated from the first frame's bit rate, and the feed plays by the index
    // of the file's head. The retimer reads that index as the feed plays, so it stays as it is
    // until the feed next starts anew, by then from the whole file's index.
    ClipIndex head_;
    std::jthread walker_;
    bool walking_ = false;
    std::optional<gint64> estimate_;
    std::unique_ptr<ByteFeed> feed_;  // program streams and joined MPEG audio
    JoinRetimer retimer_;
    DecoderInput decoderInput_;
    SeekGate pictureGate_;
    SeekGate soundGate_;
    SeekGate* leader_ = nullptr;
    bool rendered_ = false;
    bool failed_ = false;
    bool playing_ = false;  // the state last asked for has been applied
    bool seeking_ = false;
    bool stuck_ = false;        // the last try did not preroll, and was not superseded
    bool interrupted_ = false;  // the last try was superseded before it prerolled
    // An element gave up since the last try began; set on whichever thread posts the error.
    std::atomic<bool> errorPosted_{false};
    gint64 demuxerFrom_ = 0;              // the stamp where the feed last started from READY
    gint64 playedOut_ = 0;                // how far the last end of stream had come, 0 before one
    std::optional<gint64> startingFrom_;  // where the graph started playing, until it moves on
    Clock::time_point startingUntil_;
    std::optional<gint64> seekedTo_;  // the last seek's target, until the graph has passed it
    // When the sound sink last made a new stream on the sound server (when a start from READY
    // prerolled), until the graph plays.
    std::optional<Clock::time_point> newSoundStream_;
};

// The picture gate sits before the conversion to the window's pixels, so that what it holds back
// is never converted.
GraphEngine::GraphEngine(ElementPtr playbin, GstElement* videoSink, GstElement* videoOut,
                         GstElement* soundOut, IndexSourceOpener indexSource)
    : pipeline_(std::move(playbin)),
      bus_(gst_element_get_bus(pipeline_.get())),
      videoOut_(videoOut),
      indexSource_(std::move(indexSource)) {
    useSystemClock();
    gst_bus_set_sync_handler(bus_.get(), &GraphEngine::onBusMessage, this, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_preroll = &GraphEngine::onPreroll;
    callbacks.new_sample = &GraphEngine::onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(videoOut), &callbacks, this, nullptr);
    pictureGate_.attach(videoSink, [this](GstSample* sample) { deliverConverted(sample); });
    soundGate_.attach(soundOut, nullptr);
    const StreamHandOver handOver(this);
}

// Playing goes on from the target's first picture by making its running time the pipeline's
// start time, and the base time is the clock's time less that, as an unsigned number. A sound
// device's clock stands near 0 when it starts, short of the half second by which sound leads the
// pictures in a program stream, so the base time would wrap and every sound buffer would be due
// centuries ahead: the server would get silence. The system clock is far past any start time; the
// sound sink follows it as it follows any clock that is not its own.
void GraphEngine::useSystemClock() {
    GstClock* clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(pipeline_.get()), clock);
    gst_object_unref(clock);
}

// Posted on whichever thread the message comes from; the control thread reads it from the bus.
GstBusSyncReply GraphEngine::onBusMessage(GstBus*, GstMessage* message, gpointer self) {
    auto* engine = static_cast<GraphEngine*>(self);
    const StreamHandOver handOver(engine);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) engine->errorPosted_ = true;
    {
        const std::lock_guard lock(engine->shared_);
        engine->messagesWaiting_ = true;
    }
    engine->wakeControl_.notify_one();
    return GST_BUS_PASS;
}

void GraphEngine::deliverConverted(GstSample* sample) {
    GstCaps* pixels = gst_caps_from_string("video/x-raw,format=BGRx");
    GstSample* converted = gst_video_convert_sample(sample, pixels, GST_SECOND, nullptr);
    gst_caps_unref(pixels);
    gst_sample_unref(sample);
    if (converted) deliver(converted);
}

GstFlowReturn GraphEngine::onPreroll(GstAppSink* sink, gpointer self) {
    if (GstSample* sample = gst_app_sink_pull_preroll(sink)) {
        static_cast<GraphEngine*>(self)->deliver(sample);
    }
    return GST_FLOW_OK;
}

GstFlowReturn GraphEngine::onSample(GstAppSink* sink, gpointer self) {
    if (GstSample* sample = gst_app_sink_pull_sample(sink)) {
        static_cast<GraphEngine*>(self)->deliver(sample);
    }
    return GST_FLOW_OK;
}

void GraphEngine::deliver(GstSample* sample) {
    const StreamHandOver engineHandOver(this);
    const StreamHandOver handOver(sample);
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const bool usable = caps && buffer && gst_video_info_from_caps(&info, caps);
    auto mapped = usable ? std::make_shared<MappedBuffer>(buffer) : nullptr;
    if (!mapped || !mapped->mapped()) {
        gst_sample_unref(sample);
        return;
    }
    VideoFrame frame;
    frame.width = GST_VIDEO_INFO_WIDTH(&info);
    frame.height = GST_VIDEO_INFO_HEIGHT(&info);
    frame.stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    frame.pixels = mapped->data();
    frame.keepAlive = mapped;
    const std::optional<gint64> at = fileTimeOf(sample);
    if (at) frame.time = std::max<gint64>(*at, 0) / kNsPerUnit;
    const GstClockTime length = GST_BUFFER_DURATION(buffer);
    const gint64 end =
        at.value_or(-1) + gint64(GST_CLOCK_TIME_IS_VALID(length) ? length : SeekGate::kPictureTime);
    gst_sample_unref(sample);
    const std::lock_guard lock(windowMutex_);
    frame.generation = generation_.load();
    // Until the gates close for the new place, the picture gate still tells of the old one, and
    // the old place's pictures that come meanwhile are not the target's.
    const bool atTarget = at && *at <= heldFor_ + SeekGate::kHalfPicture && end > heldFor_;
    if (!holding_) {
        present(std::move(frame));
    } else if (atTarget && pictureGate_.passedOnTime()) {
        heldFrame_ = {};
        present(std::move(frame));
    } else {
        heldFrame_ = std::move(frame);
    }
}

// With windowMutex_ held.
void GraphEngine::present(VideoFrame frame) {
    if (window_) {
        window_->presentFrame(std::move(frame));
    } else {
        pendingFrame_ = std::move(frame);
    }
}

// Where a picture plays on the file's time line, in nanoseconds.
std::optional<gint64> GraphEngine::fileTimeOf(GstSample* sample) const {
    const GstBuffer* buffer = gst_sample_get_buffer(sample);
    const guint64 pts = GST_BUFFER_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(pts)) return std::nullopt;
    if (fed_) return gint64(pts) + base_;
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (!segment) return std::nullopt;
    const guint64 at = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, pts);
    if (!GST_CLOCK_TIME_IS_VALID(at)) return std::nullopt;
    return gint64(at) + base_ - start_;
}

// The pictures of the place left behind are not shown any more, nor what decodes until the new
// place has been reached.
void GraphEngine::holdFrames(gint64 target) {
    const std::uint64_t next = ++generation_;
    const std::lock_guard lock(windowMutex_);
    holding_ = true;
    heldFor_ = target;
    heldFrame_ = {};
    if (window_) window_->setGeneration(next);
}

void GraphEngine::dropHeldFrame() {
    const std::lock_guard lock(windowMutex_);
    heldFrame_ = {};
}

void GraphEngine::releaseHeldFrame() {
    const std::lock_guard lock(windowMutex_);
    holding_ = false;
    if (heldFrame_.pixels) present(std::exchange(heldFrame_, {}));
}

void GraphEngine::attachWindow(std::unique_ptr<VideoWindow> window) {
    const std::lock_guard lock(windowMutex_);
    window_ = std::move(window);
    if (pendingFrame_.pixels) window_->presentFrame(std::move(pendingFrame_));
    pendingFrame_ = {};
}

void GraphEngine::postOpen(const std::string& path) {
    {
        const std::lock_guard lock(shared_);
        requests_.open = path;
        snapshot_.answered = false;
    }
    wakeControl_.notify_one();
}

// The frames are held in the same step, so that the end of an older seek cannot show them.
void GraphEngine::postTarget(gint64 target) {
    {
        const std::lock_guard lock(shared_);
        requests_.target = target;
        snapshot_.pendingTarget = target;
        holdFrames(target);
    }
    wakeControl_.notify_one();
}

void GraphEngine::postPlaying(bool playing) {
    {
        const std::lock_guard lock(shared_);
        requests_.playing = playing;
    }
    wakeControl_.notify_one();
}

void GraphEngine::postVolume(std::int32_t volume) {
    {
        const std::lock_guard lock(shared_);
        requests_.volume = volume;
    }
    wakeControl_.notify_one();
}

// The window goes at once, so that no picture reaches it after this; the graph itself is taken
// down by the control thread, which the caller does not wait for.
void GraphEngine::release() {
    {
        const std::lock_guard lock(windowMutex_);
        window_.reset();
    }
    released_ = true;
    {
        const std::lock_guard lock(shared_);
        requests_.released = true;
    }
    wakeControl_.notify_one();
    answeredCv_.notify_all();
}

Snapshot GraphEngine::snapshot() {
    const std::lock_guard lock(shared_);
    return snapshot_;
}

bool GraphEngine::answered() {
    const std::lock_guard lock(shared_);
    return snapshot_.answered || requests_.released;
}

void GraphEngine::waitForAnswer() {
    std::unique_lock lock(shared_);
    answeredCv_.wait(lock, [this] { return snapshot_.answered || requests_.released; });
}

void GraphEngine::setWaker(std::function<void()> waker) {
    const std::lock_guard lock(shared_);
    waker_ = std::move(waker);
}

void GraphEngine::control() {
    Requests asked;
    while (awaitRequests(asked)) serve(asked);
    teardown();
}

// With shared_ held. A target waits while the index is being walked: placing it needs the index.
bool GraphEngine::wakesControl() const {
    return requests_.released || requests_.open || (requests_.target && !walking_) ||
           requests_.volume || requests_.playing != playing_ || messagesWaiting_ || walked_;
}

// Waits for a request, a message or the walk's end, or a tick at most, since the position moves
// on by itself while the graph plays. False once the graph is released.
bool GraphEngine::awaitRequests(Requests& asked) {
    constexpr auto kTick = std::chrono::milliseconds(10);
    constexpr auto kStartingTick = std::chrono::milliseconds(1);
    std::unique_lock lock(shared_);
    const bool starting = startingFrom_ && Clock::now() < startingUntil_;
    wakeControl_.wait_for(lock, starting ? kStartingTick : kTick,
                          [this] { return wakesControl(); });
    if (requests_.released) return false;
    messagesWaiting_ = false;
    asked.open = std::exchange(requests_.open, std::nullopt);
    asked.target = walking_ ? std::nullopt : std::exchange(requests_.target, std::nullopt);
    asked.playing = requests_.playing;
    asked.volume = std::exchange(requests_.volume, std::nullopt);
    if (walked_) {
        index_ = std::move(*walked_);
        walked_.reset();
        walking_ = false;
        estimate_.reset();
        playByWholeIndex();
    }
    return true;
}

void GraphEngine::serve(const Requests& asked) {
    if (asked.open) answerOpen(open(*asked.open));
    if (!rendered_) return;
    if (asked.volume) g_object_set(pipeline_.get(), "volume", volumeToGain(*asked.volume), nullptr);
    if (asked.target) {
        placeLatest(*asked.target, asked.playing);
        return;
    }
    drainBus();
    if (!snapshot().pendingTarget) applyPlaying(asked.playing);
    publish();
}

// The feed has played by the index of the file's head while the walk went on; from here it goes
// on by the whole file's, which stays as it is from now on.
void GraphEngine::playByWholeIndex() {
    if (!feed_) return;
    feed_->splitLaterAt(clipStarts(index_));
    retimer_.handOver(index_);
}

// The position and the length are there before the answer, for the window to read at once.
void GraphEngine::answerOpen(bool rendered) {
    rendered_ = rendered;
    gint videoStreams = 0;
    gint audioStreams = 0;
    if (rendered) {
        g_object_get(pipeline_.get(), "n-video", &videoStreams, "n-audio", &audioStreams, nullptr);
        publish();
    }
    std::function<void()> waker;
    {
        const std::lock_guard lock(shared_);
        snapshot_.answered = true;
        snapshot_.rendered = rendered;
        snapshot_.failed = failed_;
        snapshot_.videoStreams = videoStreams;
        snapshot_.audioStreams = audioStreams;
        waker = waker_;
    }
    answeredCv_.notify_all();
    if (waker) waker();
}

// A seek that has been placed stands at its target no more once it is published; a newer target
// that came meanwhile stays pending. While a state change is under way the graph may not tell
// its position for a moment: the last one known stands, or the target just placed. The picture
// at a target mostly begins a little before it; the position stays at the target until the
// graph has played past it, so that it never runs back from where the user put it.
void GraphEngine::publish(std::optional<gint64> placed) {
    const std::optional<gint64> end = walking_ ? std::nullopt : length();
    std::optional<gint64> position = rawPosition();
    if (startingFrom_ && position && *position > *startingFrom_) startingFrom_.reset();
    if (placed) seekedTo_ = placed;
    if (seekedTo_ && (!position || *position < *seekedTo_)) {
        position = seekedTo_;
    } else {
        seekedTo_.reset();
    }
    if (position && end) position = std::min(*position, *end);
    const std::optional<gint64> duration = length();
    const std::lock_guard lock(shared_);
    snapshot_.failed = failed_;
    if (position) snapshot_.position = position;
    snapshot_.duration = duration;
    snapshot_.end = end;
    if (placed && !requests_.target) {
        snapshot_.pendingTarget.reset();
        releaseHeldFrame();
    }
}

// Stopping joins the streaming threads; the walk stops at its next read.
void GraphEngine::teardown() {
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    gst_bus_set_sync_handler(bus_.get(), nullptr, nullptr, nullptr);
    if (walker_.joinable()) walker_.join();
}

bool GraphEngine::changeState(GstState state) {
    return gst_element_set_state(pipeline_.get(), state) != GST_STATE_CHANGE_FAILURE;
}

void GraphEngine::applyPlaying(bool playing) {
    if (playing == playing_ || failed_) return;
    playing_ = playing;
    if (playing) {
        startPlaying();
    } else {
        changeState(GST_STATE_PAUSED);
    }
}

void GraphEngine::startPlaying() {
    const bool newStream = newSoundStream_ && playsThroughSoundDevice();
    if (newStream && !paceNewSoundStream()) return;
    keepPicturesWithSound(newStream);
    newSoundStream_.reset();
    changeState(GST_STATE_PLAYING);
    watchStart();
}

// A PulseAudio stream's clock runs from the moment it is made, although the stream stands still
// until it first plays, and the sound sink places its first sample by that clock: a stream made
// while the graph stood paused would play as much silence first as it had waited (a second, after
// a paused seek and a second's wait), while the pictures and the position went on at once. A
// stream that has waited longer than the server reads ahead is made anew, by placing the graph
// once more where it stands. And as the server starts a stream it reads ahead, and sound placed
// earlier than that would be lost: the first sound and picture are due that much later, or the
// stream waits until it is that old.
// False where the graph is not to play now: placing it failed, or a newer target came meanwhile
// (whose placing starts it playing).
bool GraphEngine::paceNewSoundStream() {
    if (feed_ && Clock::now() - *newSoundStream_ > kStaleSoundStream) {
        gst_element_set_state(pipeline_.get(), GST_STATE_READY);
        if (!placeAsSeek(snapshot().position.value_or(0)).value_or(false)) return false;
    }
    const Clock::duration earlier = startEarlier(kServerReadAhead);
    std::this_thread::sleep_until(*newSoundStream_ + kServerReadAhead - earlier);
    return true;
}

// A new stream plays its first sample as much later than the sound sink meant as the stream's
// clock had run before it first plays: a few milliseconds, or as long as the pictures took to
// preroll after the sound on a busy machine (80 ms). The pictures wait as long, until the sink
// next places its samples anew, as it does whenever the graph starts playing again.
bool GraphEngine::playsThroughSoundDevice() {
    gint audioStreams = 0;
    g_object_get(pipeline_.get(), "n-audio", &audioStreams, nullptr);
    return audioStreams > 0 && !soundDeviceMissing();
}

void GraphEngine::keepPicturesWithSound(bool newStream) {
    const std::optional<GstClockTime> age =
        newStream ? soundStreamTime(pipeline_.get()) : std::nullopt;
    g_object_set(videoOut_, "ts-offset", GstClockTimeDiff(age.value_or(0)), nullptr);
}

// Moves a feed's start up to `by` earlier on its running time, so far as its start time allows;
// what it could not, the stream's own age makes up for (sound alone starts at running time 0, and
// a graph played from a file is not moved). How much earlier it starts.
Clock::duration GraphEngine::startEarlier(Clock::duration by) {
    const GstClockTime start = gst_element_get_start_time(pipeline_.get());
    if (!feed_ || !GST_CLOCK_TIME_IS_VALID(start)) return Clock::duration::zero();
    const GstClockTime shift = std::min<GstClockTime>(start, std::chrono::nanoseconds(by).count());
    if (!seekedTo_) seekedTo_ = rawPosition();
    gst_element_set_start_time(pipeline_.get(), start - shift);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(shift));
}

// Until the position first moves after the graph starts playing, it is read every millisecond:
// the window's first sound or picture shows in the position at once, not a tick later. A graph
// that does not move on (at its end) is read as usual after a second.
void GraphEngine::watchStart() {
    startingFrom_ = rawPosition().value_or(0);
    startingUntil_ = Clock::now() + std::chrono::seconds(1);
}

// A wait ends as soon as the graph is released, and then counts as failed; while a seek is
// placed also when a newer target supersedes the one being placed.
bool GraphEngine::waitForState(Clock::duration timeout, bool endsOnNewerTarget) {
    GstStateChangeReturn r = GST_STATE_CHANGE_ASYNC;
    const bool settled = waitUntil(
        [&] {
            r = gst_element_get_state(pipeline_.get(), nullptr, nullptr, 0);
            return r != GST_STATE_CHANGE_ASYNC || released_ || (endsOnNewerTarget && superseded());
        },
        Clock::now() + timeout);
    return settled && (r == GST_STATE_CHANGE_SUCCESS || r == GST_STATE_CHANGE_NO_PREROLL);
}

void GraphEngine::drainBus() {
    while (MessagePtr message{gst_bus_pop(bus_.get())}) handleMessage(message.get());
}

void GraphEngine::handleMessage(GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR:
            // A decoder or source that gave up leaves a graph that plays no more; every later
            // operation fails, so that the caller's error boxes tell the user. A seek tries
            // places where a decoder may find no picture and say so; that fails the seek only.
            if (!seeking_) failed_ = true;
            break;
        case GST_MESSAGE_EOS: {
            // The sound may have gone on past the last picture, and the position with it.
            if (const std::optional<gint64> end = playedTo()) {
                playedOut_ = std::max({playedOut_, *end, snapshot().position.value_or(0)});
            }
            break;
        }
        case GST_MESSAGE_STATE_CHANGED:
            // The control thread waits for the states it asks for where it matters.
            break;
        case GST_MESSAGE_BUFFERING: {
            gint percent = 100;
            gst_message_parse_buffering(message, &percent);
            if (playing_) changeState(percent < 100 ? GST_STATE_PAUSED : GST_STATE_PLAYING);
            break;
        }
        case GST_MESSAGE_WARNING:
            // A warning (a stream with no decoder, a damaged picture) leaves the rest playing,
            // as partial rendering does.
            break;
        default:
            break;
    }
}

ClipIndex GraphEngine::buildIndex(const std::string& path) {
    if (indexSource_) return ClipIndex::build(indexSource_(path), released_);
    return ClipIndex::build(path, released_);
}

ClipIndex GraphEngine::buildHeadIndex(const std::string& path) {
    return ClipIndex::buildHead(indexSource_ ? indexSource_(path) : openRegularSource(path),
                                kWalkedAtOnce);
}

// Only a regular file is played: the graph's source would wait for ever on a named pipe's
// writer or a device, and the graph could not be taken down meanwhile.
bool GraphEngine::open(const std::string& path) {
    PosixFile probe;
    std::int64_t size = 0;
    if (openRegularFile(path, probe, size) != 0) return false;
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    if (!uri) return false;
    // A short walk is over before the graph would be built, so the length is right from the
    // start, and MPEG audio that seeks through a feed plays from one at once: from the file, the
    // parser would play an encoder's delay and each joined clip's padding. Long MPEG audio plays
    // by the index of its head while the whole file's index is being built.
    const bool walksWholeFile = ClipIndex::walksWholeFile(path);
    const bool walkLater = walksWholeFile && size > kWalkedAtOnce;
    if (walkLater) {
        head_ = buildHeadIndex(path);
    } else {
        index_ = buildIndex(path);
    }
    const ClipIndex& playing = walkLater ? head_ : index_;
    if (seeksThroughFeed(playing)) {
        useFeed(playing);
        // What lies before the first pack (the empty sectors that open a video CD track, the
        // rest of a pack cut in two) holds nothing to play. MPEG audio starts at its first frame
        // of sound, after the one that holds its encoder's header: a parser that read the
        // header would take the delay off once more.
        const ClipIndex::Point from = playing.audio()
                                          ? playing.locate(0)
                                          : ClipIndex::Point{playing.segments().front().offset, 0};
        feed_->restart(from.offset);
        base_ = feedBase(playing, from);
        retimer_.restart(playing, from.offset, base_);
        retimer_.forgetCrossings();
        demuxerFrom_ = -base_;
        pictureGate_.close(-base_);
        soundGate_.close(-base_);
    } else {
        g_object_set(pipeline_.get(), "uri", uri, nullptr);
    }
    g_free(uri);
    const bool prerolled =
        !released_ && changeState(GST_STATE_PAUSED) && waitForState(kRenderTimeout, false);
    openGates();
    drainBus();
    if (!prerolled || failed_) return false;
    newSoundStream_ = Clock::now();
    // The walk through the file begins once the graph holds its first sound, so that its reads do
    // not hold up the graph's own from a cold disk.
    if (walkLater) startWalk(path);
    gint64 start = 0;
    if (feed_) {
        startAtTarget();
    } else if (gst_element_query_position(pipeline_.get(), GST_FORMAT_TIME, &start)) {
        start_ = start;
    }
    return true;
}

void GraphEngine::startWalk(const std::string& path) {
    estimateFromFirstFrame(path);
    walking_ = true;
    walker_ = std::jthread([this, path] {
        ClipIndex walked = buildIndex(path);
        {
            const std::lock_guard lock(shared_);
            walked_ = std::move(walked);
        }
        wakeControl_.notify_one();
    });
}

// The file's size at the bit rate of its first frame: right for a constant rate, and only an
// estimate for the few moments the walk takes on a local disk.
void GraphEngine::estimateFromFirstFrame(const std::string& path) {
    constexpr std::int64_t kHead = 16 * 1024;
    std::shared_ptr<const ByteSource> file = indexSource_ ? indexSource_(path) : nullptr;
    std::vector<std::uint8_t> head;
    std::int64_t size = 0;
    PosixFile own;
    if (file) {
        size = file->size();
        head = file->read(0, kHead);
    } else if (openRegularFile(path, own, size) == 0) {
        head.resize(std::size_t(kHead));
        std::size_t got = 0;
        own.readAt(0, reinterpret_cast<char*>(head.data()), head.size(), got);
        head.resize(got);
    }
    const std::size_t tag = id3v2Length(head.data(), head.size());
    if (tag >= head.size()) return;
    const std::optional<AudioFrameHeader> frame = audioFrameAt(&head[tag], head.size() - tag);
    if (!frame || frame->bitRate <= 0) return;
    estimate_ = (size - std::int64_t(tag)) * 8 * gint64(GST_SECOND) / frame->bitRate;
}

std::optional<gint64> GraphEngine::rawDuration() {
    if (!index_.empty()) return index_.duration();
    if (walking_ && estimate_) return estimate_;
    gint64 ns = 0;
    if (!gst_element_query_duration(pipeline_.get(), GST_FORMAT_TIME, &ns) || ns <= 0) {
        return std::nullopt;
    }
    return ns;
}

// A feed's sinks report no position of their own while paused at a seek's target; the graph's
// running time, set to the target's when it was placed, tells where it stands.
std::optional<gint64> GraphEngine::runningPosition() {
    GstState state = GST_STATE_NULL;
    gst_element_get_state(pipeline_.get(), &state, nullptr, 0);
    GstClockTime running = gst_element_get_start_time(pipeline_.get());
    if (state == GST_STATE_PLAYING) running = gst_element_get_current_running_time(pipeline_.get());
    if (!GST_CLOCK_TIME_IS_VALID(running)) return std::nullopt;
    return leadingGate().segmentStart() + gint64(running) + base_;
}

// Where the end of stream came: from a feed, the end of the last buffer that played, as the
// running position has gone on for as long as the message took to be read.
std::optional<gint64> GraphEngine::playedTo() {
    const gint64 end = feed_ ? leadingGate().lastEnd() : -1;
    if (end >= 0) return end + base_;
    return rawPosition();
}

std::optional<gint64> GraphEngine::rawPosition() {
    if (feed_) return runningPosition();
    gint64 ns = 0;
    if (!gst_element_query_position(pipeline_.get(), GST_FORMAT_TIME, &ns)) return std::nullopt;
    return ns + base_ - start_;
}

// The durations that demultiplexers report, and the index's, are estimates; once the end has
// been played, where it came is the duration, so that a played-out graph stands at 100%.
std::optional<gint64> GraphEngine::length() {
    if (playedOut_ > 0) return playedOut_;
    return rawDuration();
}

void GraphEngine::onSourceSetup(GstElement*, GstElement* source, gpointer self) {
    auto* engine = static_cast<GraphEngine*>(self);
    if (!engine->feed_) return;
    engine->feed_->attach(source);
    engine->retimer_.watchSource(source);
}

// Takes the file's bytes from a feed, starting wherever restartAt says. Program stream
// demultiplexers cannot seek across the clips of a joined file, nor land on a picture.
void GraphEngine::useFeed(const ClipIndex& index) {
    feed_ = std::make_unique<ByteFeed>(index.source());
    fed_ = true;
    feed_->splitAt(clipStarts(index));
    retimer_.watchDemultiplexers(pipeline_.get());
    decoderInput_.watchDecoders(pipeline_.get());
    g_signal_connect(pipeline_.get(), "source-setup", G_CALLBACK(&GraphEngine::onSourceSetup),
                     this);
    g_object_set(pipeline_.get(), "uri", "appsrc://", nullptr);
}

// Long MPEG audio whose head holds one clip with no encoder's delay starts playing from the
// file; where the whole file turns out to be joined, its first seek moves it over to a feed.
void GraphEngine::moveToFeed() {
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    useFeed(index_);
}

// The gate of the stream that decides where playback stands: the pictures where there are any
// since the feed last began (a joined file may go on with sound alone).
SeekGate& GraphEngine::leadingGate() {
    return leader_ ? *leader_ : pictureGate_;
}

void GraphEngine::chooseLeader() {
    const bool pictures = pictureGate_.firstSeen() >= 0 || soundGate_.firstSeen() < 0;
    leader_ = pictures ? &pictureGate_ : &soundGate_;
}

void GraphEngine::openGates() {
    decoderInput_.stop();
    pictureGate_.open();
    soundGate_.open();
    chooseLeader();
}

// The stamp that the key picture a try starts at is to carry, if it comes without one.
std::optional<gint64> keyStampOf(const FeedSeekPlan::Try& from) {
    if (!from.key) return std::nullopt;
    return *from.key - from.base;
}

// Starts the feed anew at a pack (or audio frame) before the target, with the gates holding
// back what plays before the target, and waits until the sinks hold the target's picture and
// sound. A graph that stands paused jumps: the feed flushes what the graph holds and goes on
// from the new place, keeping the demultiplexer and the decoders, which building them anew would
// cost most of a seek's time. A graph that is not built yet, or whose last try did not preroll,
// starts from READY instead, and after a try whose parser found nothing to decode the graph would
// not preroll again from READY, so it goes all the way down then. A try cut short by a newer
// target (each step of a drag) has not failed: the next one jumps, unless an element gave up
// meanwhile (building the graph anew after each step made the seek that ends a drag take four
// times as long). A try superseded while it prerolls leaves the gates closed: the next one closes
// them anew at its own flush or start, and an open gate would let the old place's buffers through
// meanwhile.
bool GraphEngine::restartAt(const FeedSeekPlan::Try& from, gint64 target) {
    playedOut_ = 0;
    dropHeldFrame();
    const bool errored = errorPosted_.exchange(false);
    stuck_ = stuck_ || (interrupted_ && errored);
    const bool started = !jumpTo(from, target);
    if (started) startFeedAt(from, target);
    const bool prerolled = waitForState(kSeekTimeout, true);
    interrupted_ = !prerolled && superseded();
    stuck_ = !prerolled && !interrupted_;
    if (superseded()) return false;
    openGates();
    if (prerolled && started) newSoundStream_ = Clock::now();
    return prerolled;
}

// A program stream demultiplexer begins its segment at the first clock reference it read, and
// would cut off what is stamped before it; and once it has read across a join it keeps, through
// a flush, the adjustment it made to the next clip's clock, and would stamp what it reads now by
// it. It is built anew for a place stamped before the one it began at, and after a join. An MPEG
// audio parser, flushed, stamps the new place unlike a new one, and is cheap to build: MPEG
// audio always starts anew.
bool GraphEngine::mayJump(const FeedSeekPlan::Try& from) {
    GstState state = GST_STATE_NULL;
    gst_element_get_state(pipeline_.get(), &state, nullptr, 0);
    if (stuck_ || index_.audio() || state < GST_STATE_PAUSED) return false;
    const bool before = from.from.time - from.base < demuxerFrom_;
    return !(index_.programStream() && (before || retimer_.crossed()));
}

// The gates close at the flush, and what the streaming threads read of the new place is set
// while the feed stands still between the flush and its first bytes from there. A demultiplexer
// that crossed a join just before the flush is built anew after all.
bool GraphEngine::jumpTo(const FeedSeekPlan::Try& from, gint64 target) {
    if (!mayJump(from) || !changeState(GST_STATE_PAUSED)) return false;
    pictureGate_.closeAtFlush(target - from.base);
    soundGate_.closeAtFlush(target - from.base);
    decoderInput_.placeAfterFlush(keyStampOf(from), target - from.base);
    bool crossed = false;
    const bool jumped = feed_->jump(from.from.offset, [this, &from, &crossed] {
        crossed = retimer_.crossed();
        base_ = from.base;
        retimer_.restart(index_, from.from.offset, from.base);
    });
    return jumped && !(index_.programStream() && crossed);
}

void GraphEngine::startFeedAt(const FeedSeekPlan::Try& from, gint64 target) {
    gst_element_set_state(pipeline_.get(), stuck_ ? GST_STATE_NULL : GST_STATE_READY);
    feed_->restart(from.from.offset);
    decoderInput_.place(keyStampOf(from), target - from.base);
    base_ = from.base;
    retimer_.restart(index_, from.from.offset, from.base);
    retimer_.forgetCrossings();
    demuxerFrom_ = from.from.time - from.base;
    pictureGate_.close(target - base_);
    soundGate_.close(target - base_);
    changeState(GST_STATE_PAUSED);
}

bool GraphEngine::seekFeed(gint64 target) {
    FeedSeekPlan plan(index_, keys_, target);
    while (const std::optional<FeedSeekPlan::Try> from = plan.next()) {
        const bool prerolled = restartAt(*from, target);
        if (superseded()) return false;
        plan.tried(prerolled, leadingGate().firstSeen());
    }
    if (!plan.landed()) return false;
    startAtTarget();
    return true;
}

// The sinks hold the target's buffers at a running time of their own, which is the target's
// stamp less the segment's start; playing is to go on from there at once, not after waiting
// out the stretch before it (half a second of nothing at the start of a program stream).
void GraphEngine::startAtTarget() {
    const gint64 running = leadingGate().passedRunning();
    if (running >= 0) gst_element_set_start_time(pipeline_.get(), GstClockTime(running));
}

bool GraphEngine::seekNative(gint64 target) {
    dropHeldFrame();
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    if (!gst_element_seek_simple(pipeline_.get(), GST_FORMAT_TIME, flags,
                                 nativeSeekTime(target, start_))) {
        return false;
    }
    return waitForState(kSeekTimeout, true);
}

bool GraphEngine::superseded() {
    const std::lock_guard lock(shared_);
    return requests_.target.has_value() || requests_.released;
}

// Places the target unless a newer one comes first, which the next turn of the control loop
// takes up. Messages of the tries are read once it has landed, as the seek's own: decoders may
// say that a place they were started at held nothing to decode, which fails the try, not the
// graph. The state asked for meanwhile is taken on once it has landed.
void GraphEngine::placeLatest(gint64 target, bool playing) {
    const std::optional<bool> placed = placeAsSeek(target);
    if (!placed) return;
    playing_ = playing;
    if (*placed && playing) startPlaying();
    publish(target);
}

// Places the target with the errors that its tries post read as the seek's own. Nothing where a
// newer target came meanwhile: its placing goes on from there.
std::optional<bool> GraphEngine::placeAsSeek(gint64 target) {
    seeking_ = true;
    const bool placed = place(target);
    if (superseded()) return std::nullopt;
    drainBus();
    seeking_ = false;
    return placed;
}

// A feed jumps, or starts anew from READY, whatever state a superseded seek left.
bool GraphEngine::place(gint64 target) {
    if (!feed_ && seeksThroughFeed(index_)) moveToFeed();
    if (feed_) return seekFeed(target);
    return changeState(GST_STATE_PAUSED) && waitForState(kSeekTimeout, true) && seekNative(target);
}

// The window's side of the graph: each call posts a request or reads the snapshot.
class GstMediaGraph final : public MediaGraph {
  public:
    explicit GstMediaGraph(std::shared_ptr<GraphEngine> engine) : engine_(std::move(engine)) {}
    ~GstMediaGraph() override { engine_->release(); }
    GstMediaGraph(const GstMediaGraph&) = delete;
    GstMediaGraph& operator=(const GstMediaGraph&) = delete;

    bool renderFile(const std::string& path) override;
    bool setOwner(VideoOwner& owner) override;
    bool setAutoShow(bool autoShow) override;
    bool setWindowStyle(std::uint32_t style) override;
    bool setWindowPosition(int left, int top, int width, int height) override;
    bool run() override;
    bool stop() override;
    bool pause() override;
    bool duration(MediaTime& out) override;
    bool currentPosition(MediaTime& out) override;
    bool setPositions(MediaTime current) override;
    bool putVolume(std::int32_t volume) override;
    bool getVolume(std::int32_t& out) override;

  private:
    bool asks(bool playing);
    void showWindowIfAuto();

    // All on the window's thread.
    std::shared_ptr<GraphEngine> engine_;
    bool autoShow_ = true;
    std::int32_t volume_ = 0;
};

// Waits for the answer on a thread that runs Qt's event loop by going on with its events, so
// that the window answers input while the control thread builds the graph; elsewhere by
// blocking. The engine is held here: a command run meanwhile may release the graph.
void waitForOpen(const std::shared_ptr<GraphEngine>& engine) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        engine->waitForAnswer();
        return;
    }
    QAbstractEventDispatcher* events = QAbstractEventDispatcher::instance();
    engine->setWaker([events] { events->wakeUp(); });
    while (!engine->answered()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    engine->setWaker({});
}

// A graph released while it was being built has nothing left to report.
bool GstMediaGraph::renderFile(const std::string& path) {
    const std::shared_ptr<GraphEngine> engine = engine_;
    engine->postOpen(path);
    waitForOpen(engine);
    const Snapshot now = engine->snapshot();
    return now.rendered || !now.answered;
}

bool GstMediaGraph::setOwner(VideoOwner& owner) {
    if (engine_->snapshot().videoStreams == 0) return false;
    auto window = owner.createVideoWindow();
    if (!window) return false;
    window->setVisible(false);
    window->setGeneration(engine_->generation());
    engine_->attachWindow(std::move(window));
    return true;
}

bool GstMediaGraph::setAutoShow(bool autoShow) {
    if (!engine_->window()) return false;
    autoShow_ = autoShow;
    return true;
}

bool GstMediaGraph::setWindowStyle(std::uint32_t style) {
    VideoWindow* window = engine_->window();
    if (!window) return false;
    window->setStyle(style);
    return true;
}

bool GstMediaGraph::setWindowPosition(int left, int top, int width, int height) {
    VideoWindow* window = engine_->window();
    return window && window->setPosition(left, top, width, height);
}

void GstMediaGraph::showWindowIfAuto() {
    if (VideoWindow* window = engine_->window(); window && autoShow_) window->setVisible(true);
}

bool GstMediaGraph::asks(bool playing) {
    if (engine_->snapshot().failed) return false;
    engine_->postPlaying(playing);
    return true;
}

bool GstMediaGraph::run() {
    if (!asks(true)) return false;
    showWindowIfAuto();
    return true;
}

// A stopped graph keeps its place and its picture, which a paused pipeline does as well.
bool GstMediaGraph::stop() {
    return asks(false);
}

bool GstMediaGraph::pause() {
    if (!asks(false)) return false;
    showWindowIfAuto();
    return true;
}

bool GstMediaGraph::duration(MediaTime& out) {
    const Snapshot now = engine_->snapshot();
    if (now.failed || !now.duration) return false;
    out = *now.duration / kNsPerUnit;
    return true;
}

// A seek that is still being placed stands at its target already.
bool GstMediaGraph::currentPosition(MediaTime& out) {
    const Snapshot now = engine_->snapshot();
    if (now.failed) return false;
    std::optional<gint64> ns = now.pendingTarget ? now.pendingTarget : now.position;
    if (!ns) return false;
    if (now.end) ns = std::min(*ns, *now.end);
    out = std::max<gint64>(*ns, 0) / kNsPerUnit;
    return true;
}

bool GstMediaGraph::setPositions(MediaTime current) {
    if (engine_->snapshot().failed) return false;
    engine_->postTarget(std::max<MediaTime>(current, 0) * kNsPerUnit);
    return true;
}

bool GstMediaGraph::putVolume(std::int32_t volume) {
    if (engine_->snapshot().audioStreams == 0) return false;
    volume_ = volume;
    engine_->postVolume(volume);
    return true;
}

bool GstMediaGraph::getVolume(std::int32_t& out) {
    if (engine_->snapshot().audioStreams == 0) return false;
    out = volume_;
    return true;
}

}  // namespace

GstMediaGraphFactory::GstMediaGraphFactory(IndexSourceOpener indexSource)
    : indexSource_(std::move(indexSource)) {}

// The control thread owns its engine with the window's side, and takes the graph down after
// the window's side has let go, however long that takes.
std::unique_ptr<MediaGraph> GstMediaGraphFactory::create() {
    ElementPtr playbin(gst_element_factory_make("playbin", nullptr));
    if (!playbin) return nullptr;
    gst_object_ref_sink(playbin.get());
    GstElement* videoSink =
        gst_parse_bin_from_description("videoconvert ! appsink name=out", TRUE, nullptr);
    GstElement* audioSink = makeAudioSink();
    if (!videoSink || !audioSink) {
        if (videoSink) gst_object_unref(gst_object_ref_sink(videoSink));
        if (audioSink) gst_object_unref(gst_object_ref_sink(audioSink));
        return nullptr;
    }
    GstElement* out = gst_bin_get_by_name(GST_BIN(videoSink), "out");
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGRx");
    g_object_set(out, "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_object_set(playbin.get(), "video-sink", videoSink, "audio-sink", audioSink, nullptr);
    auto engine =
        std::make_shared<GraphEngine>(std::move(playbin), videoSink, out, audioSink, indexSource_);
    gst_object_unref(out);
    std::thread([engine]() mutable {
        engine->control();
        engine.reset();
    }).detach();
    return std::make_unique<GstMediaGraph>(std::move(engine));
}

MediaRuntime::MediaRuntime() {
    gst_init(nullptr, nullptr);
}

MediaRuntime::~MediaRuntime() {
    LiveGraphs::get().waitForAll();
    gst_deinit();
}

// Graphs released just before the process ends are still being taken down by their control
// threads; the process waits for them, so that none runs into GStreamer's own ending.
void ensureMediaRuntime() {
    static const bool started = [] {
        gst_init(nullptr, nullptr);
        LiveGraphs::get();
        std::atexit([] { LiveGraphs::get().waitForAll(); });
        return true;
    }();
    (void)started;
}

double volumeToGain(std::int32_t volume) {
    if (volume <= -10000) return 0.0;
    return std::pow(10.0, double(volume) / 2000.0);
}

}  // namespace tessaroy
