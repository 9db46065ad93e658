#include "platform/media/bytefeed.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace tessaroy {

ByteFeed::ByteFeed(const std::string& path) {
    file_.open(path, O_RDONLY);
}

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
    const gsize chunk = chunkAt(next_);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, chunk, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    const ssize_t n = file_.isOpen() ? ::pread(file_.fd(), map.data, chunk, off_t(next_)) : -1;
    gst_buffer_unmap(buffer, &map);
    if (n <= 0) {
        gst_buffer_unref(buffer);
        gst_app_src_end_of_stream(source);
        return;
    }
    gst_buffer_set_size(buffer, gssize(n));
    GST_BUFFER_OFFSET(buffer) = guint64(next_);
    next_ += n;
    gst_app_src_push_buffer(source, buffer);
}

}  // namespace tessaroy
