/*
 * Lends a stamp to one MPEG-1/2 key picture on its way into a video decoder. The control side
 * leaves the stamp in first_, or in atFlush_ until a flush moves it on; a probe on the decoder's
 * input searches the buffers for a key picture's header and spends the stamp on the first match.
 */
#include "platform/media/mediagraph_keystamp.h"

#include <gst/video/video.h>

#include <utility>

#include "platform/media/streamhandover.h"

namespace tessaroy {

namespace {

constexpr int kKeyPicture = 1;

// MPEG-4 video has start codes of the same form that mean something else.
bool carriesMpeg12Video(GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) return false;
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    gint version = 0;
    const bool mpeg12 = s && gst_structure_has_name(s, "video/mpeg") &&
                        gst_structure_get_int(s, "mpegversion", &version) &&
                        (version == 1 || version == 2);
    gst_caps_unref(caps);
    return mpeg12;
}

bool isKeyPicture(GstBuffer* buffer) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return false;
    const bool key = pictureCodingType(map.data, map.size) == kKeyPicture;
    gst_buffer_unmap(buffer, &map);
    return key;
}

}  // namespace

// A picture header is its start code, ten bits of temporal reference, then three of coding type.
int pictureCodingType(const guint8* bytes, gsize size) {
    for (gsize i = 0; i + 5 < size; ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0) {
            // This byte holds the last two bits of the temporal reference, then the coding type:
            // 0x48 is 01 001 000, so the shift gives 9 and the mask leaves 1, a key picture.
            return (bytes[i + 5] >> 3) & 7;
        }
    }
    return 0;
}

void KeyPictureStamp::watchDecoders(GstElement* bin) {
    g_signal_connect(bin, "deep-element-added", G_CALLBACK(&KeyPictureStamp::onElementAdded), this);
}

void KeyPictureStamp::stampFirst(std::optional<gint64> stamp) {
    const std::lock_guard lock(mutex_);
    first_ = stamp;
    atFlush_.reset();
    flushPending_ = false;
}

void KeyPictureStamp::stampFirstAfterFlush(std::optional<gint64> stamp) {
    const std::lock_guard lock(mutex_);
    atFlush_ = stamp;
    // Kept apart from atFlush_ because an empty stamp is a request too: the flush then clears
    // first_. Until it comes, first_ is not used.
    flushPending_ = true;
}

void KeyPictureStamp::onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer self) {
    if (!GST_IS_VIDEO_DECODER(element)) return;
    if (GstPad* pad = gst_element_get_static_pad(element, "sink")) {
        gst_pad_add_probe(
            pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
            &KeyPictureStamp::onProbe, self, nullptr);
        gst_object_unref(pad);
    }
}

GstPadProbeReturn KeyPictureStamp::onProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self) {
    auto* stamp = static_cast<KeyPictureStamp*>(self);
    const StreamHandOver handOver(info->data);
    if (GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        event && GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
        const std::lock_guard lock(stamp->mutex_);
        if (std::exchange(stamp->flushPending_, false)) {
            stamp->first_ = std::exchange(stamp->atFlush_, std::nullopt);
        }
        return GST_PAD_PROBE_OK;
    }
    if (!(info->type & GST_PAD_PROBE_TYPE_BUFFER) || !GST_PAD_PROBE_INFO_BUFFER(info)) {
        return GST_PAD_PROBE_OK;
    }
    {
        // The lock is not held while the buffer is searched, so first_ is read again below and may
        // be gone by then.
        const std::lock_guard lock(stamp->mutex_);
        if (!stamp->first_ || stamp->flushPending_) return GST_PAD_PROBE_OK;
    }
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const bool mpeg12 = carriesMpeg12Video(pad);
    if (mpeg12 && !isKeyPicture(buffer)) return GST_PAD_PROBE_OK;
    std::optional<gint64> first;
    {
        const std::lock_guard lock(stamp->mutex_);
        // Spent even if this picture has its own stamp or the video is not MPEG-1/2, so that no
        // later picture gets it.
        first = std::exchange(stamp->first_, std::nullopt);
    }
    if (!mpeg12 || !first || GST_CLOCK_TIME_IS_VALID(GST_BUFFER_PTS(buffer))) {
        return GST_PAD_PROBE_OK;
    }
    // Making the buffer writable may replace it with a copy and gives up the old reference, so the
    // probe has to be handed the new pointer.
    buffer = gst_buffer_make_writable(buffer);
    GST_BUFFER_PTS(buffer) = GstClockTime(*first);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

}  // namespace tessaroy
