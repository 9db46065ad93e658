#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/mpeg/clipindex.h"

namespace tessaroy {

// A regular file read at any offset; anything else reads as empty.
std::shared_ptr<const ByteSource> openRegularSource(const std::string& path);

// The MPEG stream of a video CD track as a mounted disc shows it (MPEGAV/AVSEQ01.DAT): a
// RIFF/CDXA header, then raw Mode 2 sectors of 2,352 bytes, each holding 2,324 bytes of the
// stream after its sync, header and subheader. Offsets are the stream's, so that the index, the
// feed and the description mean the same byte by the same number. Tracks joined byte for byte
// each bring their own RIFF header, and each is a clip of its own.
class SectorStream final : public ByteSource {
  public:
    // The stream inside `file`, or null where the file does not open with a RIFF/CDXA header.
    static std::shared_ptr<const SectorStream> open(std::shared_ptr<const ByteSource> file);

    std::int64_t size() const override { return size_; }
    std::vector<std::uint8_t> read(std::int64_t offset, std::int64_t length) const override;
    // Where each track's stream begins, ascending, the first at 0.
    std::vector<std::int64_t> trackStarts() const override;

  private:
    struct Track {
        std::int64_t fileOffset = 0;    // of its first sector
        std::int64_t streamOffset = 0;  // of its first data byte
        std::int64_t size = 0;          // data bytes
    };
    explicit SectorStream(std::shared_ptr<const ByteSource> file) : file_(std::move(file)) {}
    void readTrack(const Track& track, std::int64_t from, std::int64_t to,
                   std::vector<std::uint8_t>& out) const;

    std::shared_ptr<const ByteSource> file_;
    std::vector<Track> tracks_;
    std::int64_t size_ = 0;
};

// The bytes of a clip as its players read them: a video CD track's stream, else the file.
std::shared_ptr<const ByteSource> clipBytes(std::shared_ptr<const ByteSource> file);

// Bytes `from` to `to` of another source, as a source of their own.
class ByteRange final : public ByteSource {
  public:
    ByteRange(std::shared_ptr<const ByteSource> file, std::int64_t from, std::int64_t to)
        : file_(std::move(file)), from_(from), size_(std::max<std::int64_t>(0, to - from)) {}
    std::int64_t size() const override { return size_; }
    std::vector<std::uint8_t> read(std::int64_t offset, std::int64_t length) const override;

  private:
    std::shared_ptr<const ByteSource> file_;
    std::int64_t from_;
    std::int64_t size_;
};

}  // namespace tessaroy
