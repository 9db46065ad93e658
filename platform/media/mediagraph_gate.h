#pragma once

#include <gst/gst.h>

#include <atomic>
#include <functional>

namespace tessaroy {

// Holds back, at one sink's pad, what decodes before a seek's target: decoding has to begin at a
// key picture before the target, and the sink is to start at the target's own picture or sound.
// The stamps are the buffers' own time stamps.
class SeekGate {
  public:
    // Takes the last picture held back when the stream ends before the target, so that a seek
    // to the very end still shows the last picture.
    using EndPicture = std::function<void(GstSample* sample)>;

    SeekGate() = default;
    ~SeekGate();
    SeekGate(const SeekGate&) = delete;
    SeekGate& operator=(const SeekGate&) = delete;

    // Watches the sink pad of `sink`; `onEnd` only for a picture sink.
    void attach(GstElement* sink, EndPicture onEnd);
    // Only while no data flows (the graph is at READY or flushing): holds back all that ends at or
    // before `stamp` until something after it arrives.
    void close(gint64 stamp);
    void open();
    // The stamp of the first buffer decoded since `close`, or -1.
    gint64 firstSeen() const { return firstSeen_; }
    // The running time of the first buffer let through since `close`, or -1.
    gint64 passedRunning() const { return passedRunning_; }
    // The stamp that plays at running time 0 of the current segment.
    gint64 segmentStart() const { return segmentStart_; }

  private:
    static GstPadProbeReturn onProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    GstPadProbeReturn onBuffer(GstPad* pad, GstBuffer* buffer);
    void onEvent(GstPad* pad, GstEvent* event);
    void dropHeld();

    GstPad* pad_ = nullptr;
    gulong probe_ = 0;
    EndPicture onEnd_;
    std::atomic<gint64> target_{-1};
    std::atomic<gint64> firstSeen_{-1};
    std::atomic<gint64> passedRunning_{-1};
    std::atomic<gint64> segmentStart_{0};
    // On the streaming thread only, or while no data flows.
    GstSegment segment_{};
    GstBuffer* held_ = nullptr;
};

}  // namespace tessaroy
