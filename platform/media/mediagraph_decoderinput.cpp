/*
 * Probes on the sink pads of a bin's video decoders pass MPEG-1/2 buffers to SeekPictures, whose
 * verdict drops a picture, restamps it or leaves it alone. A new place takes effect at once or is
 * parked in afterFlush_ until a flush-stop reaches a probe. Control and streaming threads share
 * this state under mutex_. watchDecoders has to come before the decoders are added, since it hears
 * only of later additions.
 */
#include "platform/media/mediagraph_decoderinput.h"

#include <gst/video/video.h>

#include "platform/media/streamhandover.h"

namespace tessaroy {

namespace {

// MPEG-4 video has start codes of the same form that mean something else.
bool carriesMpeg12Video(GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) return false;
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    gint version = 0;
    // The name alone is not enough: "video/mpeg" with mpegversion 4 gives false here, and
    // onPicture then ends the try.
    const bool mpeg12 = s && gst_structure_has_name(s, "video/mpeg") &&
                        gst_structure_get_int(s, "mpegversion", &version) &&
                        (version == 1 || version == 2);
    gst_caps_unref(caps);
    return mpeg12;
}

PictureHeaders headersOf(GstBuffer* buffer) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return {};
    const PictureHeaders headers = readPictureHeaders(map.data, map.size);
    gst_buffer_unmap(buffer, &map);
    return headers;
}

}  // namespace

void DecoderInput::watchDecoders(GstElement* bin) {
    g_signal_connect(bin, "deep-element-added", G_CALLBACK(&DecoderInput::onElementAdded), this);
}

void DecoderInput::place(std::optional<gint64> keyStamp, gint64 target) {
    const std::lock_guard lock(mutex_);
    // A place still waiting for a flush is dropped, or the next flush-stop would replace this
    // newer one.
    afterFlush_.reset();
    pictures_.start(keyStamp, target);
}

void DecoderInput::placeAfterFlush(std::optional<gint64> keyStamp, gint64 target) {
    const std::lock_guard lock(mutex_);
    afterFlush_ = Place{keyStamp, target};
}

void DecoderInput::stop() {
    const std::lock_guard lock(mutex_);
    afterFlush_.reset();
    pictures_.stop();
}

void DecoderInput::onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer self) {
    if (!GST_IS_VIDEO_DECODER(element)) return;
    if (GstPad* pad = gst_element_get_static_pad(element, "sink")) {
        // Flush events reach a probe only when their own flag is asked for.
        gst_pad_add_probe(
            pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
            &DecoderInput::onProbe, self, nullptr);
        gst_object_unref(pad);
    }
}

GstPadProbeReturn DecoderInput::onProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self) {
    auto* input = static_cast<DecoderInput*>(self);
    const StreamHandOver handOver(info->data);
    if (GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        event && GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
        // Flush-stop is the border: buffers behind it belong to the parked place. With none
        // parked, the current try goes on unchanged.
        const std::lock_guard lock(input->mutex_);
        if (input->afterFlush_) {
            input->pictures_.start(input->afterFlush_->keyStamp, input->afterFlush_->target);
            input->afterFlush_.reset();
        }
        return GST_PAD_PROBE_OK;
    }
    if (!(info->type & GST_PAD_PROBE_TYPE_BUFFER) || !GST_PAD_PROBE_INFO_BUFFER(info)) {
        return GST_PAD_PROBE_OK;
    }
    return input->onPicture(pad, info);
}

// Until the flush that a new place waits for, what comes belongs to the old place.
GstPadProbeReturn DecoderInput::onPicture(GstPad* pad, GstPadProbeInfo* info) {
    const std::lock_guard lock(mutex_);
    if (!pictures_.active() || afterFlush_) return GST_PAD_PROBE_OK;
    if (!carriesMpeg12Video(pad)) {
        pictures_.stop();
        return GST_PAD_PROBE_OK;
    }
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const SeekPictures::Verdict verdict = pictures_.picture(
        headersOf(buffer),
        GST_CLOCK_TIME_IS_VALID(pts) ? std::optional<std::int64_t>(gint64(pts)) : std::nullopt);
    if (verdict.drop) return GST_PAD_PROBE_DROP;
    // A negative stamp must not reach the unsigned clock time: -1 would become
    // GST_CLOCK_TIME_NONE.
    if (verdict.stamp && *verdict.stamp >= 0) {
        // This may return a copy and give up the old reference, so the probe info has to be
        // pointed at the result.
        buffer = gst_buffer_make_writable(buffer);
        GST_BUFFER_PTS(buffer) = GstClockTime(*verdict.stamp);
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
    }
    return GST_PAD_PROBE_OK;
}

}  // namespace tessaroy
