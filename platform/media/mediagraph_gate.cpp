/*
 * Sits as a probe on one sink's pad and decides, buffer by buffer, what the sink gets to see after
 * a seek. Closing puts a stamp in target_, and stamped buffers that end by it are dropped; the
 * first to reach past it sets target_ back to -1, which means open. Events update the segment used
 * for running times, carry out a closing that waits for a flush, or hand over the held picture at
 * the end of the stream. Control calls and the probe meet under mutex_.
 */
#include "platform/media/mediagraph_gate.h"

#include "platform/media/streamhandover.h"

#include <gst/audio/audio.h>

#include <algorithm>
#include <utility>

namespace tessaroy {

SeekGate::~SeekGate() {
    if (pad_) {
        gst_pad_remove_probe(pad_, probe_);
        gst_object_unref(pad_);
    }
    dropHeld();
}

void SeekGate::attach(GstElement* sink, EndPicture onEnd) {
    pad_ = gst_element_get_static_pad(sink, "sink");
    if (!pad_) return;
    onEnd_ = std::move(onEnd);
    gst_segment_init(&segment_, GST_FORMAT_TIME);
    // Flush events are not part of the downstream event mask, so without their own bit
    // closeAtFlush would never take effect.
    probe_ = gst_pad_add_probe(
        pad_,
        GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                        GST_PAD_PROBE_TYPE_EVENT_FLUSH),
        &SeekGate::onProbe, this, nullptr);
}

void SeekGate::close(gint64 stamp) {
    const std::lock_guard lock(mutex_);
    atFlush_.reset();
    flushed_ = false;
    shut(stamp);
}

void SeekGate::closeAtFlush(gint64 stamp) {
    const std::lock_guard lock(mutex_);
    atFlush_ = stamp;
}

// With mutex_ held.
void SeekGate::shut(gint64 stamp) {
    dropHeld();
    firstSeen_ = -1;
    passedRunning_ = -1;
    target_ = stamp;
    // Kept for passedOnTime, since target_ is wiped as soon as a buffer passes.
    closedAt_ = stamp;
    lastEnd_ = -1;
}

void SeekGate::open() {
    const std::lock_guard lock(mutex_);
    // A closing that still waits for its flush is called off too, or that flush would shut the
    // gate again.
    atFlush_.reset();
    target_ = -1;
    dropHeld();
}

gint64 SeekGate::firstSeen() const {
    const std::lock_guard lock(mutex_);
    return firstSeen_;
}

gint64 SeekGate::passedRunning() const {
    const std::lock_guard lock(mutex_);
    return passedRunning_;
}

bool SeekGate::passedOnTime() const {
    const std::lock_guard lock(mutex_);
    // Closed at 1000 ms, a first buffer at 1015 ms still counts as on time, one at 1025 ms does
    // not.
    return passedRunning_ >= 0 && firstSeen_ >= 0 && firstSeen_ <= closedAt_ + kHalfPicture;
}

gint64 SeekGate::lastEnd() const {
    const std::lock_guard lock(mutex_);
    return lastEnd_;
}

gint64 SeekGate::segmentStart() const {
    const std::lock_guard lock(mutex_);
    return segmentStart_;
}

void SeekGate::dropHeld() {
    if (held_) gst_buffer_unref(held_);
    held_ = nullptr;
}

