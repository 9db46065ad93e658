#include "platform/media/mediagraph.h"

#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/audio/gstaudiobasesink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/posixfile.h"
#include "platform/media/bytefeed.h"
#include "platform/media/mediagraph_gate.h"
#include "platform/media/mediagraph_retime.h"
#include "platform/media/seekplan.h"
#include "platform/mpeg/clipindex.h"

namespace tessaroy {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRenderTimeout = std::chrono::seconds(10);
constexpr auto kSeekTimeout = std::chrono::seconds(5);
constexpr auto kPollStep = std::chrono::milliseconds(1);
constexpr gint64 kNsPerUnit = 100;
constexpr GstClockTime kSoundAlignment = 5 * GST_MSECOND;

struct GstObjectUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
using ElementPtr = std::unique_ptr<GstElement, GstObjectUnref>;
using BusPtr = std::unique_ptr<GstBus, GstObjectUnref>;

struct MessageUnref {
    void operator()(GstMessage* message) const { gst_message_unref(message); }
};
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;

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

class GstMediaGraph final : public MediaGraph {
  public:
    GstMediaGraph(ElementPtr playbin, GstElement* videoSink, GstElement* videoOut,
                  GstElement* soundOut);
    ~GstMediaGraph() override;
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
    static GstFlowReturn onPreroll(GstAppSink* sink, gpointer self);
    static GstFlowReturn onSample(GstAppSink* sink, gpointer self);
    void deliver(GstSample* sample);
    void deliverConverted(GstSample* sample);
    void present(VideoFrame frame);
    void holdFrames();
    void dropHeldFrame();
    void releaseHeldFrame();
    void showWindowIfAuto();
    void useSystemClock();
    bool changeState(GstState state);
    bool applyWantedState(bool playing);
    bool waitForState(Clock::duration timeout);
    bool pollBus();
    void drainBus();
    void handleMessage(GstMessage* message);
    std::optional<gint64> rawDuration();
    std::optional<gint64> length();
    std::optional<gint64> rawPosition();
    std::optional<gint64> runningPosition();
    std::optional<gint64> pendingTarget();
    bool superseded();
    void seekLoop(std::stop_token stop);
    bool place(gint64 target);
    void finishSeek(bool placed);
    bool seekNative(gint64 target);
    bool seekFeed(gint64 target);
    bool restartAt(const FeedSeekPlan::Try& from, gint64 target);
    void startAtTarget();
    SeekGate& leadingGate();
    void chooseLeader();
    void useFeed();
    static void onSourceSetup(GstElement* playbin, GstElement* source, gpointer self);

    ElementPtr pipeline_;
    BusPtr bus_;
    std::mutex windowMutex_;  // the window is set on the GUI thread and fed by streaming threads
    std::unique_ptr<VideoWindow> window_;
    VideoFrame pendingFrame_;
    std::atomic<std::uint64_t> generation_{0};
    // Read from a file, a stream time plus base_ less start_ is the file time. From a feed, a
    // buffer's stamp plus base_ is.
    std::atomic<gint64> start_{0};
    std::atomic<gint64> base_{0};
    // How far the last end of stream had come, 0 before one; read for the duration while the seek
    // thread starts the feed anew.
    std::atomic<gint64> playedOut_{0};
    std::string path_;
    const ClipIndex& index();
    bool indexPending() const;
    void moveToFeed();

    ClipIndex index_;
    KeyPictures keys_;  // on the seek thread only
    // MPEG audio is indexed on a thread of its own, so that Play does not wait for a walk
    // through the whole file; the index is taken over where it is first needed.
    std::future<ClipIndex> walking_;
    std::unique_ptr<ByteFeed> feed_;  // program streams and joined MPEG audio
    JoinRetimer retimer_;
    SeekGate pictureGate_;
    SeekGate soundGate_;
    SeekGate* leader_ = nullptr;
    int videoStreams_ = 0;
    int audioStreams_ = 0;
    bool autoShow_ = true;
    bool failed_ = false;       // an error came from the graph: it plays no more
    bool wantPlaying_ = false;  // run was the last of run, stop and pause
    bool seeking_ = false;
    bool stuck_ = false;  // the last try to start the feed anew did not preroll
    std::int32_t volume_ = 0;

