#pragma once

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstdint>
#include <string>

#include "platform/core/posixfile.h"

namespace tessaroy {

// Hands the bytes of a file from a chosen offset to an application source, so that a joined
// program stream can start playing at any of its clips.
class ByteFeed {
  public:
    explicit ByteFeed(const std::string& path);

    // The next bytes handed over start at `offset`.
    void restart(std::int64_t offset) { next_ = offset; }
    // Makes this feed the source's supplier of bytes; it must outlive the source's streaming.
    void attach(GstElement* source);

  private:
    static void onNeedData(GstAppSrc* source, guint, gpointer self);
    void feed(GstAppSrc* source);

    PosixFile file_;
    std::int64_t next_ = 0;  // read only on the source's streaming thread while it runs
};

}  // namespace tessaroy
