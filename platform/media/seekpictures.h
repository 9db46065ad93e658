#pragma once

#include <cstdint>
#include <optional>

#include "platform/mpeg/clipindex_video.h"

namespace tessaroy {

// What a seek hands the decoder of MPEG-1/2 video, a picture at a time from the place a try
// starts at: the pictures before the first key picture go on untouched (the decoder passes over
// them); the key picture gets the stamp the index found for it if it came without one; and
// B-pictures that show well before the target are dropped. Nothing is predicted from a
// B-picture and the gate would drop what it decodes anyway, so a seek then decodes only the key
// and P-pictures on its way, a third of a disc's usual pictures.
// A decoder stamps a picture that came without a stamp (most P-pictures: another picture began
// first in their packet) by counting on from the picture it put out before, which is wrong once
// B-pictures between them are missing. So once one has been dropped, every picture without a
// stamp is stamped here, from its temporal reference and the stamp of another picture of its
// group. Only where pictures keep an even pace: no B-picture is dropped before four pictures
// have shown none that repeats a field (3:2 pulldown) or comes as a field.
// Where no B-picture comes, pictures show in the order they are decoded, and each one without a
// stamp is stamped the fields of the one before it after that one: a decoder counting on by
// itself gets 3:2 pulldown wrong, a picture too far every half second. Not where pictures come
// as fields.
// The last tenth of a second before the target is decoded in full, so that a seek to the very
// end still finds the stream's last picture to show. Stamps are in nanoseconds.
class SeekPictures {
  public:
    struct Verdict {
        bool drop = false;
        std::optional<std::int64_t> stamp;  // to give the picture, which came without one
    };

    void start(std::optional<std::int64_t> keyStamp, std::int64_t target);
    // Playing: every picture goes on as it came.
    void stop();
    bool active() const { return active_; }
    Verdict picture(const PictureHeaders& headers, std::optional<std::int64_t> stamp);

  private:
    static constexpr int kEvenPictures = 4;
    std::optional<std::int64_t> clockStamp(int temporalReference) const;
    std::optional<std::int64_t> stampFor(bool key, int temporalReference) const;
    void newGroup();

    bool active_ = false;
    std::optional<std::int64_t> keyStamp_;
    std::int64_t until_ = 0;
    bool keySeen_ = false;
    bool even_ = true;      // no picture since the key picture repeated a field or was one
    int evenPictures_ = 0;  // pictures since the key picture, while even_
    bool dropped_ = false;
    std::int64_t period_ = 0;
    std::optional<std::int64_t> origin_;  // stamp of the group's temporal reference 0
    int lastReference_ = -1;              // the highest temporal reference of the group so far
    bool progressive_ = false;            // of the sequence
    bool bidirectional_ = false;          // a B-picture came
    // A field came as a picture, which a parser may pair with the next.
    bool fieldPictures_ = false;
    std::optional<std::int64_t> previous_;  // the stamp of the picture decoded before
    int previousFields_ = 0;
};

}  // namespace tessaroy