    // Seeks are placed on a thread of their own, so that the window answers input meanwhile.
    // While one is pending that thread owns the graph's seek state; the caller's thread only
    // reads the target, names the state to end in, and hands over newer targets, which
    // supersede the one being placed (a drag places only where it stops).
    std::mutex seekMutex_;
    std::condition_variable_any seekWake_;
    std::optional<gint64> nextTarget_;     // not yet taken up by the seek thread
    std::optional<gint64> pendingTarget_;  // from setPositions until it is placed
    // Pictures decoded while a seek is placed are held back, and only the last one is shown
    // once it has landed: the tries that began too late decode pictures past the target.
    bool holding_ = false;  // guarded by windowMutex_
    VideoFrame heldFrame_;
    std::jthread seeker_;
};

// The picture gate sits before the conversion to the window's pixels, so that what it holds back
// is never converted.
GstMediaGraph::GstMediaGraph(ElementPtr playbin, GstElement* videoSink, GstElement* videoOut,
                             GstElement* soundOut)
    : pipeline_(std::move(playbin)), bus_(gst_element_get_bus(pipeline_.get())) {
    useSystemClock();
    GstAppSinkCallbacks callbacks{};
    callbacks.new_preroll = &GstMediaGraph::onPreroll;
    callbacks.new_sample = &GstMediaGraph::onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(videoOut), &callbacks, this, nullptr);
    pictureGate_.attach(videoSink, [this](GstSample* sample) { deliverConverted(sample); });
    soundGate_.attach(soundOut, nullptr);
}

// Playing goes on from the target's first picture by making its running time the pipeline's
// start time, and the base time is the clock's time less that, as an unsigned number. A sound
// device's clock stands near 0 when it starts, short of the half second by which sound leads the
// pictures in a program stream, so the base time would wrap and every sound buffer would be due
// centuries ahead: the server would get silence. The system clock is far past any start time; the
// sound sink follows it as it follows any clock that is not its own.
void GstMediaGraph::useSystemClock() {
    GstClock* clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(pipeline_.get()), clock);
    gst_object_unref(clock);
}

void GstMediaGraph::deliverConverted(GstSample* sample) {
    GstCaps* pixels = gst_caps_from_string("video/x-raw,format=BGRx");
    GstSample* converted = gst_video_convert_sample(sample, pixels, GST_SECOND, nullptr);
    gst_caps_unref(pixels);
    gst_sample_unref(sample);
    if (converted) deliver(converted);
}

GstMediaGraph::~GstMediaGraph() {
    if (seeker_.joinable()) {
        seeker_.request_stop();
        seeker_.join();
    }
    // Stopping joins the streaming threads, so no frame reaches the window after this.
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    const std::lock_guard lock(windowMutex_);
    window_.reset();
}

GstFlowReturn GstMediaGraph::onPreroll(GstAppSink* sink, gpointer self) {
    if (GstSample* sample = gst_app_sink_pull_preroll(sink)) {
        static_cast<GstMediaGraph*>(self)->deliver(sample);
    }
    return GST_FLOW_OK;
}

GstFlowReturn GstMediaGraph::onSample(GstAppSink* sink, gpointer self) {
    if (GstSample* sample = gst_app_sink_pull_sample(sink)) {
        static_cast<GstMediaGraph*>(self)->deliver(sample);
    }
    return GST_FLOW_OK;
}

void GstMediaGraph::deliver(GstSample* sample) {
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
    const GstSegment* segment = gst_sample_get_segment(sample);
    const guint64 pts = GST_BUFFER_PTS(buffer);
    if (feed_ && GST_CLOCK_TIME_IS_VALID(pts)) {
        frame.time = std::max<gint64>(gint64(pts) + base_, 0) / kNsPerUnit;
    } else if (segment && GST_CLOCK_TIME_IS_VALID(pts)) {
        const guint64 at = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, pts);
        if (GST_CLOCK_TIME_IS_VALID(at)) {
            frame.time = std::max<gint64>(gint64(at) + base_ - start_, 0) / kNsPerUnit;
        }
    }
    gst_sample_unref(sample);
    const std::lock_guard lock(windowMutex_);
    frame.generation = generation_.load();
    if (holding_) {
        heldFrame_ = std::move(frame);
    } else {
        present(std::move(frame));
    }
}

