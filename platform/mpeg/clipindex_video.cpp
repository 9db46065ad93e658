#include "platform/mpeg/clipindex_video.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tessaroy {

namespace {

constexpr std::int64_t kChunk = 1 << 20;
constexpr std::int64_t kTicksPerSecond = 90'000;
// Picture durations in 1/1001 of a 90 kHz tick, by the frame rate code of a sequence header.
constexpr std::int64_t kPictureMilliTicks[16] = {
    0, 3'753'750, 3'750'000, 3'600'000, 3'003'000, 3'000'000, 1'800'000, 1'501'500, 1'500'000};

bool opensWithSequenceHeader(const ByteSource& file) {
    const auto head = file.read(0, 4);
    return head.size() == 4 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0xB3;
}

// Counts fields and their time, a chunk of the file at a time; a start code split between
// two chunks is found by reading each chunk from three bytes before its end. A sequence header
// adds no field, so the place it marks is stamped with the time before or after it alike.
class PictureCounter {
  public:
    void startCode(std::int64_t offset, const std::uint8_t* p, std::size_t left) {
        if (p[3] == 0xB3 && left >= 8) {
            const std::int64_t ticks = time_.ticks();
            if (clip_.packs.empty() || ticks - clip_.packs.back().time >= kTicksPerSecond) {
                clip_.packs.push_back({offset, ticks});
            }
        }
        time_.startCode(p, left);
    }
    ClipIndex::Segment finish() {
        clip_.length = time_.nanoseconds();
        return clip_;
    }

  private:
    ClipIndex::Segment clip_;
    VideoTime time_;
};

}  // namespace

int FieldCount::startCode(const std::uint8_t* p, std::size_t left) {
    if (p[3] == 0x00) return 2;
    if (p[3] != 0xB5 || left < 9) return 0;
    const int extension = p[4] >> 4;
    if (extension == 1) progressive_ = (p[5] & 0x08) != 0;
    if (extension != 8) return 0;
    PictureHeaders picture;
    picture.field = (p[6] & 0x03) != 0x03;
    picture.repeatFirstField = (p[7] & 0x02) != 0;
    picture.topFieldFirst = (p[7] & 0x80) != 0;
    return picture.fields(progressive_) - 2;
}

// A start code is taken up once the bytes that tell its fields (up to a picture coding
// extension's eighth) are in.
void VideoTime::feed(const std::uint8_t* bytes, std::size_t size) {
    constexpr std::size_t kCodeBytes = 9;
    pending_.insert(pending_.end(), bytes, bytes + size);
    std::size_t i = 0;
    for (; i + kCodeBytes <= pending_.size(); ++i) {
        const std::uint8_t* p = &pending_[i];
        if (p[0] == 0 && p[1] == 0 && p[2] == 1) startCode(p, pending_.size() - i);
    }
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(i));
}

void VideoTime::startCode(const std::uint8_t* p, std::size_t left) {
    if (p[3] == 0xB3 && left >= 8) {
        if (const std::int64_t period = kPictureMilliTicks[p[7] & 0x0F]) period_ = period;
    }
    milliTicks_ += fields_.startCode(p, left) * period_ / 2;
}

std::int64_t picturePeriod(const std::uint8_t* sequenceHeader, std::size_t left) {
    if (left < 8) return 0;
    return kPictureMilliTicks[sequenceHeader[7] & 0x0F] * 100 / 9;
}

// The headers come before the first slice; the picture's own bytes are not read.
PictureHeaders readPictureHeaders(const std::uint8_t* bytes, std::size_t size) {
    constexpr std::uint8_t kLastSlice = 0xAF;
    PictureHeaders headers;
    for (std::size_t i = 0; i + 4 <= size; ++i) {
        const std::uint8_t* p = &bytes[i];
        if (p[0] != 0 || p[1] != 0 || p[2] != 1) continue;
        const std::size_t left = size - i;
        if (p[3] >= 0x01 && p[3] <= kLastSlice) break;
        if (p[3] == 0xB3) {
            headers.period = picturePeriod(p, left);
        } else if (p[3] == 0xB8) {
            headers.groupStart = true;
        } else if (p[3] == 0x00 && left >= 6 && headers.type == 0) {
            headers.temporalReference = p[4] << 2 | p[5] >> 6;
            headers.type = (p[5] >> 3) & 7;
        } else if (p[3] == 0xB5 && left >= 6 && p[4] >> 4 == 1) {
            headers.progressiveSequence = (p[5] & 0x08) != 0;
        } else if (p[3] == 0xB5 && left >= 8 && p[4] >> 4 == 8) {
            headers.field = (p[6] & 0x03) != 0x03;
            headers.repeatFirstField = (p[7] & 0x02) != 0;
            headers.topFieldFirst = (p[7] & 0x80) != 0;
            headers.repeats = headers.field || headers.repeatFirstField;
        }
    }
    return headers;
}

int PictureHeaders::fields(bool progressive) const {
    if (field) return 1;
    if (!repeatFirstField) return 2;
    if (!progressive) return 3;
    return topFieldFirst ? 6 : 4;
}

std::int64_t VideoTime::nanoseconds() const {
    return ticks() * 100'000 / 9;
}

std::vector<ClipIndex::Segment> indexElementaryVideo(const ByteSource& file) {
    if (!opensWithSequenceHeader(file)) return {};
    PictureCounter counter;
    for (std::int64_t at = 0; at < file.size(); at += kChunk - 3) {
        const auto bytes = file.read(at, kChunk);
        for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
            const auto* p = &bytes[i];
            if (p[2] > 1) {
                i += 2;
            } else if (p[0] == 0 && p[1] == 0 && p[2] == 1) {
                counter.startCode(at + std::int64_t(i), p, bytes.size() - i);
            }
        }
        if (std::int64_t(bytes.size()) < kChunk) break;
    }
    ClipIndex::Segment clip = counter.finish();
    if (clip.length <= 0) return {};
    return {clip};
}

}  // namespace tessaroy
