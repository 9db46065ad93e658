#pragma once

#include <gst/gst.h>

#include <functional>
#include <mutex>
#include <optional>

namespace tessaroy {

// Holds back, at one sink's pad, what decodes before a seek's target: decoding has to begin at a
// key picture before the target, and the sink is to start at the target's own picture or sound.
// The stamps are the buffers' own time stamps.
class SeekGate {
  public:
    // Takes the last picture held back when the stream ends before the target, so that a seek
    // to the very end still shows the last picture.
    using EndPicture = std::function<void(GstSample* sample)>;

    static constexpr GstClockTime kPictureTime = 40 * GST_MSECOND;  // a picture with no duration
    // Two decodings of one picture may stamp it this far apart.
    static constexpr gint64 kHalfPicture = 20 * GST_MSECOND;

    SeekGate() = default;
    ~SeekGate();
    SeekGate(const SeekGate&) = delete;
    SeekGate& operator=(const SeekGate&) = delete;

    // Watches the sink pad of `sink`; `onEnd` only for a picture sink.
    void attach(GstElement* sink, EndPicture onEnd);
    // Holds back all that ends at or before `stamp` until something after it arrives. Closed
    // while no data flows (the graph is at READY), so that what it sees next is the new place's.
    void close(gint64 stamp);
    // As close, but from the next flush on: until then what flows still belongs to the old place.
    void closeAtFlush(gint64 stamp);
    // Also while data flows: a graph that did not preroll in time may still be prerolling.
    void open();
    // The stamp of the first buffer decoded since `close`, or -1.
    gint64 firstSeen() const;
    // The running time of the first buffer let through since `close`, or -1.
    gint64 passedRunning() const;
    // Whether a buffer has been let through since `close`, and the first decoded since then was
    // not after the stamp closed at: the place the try started at was early enough, and what
    // was let through is the target's own.
    bool passedOnTime() const;
    // Where the last buffer let through since `close` ends, as a stamp; -1 before one.
    gint64 lastEnd() const;
    // The stamp that plays at running time 0 of the current segment.
    gint64 segmentStart() const;

  private:
    static GstPadProbeReturn onProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    GstPadProbeReturn onBuffer(GstPad* pad, GstPadProbeInfo* info, GstBuffer* buffer);
    GstBuffer* trimSound(GstPad* pad, GstBuffer* buffer, gint64 target);
    GstPadProbeReturn onEvent(GstPad* pad, GstEvent* event);
    GstClockTime lengthOf(GstBuffer* buffer) const;
    GstSample* takeEndPicture(GstPad* pad);
    void dropHeld();
    void shut(gint64 stamp);

    // Set by attach, before any data flows, and left alone after.
    GstPad* pad_ = nullptr;
    gulong probe_ = 0;
    EndPicture onEnd_;
    // The sink's streaming thread and the graph's control thread both reach these.
    mutable std::mutex mutex_;
    gint64 target_ = -1;
    gint64 closedAt_ = -1;
    gint64 lastEnd_ = -1;
    std::optional<gint64> atFlush_;  // where to close at the next flush
    bool flushed_ = false;           // closed at a flush
    gint64 firstSeen_ = -1;
    gint64 passedRunning_ = -1;
    gint64 segmentStart_ = 0;
    GstSegment segment_{};
    GstBuffer* held_ = nullptr;
};

}  // namespace tessaroy