void GstMediaGraph::present(VideoFrame frame) {
    if (window_) {
        window_->presentFrame(std::move(frame));
    } else {
        pendingFrame_ = std::move(frame);
    }
}

// The pictures of the place left behind are not shown any more, nor what decodes until the new
// place has been reached.
void GstMediaGraph::holdFrames() {
    const std::uint64_t next = ++generation_;
    const std::lock_guard lock(windowMutex_);
    holding_ = true;
    heldFrame_ = {};
    if (window_) window_->setGeneration(next);
}

void GstMediaGraph::dropHeldFrame() {
    const std::lock_guard lock(windowMutex_);
    heldFrame_ = {};
}

void GstMediaGraph::releaseHeldFrame() {
    const std::lock_guard lock(windowMutex_);
    holding_ = false;
    if (heldFrame_.pixels) present(std::exchange(heldFrame_, {}));
}

bool GstMediaGraph::changeState(GstState state) {
    return gst_element_set_state(pipeline_.get(), state) != GST_STATE_CHANGE_FAILURE;
}

// On the seek thread a wait also ends as soon as a newer target supersedes the one being placed,
// and then counts as failed.
bool GstMediaGraph::waitForState(Clock::duration timeout) {
    GstStateChangeReturn r = GST_STATE_CHANGE_ASYNC;
    const bool onSeekThread = std::this_thread::get_id() == seeker_.get_id();
    const bool settled = waitUntil(
        [&] {
            r = gst_element_get_state(pipeline_.get(), nullptr, nullptr, 0);
            return r != GST_STATE_CHANGE_ASYNC || (onSeekThread && superseded());
        },
        Clock::now() + timeout);
    return settled && (r == GST_STATE_CHANGE_SUCCESS || r == GST_STATE_CHANGE_NO_PREROLL);
}

// Every message of the graph passes here: the graph has no thread of its own to watch the bus,
// so each operation first catches up with what happened meanwhile. While a seek is placed the
// seek thread reads them, once it has landed.
bool GstMediaGraph::pollBus() {
    if (!pendingTarget()) drainBus();
    return !failed_;
}

void GstMediaGraph::drainBus() {
    while (MessagePtr message{gst_bus_pop(bus_.get())}) handleMessage(message.get());
}