GstPadProbeReturn SeekGate::onProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self) {
    auto* gate = static_cast<SeekGate*>(self);
    const StreamHandOver handOver(info->data);
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        buffer && (info->type & GST_PAD_PROBE_TYPE_BUFFER)) {
        return gate->onBuffer(pad, info, buffer);
    }
    if (GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info)) return gate->onEvent(pad, event);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn SeekGate::onBuffer(GstPad* pad, GstPadProbeInfo* info, GstBuffer* buffer) {
    const std::lock_guard lock(mutex_);
    const gint64 target = target_;
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (target < 0 && GST_CLOCK_TIME_IS_VALID(pts)) lastEnd_ = gint64(pts + lengthOf(buffer));
    // A buffer without a stamp cannot be compared with the target: it passes and leaves the gate
    // closed.
    if (target < 0 || !GST_CLOCK_TIME_IS_VALID(pts)) return GST_PAD_PROBE_OK;
    if (firstSeen_ < 0) firstSeen_ = gint64(pts);
    const GstClockTime length = lengthOf(buffer);
    // With the target at 1000 ms, a picture at 960 ms lasting 40 ms ends at 1000 and is dropped;
    // one at 980 ms ends at 1020 and opens the gate.
    if (gint64(pts + length) <= target) {
        if (onEnd_) {
            dropHeld();
            // Dropping gives up the pad's reference, so the held picture needs its own.
            held_ = gst_buffer_ref(buffer);
        }
        return GST_PAD_PROBE_DROP;
    }
    target_ = -1;
    lastEnd_ = gint64(pts + length);
    dropHeld();
    const gint64 start = std::max(gint64(pts), target);
    // A stamp outside the segment gives GST_CLOCK_TIME_NONE, which reads as -1 here, the same as
    // nothing passed.
    passedRunning_ = gint64(gst_segment_to_running_time(&segment_, GST_FORMAT_TIME, start));
    if (onEnd_ || gint64(pts) >= target) return GST_PAD_PROBE_OK;
    GstBuffer* trimmed = trimSound(pad, buffer, target);
    if (!trimmed) return GST_PAD_PROBE_DROP;
    // trimSound returns a reference of its own even for an uncut buffer, so the probe's old one is
    // released and the new one takes its place.
    gst_buffer_unref(buffer);
    info->data = trimmed;
    return GST_PAD_PROBE_OK;
}

// Sound that begins before the target would play what lies before it: after a seek, up to an
// audio frame; at the start of MPEG audio, the encoder's delay. The first buffer is cut at the
// target. With mutex_ held.
GstBuffer* SeekGate::trimSound(GstPad* pad, GstBuffer* buffer, gint64 target) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    GstAudioInfo audio;
    const bool known = caps && gst_audio_info_from_caps(&audio, caps);
    if (caps) gst_caps_unref(caps);
    if (!known) return gst_buffer_ref(buffer);
    GstSegment from;
    gst_segment_init(&from, GST_FORMAT_TIME);
    from.start = GstClockTime(target);
    // The clip takes over the reference it is given, hence the extra one. At 48000 Hz, a buffer
    // that begins 10 ms before the target loses its first 480 frames.
    return gst_audio_buffer_clip(gst_buffer_ref(buffer), &from, audio.rate, audio.bpf);
}

// With mutex_ held.
GstClockTime SeekGate::lengthOf(GstBuffer* buffer) const {
    const GstClockTime length = GST_BUFFER_DURATION(buffer);
    if (GST_CLOCK_TIME_IS_VALID(length)) return length;
    return onEnd_ ? kPictureTime : 0;
}

// The end picture is shown with the lock released: showing it converts its pixels. A
// demultiplexer that was flushed rather than built anew still counts its gaps from the old
// place, and would let the sink preroll on a gap before the new place's first buffer: until
// something passes, a gate closed at a flush holds gaps back.
GstPadProbeReturn SeekGate::onEvent(GstPad* pad, GstEvent* event) {
    switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_SEGMENT: {
            const std::lock_guard lock(mutex_);
            gst_event_copy_segment(event, &segment_);
            // A start of 5 s with a base of 2 s gives 3 s.
            segmentStart_ = gint64(segment_.start) - gint64(segment_.base);
            break;
        }
        case GST_EVENT_FLUSH_STOP: {
            const std::lock_guard lock(mutex_);
            if (atFlush_) {
                shut(*std::exchange(atFlush_, std::nullopt));
                flushed_ = true;
            }
            break;
        }
        case GST_EVENT_GAP: {
            const std::lock_guard lock(mutex_);
            if (flushed_ && target_ >= 0) return GST_PAD_PROBE_DROP;
            break;
        }
        case GST_EVENT_EOS:
            // A sample comes back only when onEnd_ is set, so the call cannot meet an empty
            // function; the sample's reference goes with it.
            if (GstSample* sample = takeEndPicture(pad)) onEnd_(sample);
            break;
        default:
            break;
    }
    return GST_PAD_PROBE_OK;
}

GstSample* SeekGate::takeEndPicture(GstPad* pad) {
    const std::lock_guard lock(mutex_);
    GstSample* sample = nullptr;
    if (target_ >= 0 && held_ && onEnd_) {
        GstCaps* caps = gst_pad_get_current_caps(pad);
        sample = gst_sample_new(held_, caps, &segment_, nullptr);
        if (caps) gst_caps_unref(caps);
        passedRunning_ =
            gint64(gst_segment_to_running_time(&segment_, GST_FORMAT_TIME, GST_BUFFER_PTS(held_)));
    }
    target_ = -1;
    dropHeld();
    return sample;
}

}  // namespace tessaroy
