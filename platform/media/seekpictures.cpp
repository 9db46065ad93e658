/*
 * Keeps a running clock for the pictures of a seek, to decide which to drop and what stamp to give
 * those without one. start() clears all state and arms it; picture() must then see the pictures in
 * decoding order, since each call builds on what the calls before it left. stop() clears the state
 * again, after which picture() returns empty verdicts.
 */
#include "platform/media/seekpictures.h"

#include <algorithm>

namespace tessaroy {

namespace {

constexpr std::int64_t kDecodedInFull = 100'000'000;

}  // namespace

void SeekPictures::start(std::optional<std::int64_t> keyStamp, std::int64_t target) {
    *this = SeekPictures{};
    active_ = true;
    keyStamp_ = keyStamp;
    // With a target of 5 s, only B-pictures stamped before 4.9 s can be dropped.
    until_ = target - kDecodedInFull;
}

void SeekPictures::stop() {
    *this = SeekPictures{};
}

std::optional<std::int64_t> SeekPictures::clockStamp(int temporalReference) const {
    if (!origin_ || period_ <= 0) return std::nullopt;
    return *origin_ + temporalReference * period_;
}

// A group's temporal references start again from 0 where the last group's pictures end.
void SeekPictures::newGroup() {
    if (origin_ && period_ > 0 && lastReference_ >= 0) {
        // With a highest reference of 11 and a period of 40 ms, the origin moves on by 480 ms.
        origin_ = *origin_ + (lastReference_ + 1) * period_;
    } else {
        origin_.reset();
    }
    lastReference_ = -1;
}

// The stamp for a picture that came without one.
std::optional<std::int64_t> SeekPictures::stampFor(bool key, int temporalReference) const {
    if (key) return keyStamp_;
    if (dropped_) return clockStamp(temporalReference);
    if (bidirectional_ || fieldPictures_ || !previous_ || period_ <= 0) return std::nullopt;
    // A period is two fields: after a picture of three fields at 40 ms, the next shows 60 ms
    // later.
    return *previous_ + previousFields_ * period_ / 2;
}

SeekPictures::Verdict SeekPictures::picture(const PictureHeaders& headers,
                                            std::optional<std::int64_t> stamp) {
    Verdict verdict;
    if (!active_ || headers.type == 0) return verdict;
    if (!keySeen_ && headers.type != PictureHeaders::kKey) return verdict;
    if (headers.period > 0) period_ = headers.period;
    if (headers.progressiveSequence) progressive_ = *headers.progressiveSequence;
    const bool key = !keySeen_;
    keySeen_ = true;
    // Has to come before stampFor(), which would otherwise count this picture's reference from the
    // old group's origin.
    if (headers.groupStart && !key) newGroup();
    bidirectional_ = bidirectional_ || headers.type == PictureHeaders::kBidirectional;
    fieldPictures_ = fieldPictures_ || headers.field;
    even_ = even_ && !headers.repeats;
    if (even_) ++evenPictures_;
    const int reference = headers.temporalReference;
    if (!stamp) verdict.stamp = stampFor(key, reference);
    const std::optional<std::int64_t> at = stamp           ? stamp
                                           : verdict.stamp ? verdict.stamp
                                                           : clockStamp(reference);
    // Every picture with a known time sets the origin anew, so an error in an earlier one isn't
    // carried along.
    if (at && period_ > 0) origin_ = *at - reference * period_;
    lastReference_ = std::max(lastReference_, reference);
    previous_ = at;
    previousFields_ = headers.fields(progressive_);
    const bool mayDrop = even_ && evenPictures_ >= kEvenPictures && clockStamp(reference);
    if (headers.type == PictureHeaders::kBidirectional && mayDrop && at && *at < until_) {
        verdict.drop = true;
        verdict.stamp.reset();
        dropped_ = true;
    }
    return verdict;
}

}  // namespace tessaroy
