/*
 * Feeds an application source on demand: each request for data reads one chunk at next_, marks the
 * buffer with its offset and pushes it. A jump is a flushing seek during which onSeekData moves
 * next_, so attach must have come first. Chunks are cut short at the split offsets.
 */
#include "platform/media/bytefeed.h"

#include <algorithm>
#include <utility>

namespace tessaroy {

// Seekable, so that a jump is a flushing seek that the source takes to its streaming thread's
// standstill; every jump asks for byte 0 of a fresh segment, which the demultiplexers read as
// they read the start of a stream, while the bytes themselves come from the jump's offset.
void ByteFeed::attach(GstElement* source) {
    element_.reset(GST_ELEMENT(gst_object_ref(source)));
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = &ByteFeed::onNeedData;
    callbacks.seek_data = &ByteFeed::onSeekData;
    g_object_set(source, "stream-type", GST_APP_STREAM_TYPE_SEEKABLE, "format", GST_FORMAT_BYTES,
                 nullptr);
    gst_app_src_set_callbacks(GST_APP_SRC(source), &callbacks, this, nullptr);
}

bool ByteFeed::jump(std::int64_t offset, WhileStill whileStill) {
    if (!element_) return false;
    jumpTo_ = offset;
    whileStill_ = std::move(whileStill);
    // The seek calls onSeekData before it returns, and that clears jumpTo_; a value still there
    // means the source never asked.
    const bool jumped =
        gst_element_seek_simple(element_.get(), GST_FORMAT_BYTES, GST_SEEK_FLAG_FLUSH, 0);
    const bool answered = !jumpTo_;
    jumpTo_.reset();
    whileStill_ = nullptr;
    return jumped && answered;
}

void ByteFeed::onNeedData(GstAppSrc* source, guint, gpointer self) {
    static_cast<ByteFeed*>(self)->feed(source);
}

gboolean ByteFeed::onSeekData(GstAppSrc*, guint64, gpointer self) {
    auto* feed = static_cast<ByteFeed*>(self);
    if (feed->jumpTo_) {
        feed->next_ = *feed->jumpTo_;
        feed->jumpTo_.reset();
        if (feed->whileStill_) feed->whileStill_();
    }
    // With no jump pending, the request is accepted but next_ stays put.
    return TRUE;
}

gsize ByteFeed::chunkAt(std::int64_t offset) const {
    constexpr std::int64_t kChunk = 64 * 1024;
    // The first split strictly past the offset counts, so a chunk is never empty. With splits 0
    // and 100000, offset 65536 gives 34464 bytes, and offset 100000 a full 65536.
    const auto split = std::upper_bound(splits_.begin(), splits_.end(), offset);
    return gsize(split == splits_.end() ? kChunk : std::min(kChunk, *split - offset));
}

void ByteFeed::splitAt(std::vector<std::int64_t> offsets) {
    splits_ = std::move(offsets);
    // Splits still waiting from an earlier splitLaterAt would otherwise replace these at the next
    // feed.
    const std::lock_guard lock(laterMutex_);
    laterSplits_.reset();
}

void ByteFeed::splitLaterAt(std::vector<std::int64_t> offsets) {
    const std::lock_guard lock(laterMutex_);
    laterSplits_ = std::move(offsets);
}

void ByteFeed::feed(GstAppSrc* source) {
    {
        const std::lock_guard lock(laterMutex_);
        if (laterSplits_) splits_ = *std::exchange(laterSplits_, std::nullopt);
    }
    const auto bytes = source_->read(next_, std::int64_t(chunkAt(next_)));
    if (bytes.empty()) {
        gst_app_src_end_of_stream(source);
        return;
    }
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes.size(), nullptr);
    gst_buffer_fill(buffer, 0, bytes.data(), bytes.size());
    GST_BUFFER_OFFSET(buffer) = guint64(next_);
    // Moves on by what was read, which may be less than the chunk asked for.
    next_ += std::int64_t(bytes.size());
    // The push takes over the buffer, so it is not unreferenced here.
    gst_app_src_push_buffer(source, buffer);
}

}  // namespace tessaroy
