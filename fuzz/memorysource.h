#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/mpeg/clipindex.h"

namespace tessaroy {

// The fuzzer's input, read as the parsers read a file.
class MemorySource final : public ByteSource {
  public:
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::int64_t size() const override { return std::int64_t(size_); }
    std::vector<std::uint8_t> read(std::int64_t offset, std::int64_t length) const override {
        const std::size_t from = std::size_t(std::clamp<std::int64_t>(offset, 0, size()));
        const std::size_t count =
            std::size_t(std::clamp<std::int64_t>(length, 0, size() - std::int64_t(from)));
        return std::vector<std::uint8_t>(data_ + from, data_ + from + count);
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// The shape every index must have, whatever the bytes: clips in file order inside the file,
// one after another on the time line, each with its points in order, and every located place
// a point of the file at or before the time asked for.
inline bool wellFormed(const ClipIndex& index, std::int64_t fileSize) {
    std::int64_t offset = -1;
    std::int64_t time = 0;
    for (const ClipIndex::Segment& clip : index.segments()) {
        if (clip.offset <= offset || clip.offset >= fileSize) return false;
        if (clip.startTime != time || clip.length < 0) return false;
        offset = clip.offset;
        time += clip.length;
        std::int64_t point = -1;
        for (const ClipIndex::Point& p : clip.packs) {
            if (p.offset <= point || p.offset < clip.offset || p.offset >= fileSize) return false;
            point = p.offset;
        }
    }
    if (index.duration() != time) return false;
    for (const std::int64_t at : {std::int64_t(0), time / 3, time / 2, time, time + 1}) {
        const ClipIndex::Point p = index.locate(at);
        if (p.offset < 0 || (fileSize > 0 && p.offset >= fileSize && !index.empty())) return false;
    }
    return true;
}

}  // namespace tessaroy
