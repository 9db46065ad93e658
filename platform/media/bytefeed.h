#pragma once

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/mpeg/clipindex.h"

namespace tessaroy {

// Hands the bytes of a clip from a chosen offset to an application source, so that a joined
// program stream can start playing at any of its clips. The bytes are those that the clip's
// index counts (a video CD track's stream without its sectors' headers), so that the index's
// offsets mean the same here.
class ByteFeed {
  public:
    // Runs while no data flows between the flush of a jump and the first bytes after it.
    using WhileStill = std::function<void()>;

    explicit ByteFeed(std::shared_ptr<const ByteSource> source) : source_(std::move(source)) {}

    // Only while no data flows: the next bytes handed over start at `offset`.
    void restart(std::int64_t offset) { next_ = offset; }
    // While the graph is paused: flushes what the graph holds and goes on from `offset`,
    // keeping the demultiplexer and the decoders, and runs `whileStill` once nothing from the
    // old place flows any more and nothing from the new one yet. False when the source would
    // not start anew; nothing has been flushed then.
    bool jump(std::int64_t offset, WhileStill whileStill);
    // Only while no data flows: no buffer handed over spans any of these offsets (ascending), so
    // that a buffer's offset tells which clip of a joined file it belongs to.
    void splitAt(std::vector<std::int64_t> offsets);
    // While data flows: the splits of a fuller index of the same file, taken on before the next
    // bytes are handed over.
    void splitLaterAt(std::vector<std::int64_t> offsets);
    // Makes this feed the source's supplier of bytes; it must outlive the source's streaming.
    void attach(GstElement* source);

  private:
    static void onNeedData(GstAppSrc* source, guint, gpointer self);
    static gboolean onSeekData(GstAppSrc* source, guint64 offset, gpointer self);
    void feed(GstAppSrc* source);
    gsize chunkAt(std::int64_t offset) const;

    std::shared_ptr<const ByteSource> source_;  // read on the source's streaming thread
    // Set while no data flows, else taken over from laterSplits_ by the streaming thread.
    std::vector<std::int64_t> splits_;
    std::mutex laterMutex_;
    std::optional<std::vector<std::int64_t>> laterSplits_;  // guarded by laterMutex_
    // Read and moved on by the source's streaming thread while it runs; set by the control
    // thread only while it is not running, or holds the source's stream lock in a jump.
    std::int64_t next_ = 0;
    struct Unref {
        void operator()(GstElement* element) const { gst_object_unref(element); }
    };
    std::unique_ptr<GstElement, Unref> element_;  // the source fed
    // Set by the control thread for the length of a jump, which the source answers on that
    // same thread: the source's own start asks for its first bytes too, and those are where
    // restart() said.
    std::optional<std::int64_t> jumpTo_;
    WhileStill whileStill_;
};

}  // namespace tessaroy
