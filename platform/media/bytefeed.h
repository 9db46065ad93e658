#pragma once

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstdint>
#include <memory>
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
    explicit ByteFeed(std::shared_ptr<const ByteSource> source) : source_(std::move(source)) {}

    // The next bytes handed over start at `offset`.
    void restart(std::int64_t offset) { next_ = offset; }
    // No buffer handed over spans any of these offsets (ascending), so that a buffer's offset
    // tells which clip of a joined file it belongs to.
    void splitAt(std::vector<std::int64_t> offsets) { splits_ = std::move(offsets); }
    // Makes this feed the source's supplier of bytes; it must outlive the source's streaming.
    void attach(GstElement* source);

  private:
    static void onNeedData(GstAppSrc* source, guint, gpointer self);
    void feed(GstAppSrc* source);
    gsize chunkAt(std::int64_t offset) const;

    std::shared_ptr<const ByteSource> source_;  // read on the source's streaming thread
    std::vector<std::int64_t> splits_;
    std::int64_t next_ = 0;  // read only on the source's streaming thread while it runs
};

}  // namespace tessaroy
