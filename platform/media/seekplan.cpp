#include "platform/media/seekplan.h"

#include <algorithm>

namespace tessaroy {

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kHalfFrame = 20'000'000;
constexpr int kMaxTries = 6;

}  // namespace

// MPEG audio can start at any frame, so its first try starts at the target itself; a program
// or transport stream's first try starts a second before it, where a key picture is likely.
FeedSeekPlan::FeedSeekPlan(const ClipIndex& index, std::int64_t target)
    : index_(index),
      target_(target),
      clipStart_(index.clipAt(target).startTime),
      backOff_(index.programStream() || index.transportStream() ? kSecond : 0) {}

std::optional<FeedSeekPlan::Try> FeedSeekPlan::next() const {
    if (over_ || tries_ >= kMaxTries) return std::nullopt;
    const ClipIndex::Point from = index_.locate(std::max(clipStart_, target_ - backOff_));
    return Try{from, feedBase(index_, from)};
}

void FeedSeekPlan::tried(bool prerolled, std::int64_t firstStamp) {
    const std::optional<Try> current = next();
    if (!current) return;
    prerolled_ = prerolled;
    const bool late = firstStamp < 0 || firstStamp + current->base > target_ + kHalfFrame;
    over_ = target_ - backOff_ <= clipStart_ || (prerolled && !late);
    ++tries_;
    backOff_ = backOff_ == 0 ? kSecond : 2 * backOff_;
}

std::int64_t feedBase(const ClipIndex& index, const ClipIndex::Point& from) {
    const ClipIndex::Segment& clip = index.clipAt(from.time);
    if (index.programStream()) return clip.startTime - clip.firstStamp;
    if (index.transportStream()) {
        return from.time + ClipIndex::clockToNs(clip.firstClock) - clip.firstStamp;
    }
    return from.time;
}

bool seeksThroughFeed(const ClipIndex& index) {
    return !index.empty() &&
           (!index.audio() || index.joined() || index.segments().front().lead > 0);
}

std::int64_t nativeSeekTime(std::int64_t fileTime, std::int64_t firstStamp) {
    return fileTime == 0 ? 0 : fileTime + firstStamp;
}

}  // namespace tessaroy
