#include "platform/media/mediagraph_retime.h"

#include "platform/media/streamhandover.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace tessaroy {

namespace {

// The clip that holds the byte at `offset`.
int clipHolding(const ClipIndex& index, std::int64_t offset) {
    const auto& clips = index.segments();
    const auto after = std::upper_bound(
        clips.begin(), clips.end(), offset,
        [](std::int64_t at, const ClipIndex::Segment& clip) { return at < clip.offset; });
    return int(std::max<std::ptrdiff_t>(after - clips.begin() - 1, 0));
}

GstClockTime moved(GstClockTime stamp, std::int64_t shift) {
    if (!GST_CLOCK_TIME_IS_VALID(stamp)) return stamp;
    return GstClockTime(std::max<std::int64_t>(std::int64_t(stamp) + shift, 0));
}

// The PID of the stream that a transport stream demultiplexer's pad carries: its name ends in
// it, in hexadecimal (`video_1_0100`).
std::optional<int> pidOf(GstPad* pad) {
    gchar* name = gst_pad_get_name(pad);
    const char* last = name ? std::strrchr(name, '_') : nullptr;
    char* end = nullptr;
    const long pid = last ? std::strtol(last + 1, &end, 16) : -1;
    const bool whole = last && end != last + 1 && *end == '\0';
    g_free(name);
    return whole && pid >= 0 ? std::optional<int>(int(pid)) : std::nullopt;
}

}  // namespace

void JoinRetimer::restart(const ClipIndex& index, std::int64_t offset, std::int64_t base) {
    handedOver_ = nullptr;
    index_ = index.joined() || index.transportStream() ? &index : nullptr;
    audio_ = index.audio();
    firstStamps_ = index.firstStampsAfter(offset);
    placed_ = firstStamps_.empty();
    base_ = base;
    const int clip = index_ ? clipHolding(index, offset) : -1;
    clip_ = clip;
    shifted_ = clip;
    shift_ = 0;
    handed_ = offset;
}

void JoinRetimer::watchSource(GstElement* source) {
    GstPad* pad = gst_element_get_static_pad(source, "src");
    if (!pad) return;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &JoinRetimer::onBytes, this, nullptr);
    gst_object_unref(pad);
}

void JoinRetimer::watchDemultiplexers(GstElement* bin) {
    g_signal_connect(bin, "deep-element-added", G_CALLBACK(&JoinRetimer::onElementAdded), this);
}

// In MPEG audio the parser stamps the frames (a demultiplexer there only takes tags off).
void JoinRetimer::onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer self) {
    GstElementFactory* factory = gst_element_get_factory(element);
    const char* klass =
        factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    if (!klass) return;
    if (!static_cast<JoinRetimer*>(self)->audio_) {
        if (std::strstr(klass, "Demuxer")) {
            g_signal_connect(element, "pad-added", G_CALLBACK(&JoinRetimer::onPadAdded), self);
        }
    } else if (std::strstr(klass, "Parser/Audio")) {
        if (GstPad* pad = gst_element_get_static_pad(element, "src")) {
            onPadAdded(element, pad, self);
            gst_object_unref(pad);
        }
    }
}

void JoinRetimer::onPadAdded(GstElement*, GstPad* pad, gpointer self) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &JoinRetimer::onStamped, self, nullptr);
}

