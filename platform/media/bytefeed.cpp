#include "platform/media/bytefeed.h"

#include <algorithm>

namespace tessaroy {

void ByteFeed::attach(GstElement* source) {
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = &ByteFeed::onNeedData;
    g_object_set(source, "stream-type", GST_APP_STREAM_TYPE_STREAM, "format", GST_FORMAT_BYTES,
                 nullptr);
    gst_app_src_set_callbacks(GST_APP_SRC(source), &callbacks, this, nullptr);
}

void ByteFeed::onNeedData(GstAppSrc* source, guint, gpointer self) {
    static_cast<ByteFeed*>(self)->feed(source);
}

gsize ByteFeed::chunkAt(std::int64_t offset) const {
    constexpr std::int64_t kChunk = 64 * 1024;
    const auto split = std::upper_bound(splits_.begin(), splits_.end(), offset);
    return gsize(split == splits_.end() ? kChunk : std::min(kChunk, *split - offset));
}

void ByteFeed::feed(GstAppSrc* source) {
    const auto bytes = source_->read(next_, std::int64_t(chunkAt(next_)));
    if (bytes.empty()) {
        gst_app_src_end_of_stream(source);
        return;
    }
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes.size(), nullptr);
    gst_buffer_fill(buffer, 0, bytes.data(), bytes.size());
    GST_BUFFER_OFFSET(buffer) = guint64(next_);
    next_ += std::int64_t(bytes.size());
    gst_app_src_push_buffer(source, buffer);
}

}  // namespace tessaroy