void GstMediaGraph::handleMessage(GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR:
            // A decoder or source that gave up leaves a graph that plays no more; every later
            // operation fails, so that the caller's error boxes tell the user. A seek tries
            // places where a decoder may find no picture and say so; that fails the seek only.
            if (!seeking_) failed_ = true;
            break;
        case GST_MESSAGE_EOS: {
            if (const std::optional<gint64> end = rawPosition()) {
                playedOut_ = std::max(playedOut_.load(), *end);
            }
            break;
        }
        case GST_MESSAGE_STATE_CHANGED:
            // The operations wait for the states they ask for where it matters.
            break;
        case GST_MESSAGE_BUFFERING: {
            gint percent = 100;
            gst_message_parse_buffering(message, &percent);
            if (wantPlaying_) changeState(percent < 100 ? GST_STATE_PAUSED : GST_STATE_PLAYING);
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

bool GstMediaGraph::renderFile(const std::string& path) {
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    if (!uri) return false;
    path_ = path;
    const bool walksWholeFile = ClipIndex::walksWholeFile(path);
    if (!walksWholeFile) index_ = ClipIndex::build(path);
    if (seeksThroughFeed(index_)) {
        useFeed();
        // What lies before the first pack (the empty sectors that open a video CD track, the
        // rest of a pack cut in two) holds nothing to play.
        feed_->restart(index_.segments().front().offset);
        base_ = feedBase(index_, {});
        retimer_.restart(index_, 0, base_);
        pictureGate_.close(-base_);
        soundGate_.close(-base_);
    } else {
        g_object_set(pipeline_.get(), "uri", uri, nullptr);
    }
    g_free(uri);
    const bool prerolled = changeState(GST_STATE_PAUSED) && waitForState(kRenderTimeout);
    pictureGate_.open();
    soundGate_.open();
    chooseLeader();
    if (!prerolled || !pollBus()) return false;
    // The walk through the file begins once the graph holds its first sound, so that its reads do
    // not hold up the graph's own from a cold disk.
    if (walksWholeFile) {
        walking_ = std::async(std::launch::async, [path] { return ClipIndex::build(path); });
    }
    g_object_get(pipeline_.get(), "n-video", &videoStreams_, "n-audio", &audioStreams_, nullptr);
    gint64 start = 0;
    if (feed_) {
        startAtTarget();
    } else if (gst_element_query_position(pipeline_.get(), GST_FORMAT_TIME, &start)) {
        start_ = start;
    }
    return true;
}

bool GstMediaGraph::setOwner(VideoOwner& owner) {
    if (videoStreams_ == 0) return false;
    auto window = owner.createVideoWindow();
    if (!window) return false;
    window->setVisible(false);
    window->setGeneration(generation_.load());
    const std::lock_guard lock(windowMutex_);
    window_ = std::move(window);
    if (pendingFrame_.pixels) window_->presentFrame(std::move(pendingFrame_));
    pendingFrame_ = {};
    return true;
}

bool GstMediaGraph::setAutoShow(bool autoShow) {
    if (!window_) return false;
    autoShow_ = autoShow;
    return true;
}

bool GstMediaGraph::setWindowStyle(std::uint32_t style) {
    if (!window_) return false;
    window_->setStyle(style);
    return true;
}

bool GstMediaGraph::setWindowPosition(int left, int top, int width, int height) {
    return window_ && window_->setPosition(left, top, width, height);
}

void GstMediaGraph::showWindowIfAuto() {
    if (window_ && autoShow_) window_->setVisible(true);
}

// While a seek is placed the state asked for is taken on when it has landed. No seek can begin
// between the check and the change: only this thread starts them.
bool GstMediaGraph::applyWantedState(bool playing) {
    {
        const std::lock_guard lock(seekMutex_);
        wantPlaying_ = playing;
        if (pendingTarget_) return true;
    }
    return changeState(playing ? GST_STATE_PLAYING : GST_STATE_PAUSED);
}

bool GstMediaGraph::run() {
    if (!pollBus() || !applyWantedState(true)) return false;
    showWindowIfAuto();
    return true;
}

// A stopped graph keeps its place and its picture, which a paused pipeline does as well.
bool GstMediaGraph::stop() {
    return pollBus() && applyWantedState(false);
}

bool GstMediaGraph::pause() {
    if (!pollBus() || !applyWantedState(false)) return false;
    showWindowIfAuto();
    return true;
}

std::optional<gint64> GstMediaGraph::rawDuration() {
    if (!index().empty()) return index_.duration();
    gint64 ns = 0;
    if (!gst_element_query_duration(pipeline_.get(), GST_FORMAT_TIME, &ns) || ns <= 0) {
        return std::nullopt;
    }
    return ns;
}

// A feed's sinks report no position of their own while paused at a seek's target; the graph's
// running time, set to the target's when it was placed, tells where it stands.
std::optional<gint64> GstMediaGraph::runningPosition() {
    GstState state = GST_STATE_NULL;
    gst_element_get_state(pipeline_.get(), &state, nullptr, 0);
    GstClockTime running = gst_element_get_start_time(pipeline_.get());
    if (state == GST_STATE_PLAYING) running = gst_element_get_current_running_time(pipeline_.get());
    if (!GST_CLOCK_TIME_IS_VALID(running)) return std::nullopt;
    return leadingGate().segmentStart() + gint64(running) + base_;
}

std::optional<gint64> GstMediaGraph::rawPosition() {
    if (feed_) return runningPosition();
    gint64 ns = 0;
    if (!gst_element_query_position(pipeline_.get(), GST_FORMAT_TIME, &ns)) return std::nullopt;
    return ns + base_ - start_;
}

// The durations that demultiplexers report, and the index's, are estimates; once the end has
// been played, where it came is the duration, so that a played-out graph stands at 100%.
std::optional<gint64> GstMediaGraph::length() {
    if (!pollBus()) return std::nullopt;
    if (const gint64 end = playedOut_; end > 0) return end;
    return rawDuration();
}

bool GstMediaGraph::duration(MediaTime& out) {
    const std::optional<gint64> ns = length();
    if (!ns) return false;
    out = *ns / kNsPerUnit;
    return true;
}

// A seek that is still being placed stands at its target already.
bool GstMediaGraph::currentPosition(MediaTime& out) {
    if (!pollBus()) return false;
    const std::optional<gint64> end = indexPending() ? std::nullopt : length();
    std::optional<gint64> ns = pendingTarget();
    if (!ns) ns = rawPosition();
    if (!ns) return false;
    if (end) ns = std::min(*ns, *end);
    out = std::max<gint64>(*ns, 0) / kNsPerUnit;
    return true;
}

void GstMediaGraph::onSourceSetup(GstElement*, GstElement* source, gpointer self) {
    auto* graph = static_cast<GstMediaGraph*>(self);
    if (!graph->feed_) return;
    graph->feed_->attach(source);
    graph->retimer_.watchSource(source);
}

// Takes the file's bytes from a feed, starting wherever restartAt says. Program stream
// demultiplexers cannot seek across the clips of a joined file, nor land on a picture.
void GstMediaGraph::useFeed() {
    feed_ = std::make_unique<ByteFeed>(index_.source());
    std::vector<std::int64_t> clipStarts;
    for (const ClipIndex::Segment& clip : index_.segments()) clipStarts.push_back(clip.offset);
    feed_->splitAt(std::move(clipStarts));
    retimer_.watchDemultiplexers(pipeline_.get());
    g_signal_connect(pipeline_.get(), "source-setup", G_CALLBACK(&GstMediaGraph::onSourceSetup),
                     this);
    g_object_set(pipeline_.get(), "uri", "appsrc://", nullptr);
}

// The position goes on from the file while the index is still being built; only the duration
// waits for it.
bool GstMediaGraph::indexPending() const {
    return walking_.valid() &&
           walking_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

const ClipIndex& GstMediaGraph::index() {
    if (walking_.valid()) index_ = walking_.get();
    return index_;
}

// Joined MPEG audio starts playing from the file while its index is still being built; its
// first seek moves it over to the feed.
void GstMediaGraph::moveToFeed() {
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    useFeed();
}

// The gate of the stream that decides where playback stands: the pictures where there are any
// since the feed last began (a joined file may go on with sound alone).
SeekGate& GstMediaGraph::leadingGate() {
    return leader_ ? *leader_ : pictureGate_;
}

void GstMediaGraph::chooseLeader() {
    const bool pictures = pictureGate_.firstSeen() >= 0 || soundGate_.firstSeen() < 0;
    leader_ = pictures ? &pictureGate_ : &soundGate_;
}

// Starts the feed anew at a pack (or audio frame) before the target, with the gates holding
// back what plays before the target, and waits until the sinks hold the target's picture and
// sound. After a try whose parser found nothing to decode the graph would not preroll again
// from READY, so it goes all the way down then.
bool GstMediaGraph::restartAt(const FeedSeekPlan::Try& from, gint64 target) {
    gst_element_set_state(pipeline_.get(), stuck_ ? GST_STATE_NULL : GST_STATE_READY);
    feed_->restart(from.from.offset);
    playedOut_ = 0;
    base_ = from.base;
    retimer_.restart(index_, from.from.offset, from.base);
    pictureGate_.close(target - base_);
    soundGate_.close(target - base_);
    dropHeldFrame();
    const bool prerolled = changeState(GST_STATE_PAUSED) && waitForState(kSeekTimeout);
    pictureGate_.open();
    soundGate_.open();
    chooseLeader();
    stuck_ = !prerolled;
    return prerolled;
}

bool GstMediaGraph::seekFeed(gint64 target) {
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
void GstMediaGraph::startAtTarget() {
    const gint64 running = leadingGate().passedRunning();
    if (running >= 0) gst_element_set_start_time(pipeline_.get(), GstClockTime(running));
}

bool GstMediaGraph::seekNative(gint64 target) {
    dropHeldFrame();
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    if (!gst_element_seek_simple(pipeline_.get(), GST_FORMAT_TIME, flags,
                                 nativeSeekTime(target, start_))) {
        return false;
    }
    return waitForState(kSeekTimeout);
}

// Hands the target to the seek thread and returns at once. The index is taken over here, so
// that the seek thread never waits for it while this thread reads it.
bool GstMediaGraph::setPositions(MediaTime current) {
    if (!pollBus()) return false;
    index();
    const gint64 target = std::max<MediaTime>(current, 0) * kNsPerUnit;
    {
        const std::lock_guard lock(seekMutex_);
        nextTarget_ = target;
        pendingTarget_ = target;
        holdFrames();
        // Started with the mutex held, so that the thread sees itself in seeker_.
        if (!seeker_.joinable()) {
            seeker_ = std::jthread([this](std::stop_token stop) { seekLoop(std::move(stop)); });
        }
    }
    seekWake_.notify_one();
    return true;
}

std::optional<gint64> GstMediaGraph::pendingTarget() {
    const std::lock_guard lock(seekMutex_);
    return pendingTarget_;
}

bool GstMediaGraph::superseded() {
    const std::lock_guard lock(seekMutex_);
    return nextTarget_.has_value() || seeker_.get_stop_token().stop_requested();
}

void GstMediaGraph::seekLoop(std::stop_token stop) {
    std::unique_lock lock(seekMutex_);
    while (seekWake_.wait(lock, stop, [this] { return nextTarget_.has_value(); })) {
        const gint64 target = *std::exchange(nextTarget_, std::nullopt);
        lock.unlock();
        const bool placed = place(target);
        lock.lock();
        if (!nextTarget_ && !stop.stop_requested()) finishSeek(placed);
    }
}

// Decoders may say that a place they were started at held nothing to decode; that fails the
// try, not the graph. A feed starts anew from READY, whatever state a superseded seek left.
bool GstMediaGraph::place(gint64 target) {
    seeking_ = true;
    if (!feed_ && seeksThroughFeed(index_)) moveToFeed();
    if (feed_) return seekFeed(target);
    return changeState(GST_STATE_PAUSED) && waitForState(kSeekTimeout) && seekNative(target);
}

// With the seek mutex held: no newer target is waiting.
void GstMediaGraph::finishSeek(bool placed) {
    drainBus();
    seeking_ = false;
    releaseHeldFrame();
    if (placed && wantPlaying_) changeState(GST_STATE_PLAYING);
    pendingTarget_.reset();
}

bool GstMediaGraph::putVolume(std::int32_t volume) {
    if (audioStreams_ == 0) return false;
    volume_ = volume;
    g_object_set(pipeline_.get(), "volume", volumeToGain(volume), nullptr);
    return true;
}

bool GstMediaGraph::getVolume(std::int32_t& out) {
    if (audioStreams_ == 0) return false;
    out = volume_;
    return true;
}

}  // namespace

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
    auto graph = std::make_unique<GstMediaGraph>(std::move(playbin), videoSink, out, audioSink);
    gst_object_unref(out);
    return graph;
}

MediaRuntime::MediaRuntime() {
    gst_init(nullptr, nullptr);
}

MediaRuntime::~MediaRuntime() {
    gst_deinit();
}

void ensureMediaRuntime() {
    gst_init(nullptr, nullptr);
}

double volumeToGain(std::int32_t volume) {
    if (volume <= -10000) return 0.0;
    return std::pow(10.0, double(volume) / 2000.0);
}

}  // namespace tessaroy