GstPadProbeReturn JoinRetimer::onBytes(GstPad*, GstPadProbeInfo* info, gpointer self) {
    const StreamHandOver handOver(info->data);
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
        const guint64 offset = GST_BUFFER_OFFSET(buffer);
        if (offset != GST_BUFFER_OFFSET_NONE) {
            static_cast<JoinRetimer*>(self)->enter(gint64(offset),
                                                   gint64(gst_buffer_get_size(buffer)));
        }
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn JoinRetimer::onStamped(GstPad* pad, GstPadProbeInfo* info, gpointer self) {
    const StreamHandOver handOver(info->data);
    static_cast<JoinRetimer*>(self)->retime(pad, info);
    return GST_PAD_PROBE_OK;
}

// The source and the demultiplexer share one streaming thread, so everything the demultiplexer
// puts out after these bytes comes from them.
void JoinRetimer::enter(std::int64_t offset, std::int64_t size) {
    if (const ClipIndex* whole = handedOver_.exchange(nullptr)) takeOver(*whole, offset);
    handed_ = std::max(handed_, offset + size);
    if (!index_) return;
    const int clip = clipHolding(*index_, offset);
    if (clip != clip_.exchange(clip)) crossed_ = true;
}

// The source may have handed over the start of a clip that the first index did not hold (a tag
// before its sound, or a clip that the head cut off); the stamps are still right as long as
// none of that clip's sound has gone. Where the first index held one clip alone, nothing has
// been shifted, and its clip is the whole index's first.
void JoinRetimer::takeOver(const ClipIndex& whole, std::int64_t offset) {
    if (!whole.joined()) return;
    const int clip = index_ ? clip_.load() : 0;
    const int entering = clipHolding(whole, offset);
    const auto& clips = whole.segments();
    const bool silentSoFar =
        entering == clip + 1 && (clips[std::size_t(entering)].packs.empty() ||
                                 handed_ <= clips[std::size_t(entering)].packs.front().offset);
    if (entering != clip && !silentSoFar) return;
    index_ = &whole;
    clip_ = clip;
    shifted_ = std::max(shifted_.load(), 0);
}

// The demultiplexer's pads all push on the one streaming thread, so the first stamp of any of
// them is the first one it puts out.
void JoinRetimer::placeFirst(GstPad* pad, GstClockTime stamp) {
    const std::optional<int> pid = pidOf(pad);
    const auto first = pid ? firstStamps_.find(*pid) : firstStamps_.end();
    if (first == firstStamps_.end()) return;
    const ClipIndex::Segment& clip = index_->segments()[std::size_t(shifted_.load())];
    shift_ = clip.startTime + first->second - clip.firstStamp - base_ - std::int64_t(stamp);
    placed_ = true;
}

void JoinRetimer::retime(GstPad* pad, GstPadProbeInfo* info) {
    const int clip = clip_;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!index_ || !buffer) return;
    if (!placed_ && clip == shifted_ && GST_CLOCK_TIME_IS_VALID(GST_BUFFER_PTS(buffer))) {
        placeFirst(pad, GST_BUFFER_PTS(buffer));
    }
    if (clip != shifted_) {
        if (!GST_CLOCK_TIME_IS_VALID(GST_BUFFER_PTS(buffer))) return;
        if (!endsShiftedClip(GST_BUFFER_PTS(buffer))) {
            const ClipIndex::Segment& entered = index_->segments()[std::size_t(clip)];
            const std::int64_t start = entered.startTime - entered.lead;
            shift_ = start - base_ - std::int64_t(GST_BUFFER_PTS(buffer));
            shifted_ = clip;
        }
    }
    const std::int64_t shift = shift_;
    if (shift == 0) return;
    buffer = gst_buffer_make_writable(buffer);
    GST_BUFFER_PTS(buffer) = moved(GST_BUFFER_PTS(buffer), shift);
    GST_BUFFER_DTS(buffer) = moved(GST_BUFFER_DTS(buffer), shift);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
}

// A transport stream demultiplexer holds a clip's last picture back until the next clip's first
// one arrives, so it comes out once the next clip's bytes are read; its stamp still falls inside
// the clip that it ends.
bool JoinRetimer::endsShiftedClip(GstClockTime stamp) const {
    const ClipIndex::Segment& shifted = index_->segments()[std::size_t(shifted_.load())];
    return std::int64_t(stamp) + shift_ < shifted.startTime + shifted.length - base_;
}

}  // namespace tessaroy
