#include "platform/media/seekplan.h"

#include <algorithm>
#include <cstdlib>

namespace tessaroy {

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kHalfFrame = 20'000'000;
constexpr int kMaxTries = 6;
// Key pictures come at least this often in the streams of discs and camcorders.
constexpr std::int64_t kKeySpan = 2 * kSecond;
// A picture's bytes come ahead of the time it shows by up to the decoder's buffer.
constexpr std::int64_t kBytesAhead = kSecond;

// Two decodings of the same key picture may stamp it a little apart.
bool samePicture(std::int64_t a, std::int64_t b) {
    if (a == KeyPictures::kNone || b == KeyPictures::kNone) return a == b;
    return std::abs(a - b) <= kHalfFrame;
}

}  // namespace

bool KeyPictures::found(const ClipIndex::Point& from, std::int64_t first, bool key) {
    const auto [at, fresh] = found_.try_emplace(from.offset, Found{from, first, key});
    if (!fresh && at->second.from.time == from.time && samePicture(at->second.first, first)) {
        return true;
    }
    if (fresh && found_.size() <= kMost) return true;
    found_.clear();
    found_.emplace(from.offset, Found{from, first, key});
    return fresh;
}

std::optional<KeyPictures::Found> KeyPictures::latestBefore(std::int64_t time,
                                                            std::int64_t since) const {
    std::optional<Found> latest;
    for (const auto& [offset, found] : found_) {
        if (!found.key || found.from.time < since || found.first < since || found.first > time) {
            continue;
        }
        if (!latest || found.first >= latest->first) latest = found;
    }
    return latest;
}

bool KeyPictures::late(std::int64_t time, std::int64_t target, std::int64_t since) const {
    return std::any_of(found_.begin(), found_.end(), [&](const auto& entry) {
        const Found& found = entry.second;
        return found.from.time >= since && found.from.time <= time && found.first > target;
    });
}

// MPEG audio can start at any frame, so its first try starts at the target itself; a program
// or transport stream's first try starts a second before it, where a key picture is likely. The
// index reads every pack from its key picture up to the target, so no later key picture that it
// could have timed lies between: a try starts at its key picture at once, however far back.
FeedSeekPlan::FeedSeekPlan(const ClipIndex& index, KeyPictures& keys, std::int64_t target)
    : index_(index),
      keys_(keys),
      target_(target),
      clipStart_(index.clipAt(target).startTime),
      pictures_(index.programStream() || index.transportStream()),
      backOff_(pictures_ ? kSecond : 0) {
    if (!pictures_) return;
    known_ = keys_.latestBefore(target_ + kHalfFrame, clipStart_);
    auto key = index_.keyPictureBefore(target_ + kHalfFrame, kKeySpan);
    if (!key) key = index_.keyPictureBefore(target_ + kHalfFrame, target_ - clipStart_);
    if (key && (!known_ || key->time >= known_->first)) {
        known_ = {key->from, key->time, true};
        backOff_ = std::max(backOff_, target_ - key->time);
    }
    passKnownLate();
}

std::int64_t FeedSeekPlan::backedOff() const {
    return std::max(clipStart_, target_ - backOff_);
}

std::optional<FeedSeekPlan::Try> FeedSeekPlan::next() const {
    if (over_ || tries_ >= kMaxTries) return std::nullopt;
    if (reachesKnown()) return Try{known_->from, feedBase(index_, known_->from), known_->first};
    const ClipIndex::Point from = index_.locate(backedOff());
    return Try{from, feedBase(index_, from), std::nullopt};
}

void FeedSeekPlan::tried(bool prerolled, std::int64_t firstStamp) {
    const std::optional<Try> current = next();
    if (!current) return;
    prerolled_ = prerolled;
    ++tries_;
    learn(*current, firstStamp);
    const bool late = firstStamp < 0 || firstStamp + current->base > target_ + kHalfFrame;
    if (prerolled && !late) {
        over_ = true;
        return;
    }
    if (known_ && current->from.offset == known_->from.offset) {
        known_.reset();
    } else {
        over_ = backedOff() <= clipStart_;
        backOff_ = backOff_ == 0 ? kSecond : 2 * backOff_;
    }
    if (pictures_) passKnownLate();
}

// A try that would start at or before the remembered key picture, or less than its bytes' lead
// after it, starts at the place remembered instead: from a pack that the key picture's bytes
// came before, the decoder finds nothing to start from until the next one. The remembered place
// is known to decode the key picture first.
bool FeedSeekPlan::reachesKnown() const {
    return known_ && backedOff() <= known_->first + kBytesAhead;
}

// Only the tries after the remembered key picture are passed over.
void FeedSeekPlan::passKnownLate() {
    while (backedOff() > clipStart_ && !reachesKnown() &&
           keys_.late(backedOff(), target_ + kHalfFrame, clipStart_)) {
        backOff_ *= 2;
    }
}

// Only pictures need a key picture to start from. A try that decoded nothing found no picture
// after its place (its parser gives up at the end of the bytes). The first picture decoded is
// taken for a key picture where the index finds one with a sequence header there.
void FeedSeekPlan::learn(const Try& from, std::int64_t firstStamp) {
    if (!pictures_) return;
    if (firstStamp < 0) {
        keys_.found(from.from, KeyPictures::kNone, false);
        return;
    }
    const std::int64_t first = firstStamp + from.base;
    const auto key = index_.keyPictureBefore(first + kHalfFrame, 0);
    keys_.found(from.from, first, key && samePicture(key->time, first));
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
