#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <mutex>
#include <optional>

namespace tessaroy {

// Gives the key picture that a try starts at its time, where the multiplexer left it without a
// stamp. A decoder started at such a picture has no earlier picture to count from: it would stamp
// it, and every unstamped picture after it, by a guess, and a seek would show the wrong picture.
// The index times such a key picture from its neighbours. Only the first key picture from the
// new place is stamped, and only if it came without a stamp: the pack that a try starts at may
// begin with the end of a picture before it, which the decoder passes over.
class KeyPictureStamp {
  public:
    KeyPictureStamp() = default;
    KeyPictureStamp(const KeyPictureStamp&) = delete;
    KeyPictureStamp& operator=(const KeyPictureStamp&) = delete;

    // Watches the input of every video decoder that `bin` comes to hold.
    void watchDecoders(GstElement* bin);
    // While no data flows: the place starts now. No stamp clears what was asked before.
    void stampFirst(std::optional<gint64> stamp);
    // As stampFirst, but for the place that starts after the next flush.
    void stampFirstAfterFlush(std::optional<gint64> stamp);

  private:
    static void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer self);
    static GstPadProbeReturn onProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self);

    // Set on the control thread, taken on the decoder's streaming thread.
    std::mutex mutex_;
    std::optional<gint64> first_;    // for the first picture that comes next
    std::optional<gint64> atFlush_;  // to become first_ at the next flush
    bool flushPending_ = false;
};

// The coding type of the first picture header in `size` bytes of MPEG-1/2 video: 1 for a key
// picture, 2 and 3 for predicted ones, 0 where there is none.
int pictureCodingType(const guint8* bytes, gsize size);

}  // namespace tessaroy
