#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/media/seekpictures.h"

namespace tessaroy {

// Hands a seek's MPEG-1/2 pictures to the video decoder as SeekPictures decides: the key picture
// a try starts at stamped where it came without a stamp, B-pictures well before the target
// dropped, and the pictures after them stamped. A decoder started at an unstamped key picture
// has no earlier picture to count from, and would stamp it by a guess: a seek would show the
// wrong picture. While the graph plays, every picture goes on as it came.
class DecoderInput {
  public:
    DecoderInput() = default;
    DecoderInput(const DecoderInput&) = delete;
    DecoderInput& operator=(const DecoderInput&) = delete;

    // Watches the input of every video decoder that `bin` comes to hold.
    void watchDecoders(GstElement* bin);
    // While no data flows: a try starts now at a place whose key picture, if it comes without a
    // stamp, is to carry `keyStamp`; the stamps are the decoder's input stamps.
    void place(std::optional<gint64> keyStamp, gint64 target);
    // As place, for the place that starts after the next flush.
    void placeAfterFlush(std::optional<gint64> keyStamp, gint64 target);
    void stop();

  private:
    struct Place {
        std::optional<gint64> keyStamp;
        gint64 target = 0;
    };
    static void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer self);
    static GstPadProbeReturn onProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    GstPadProbeReturn onPicture(GstPad* pad, GstPadProbeInfo* info);

    // The control thread asks, the decoder's streaming thread applies.
    std::mutex mutex_;
    SeekPictures pictures_;            // guarded by mutex_
    std::optional<Place> afterFlush_;  // guarded by mutex_
};

}  // namespace tessaroy
