#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <map>

#include "platform/mpeg/clipindex.h"

namespace tessaroy {

// Gives the clips of a joined program or transport stream, or of joined MPEG audio, one unbroken
// time line as they play one after the other, and puts a transport stream's stamps where the feed's
// base expects them. Where a clip begins, the demultiplexer carries its time stamps on from the
// clock references rather than from the pictures, which leaves a gap of about the multiplexer's
// preload between the last picture of one clip and the first of the next. The index knows where
// each clip begins on the file's time line, so the first stamp that the demultiplexer puts out for
// a clip is moved there, and every later one of that clip, of every stream, by as much. A transport
// stream demultiplexer started in the middle of a file counts its stamps from the first clock
// reference it reads, unless some stream's first unit is due before that clock: then from a time
// earlier by as much, which depends on where the feed began. Its first stamp is compared with the
// stamp that the file holds there, and all it puts out moved by the difference.
class JoinRetimer {
  public:
    JoinRetimer() = default;
    JoinRetimer(const JoinRetimer&) = delete;
    JoinRetimer& operator=(const JoinRetimer&) = delete;

    // Only while no data flows: the feed starts anew at `offset`, and a stamp plus `base` is its
    // file time for as long as the clip there plays.
    void restart(const ClipIndex& index, std::int64_t offset, std::int64_t base);
    // While data flows: the whole file's index, whose first clips are those of the index that
    // the feed last started by, and which stays as it is until the next restart. It is taken on
    // with the next bytes the source hands over, unless sound of a clip that the first index
    // did not hold has been handed over already: its stamps have gone on from the clip before,
    // and only a restart places them anew.
    void handOver(const ClipIndex& whole) { handedOver_ = &whole; }
    // Whether the demultiplexer has read into another clip than the one the feed last started
    // at, since forgetCrossings.
    bool crossed() const { return crossed_; }
    // Only while no data flows, with a demultiplexer built anew.
    void forgetCrossings() { crossed_ = false; }
    // Watches the bytes that the feed's source hands on; their offsets tell which clip plays.
    void watchSource(GstElement* source);
    // Watches the output pads of every demultiplexer that `bin` comes to hold.
    void watchDemultiplexers(GstElement* bin);

  private:
    static void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer self);
    static void onPadAdded(GstElement*, GstPad* pad, gpointer self);
    static GstPadProbeReturn onBytes(GstPad*, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn onStamped(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    void enter(std::int64_t offset, std::int64_t size);
    void retime(GstPad* pad, GstPadProbeInfo* info);
    void placeFirst(GstPad* pad, GstClockTime stamp);
    bool endsShiftedClip(GstClockTime stamp) const;

    void takeOver(const ClipIndex& whole, std::int64_t offset);

    // Set while no data flows, or by the streaming thread as it takes over a handed-over index.
    const ClipIndex* index_ = nullptr;
    std::atomic<const ClipIndex*> handedOver_{nullptr};
    // The end of the bytes handed over: set while no data flows, then moved on by the streaming
    // thread.
    std::int64_t handed_ = 0;
    std::atomic<bool> audio_{false};  // MPEG audio, whose parser stamps it
    std::int64_t base_ = 0;
    // Set while no data flows: the file's stamp of each stream's first unit after the place
    // where the feed began, by PID (transport streams only); then read on the streaming thread,
    // until the first stamp has been placed.
    std::map<int, std::int64_t> firstStamps_;
    bool placed_ = true;
    std::atomic<int> clip_{-1};  // the clip whose bytes the demultiplexer reads now
    std::atomic<bool> crossed_{false};
    std::atomic<int> shifted_{-1};  // the clip that shift_ is for
    std::atomic<std::int64_t> shift_{0};
};

}  // namespace tessaroy
