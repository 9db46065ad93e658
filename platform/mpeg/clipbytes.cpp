/*
 * Gives byte ranges of a clip through the ByteSource interface, where a request beyond the end or
 * a failed read yields fewer bytes, not an error. clipBytes first tries to see the file as raw
 * video CD sectors and otherwise hands back the file itself. SectorStream::open walks the chain of
 * RIFF headers once and builds a table of tracks whose stream offsets follow on from one another.
 * Reads then look up the track in that table, turn stream offsets into sector positions and copy
 * out only the stream data.
 */
#include "platform/mpeg/clipbytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/core/posixfile.h"

namespace tessaroy {

namespace {

class FileSource final : public ByteSource {
  public:
    explicit FileSource(const std::string& path) {
        struct stat st {};
        // On failure size_ stays 0, so read clamps every request to nothing and never reaches
        // pread.
        if (file_.open(path, O_RDONLY) == 0 && ::fstat(file_.fd(), &st) == 0 &&
            S_ISREG(st.st_mode)) {
            size_ = st.st_size;
        }
    }

    std::int64_t size() const override { return size_; }
    std::vector<std::uint8_t> read(std::int64_t offset, std::int64_t length) const override {
        // The offset is clamped first so that size_ - offset cannot be negative, which the clamp
        // of the length needs as its upper bound.
        offset = std::clamp<std::int64_t>(offset, 0, size_);
        std::vector<std::uint8_t> bytes(
            std::size_t(std::clamp<std::int64_t>(length, 0, size_ - offset)));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pread(file_.fd(), bytes.data() + done, bytes.size() - done,
                                      off_t(offset + std::int64_t(done)));
            // An error and an end of file met early, as when the file has shrunk since it was
            // opened, both end in a short result.
            if (n <= 0) break;
            done += std::size_t(n);
        }
        bytes.resize(done);
        return bytes;
    }

  private:
    PosixFile file_;
    std::int64_t size_ = 0;
};

constexpr std::int64_t kSector = 2352;
constexpr std::int64_t kSectorData = 2324;
constexpr std::int64_t kDataAt = 24;  // sync, header and subheader come first
constexpr std::int64_t kRiffHeader = 44;

std::uint32_t littleEndian(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// The sectors' bytes of the track whose RIFF header starts at `at`: where they start, and how
// many there are. The "fmt " chunk of a CDXA header always holds the 16 bytes of the file's
// XA attributes, so the "data" chunk's header lies at a fixed place.
struct Sectors {
    std::int64_t at = 0;
    std::int64_t length = 0;
};

std::optional<Sectors> sectorsAt(const ByteSource& file, std::int64_t at) {
    const auto h = file.read(at, kRiffHeader);
    // The length test comes first, since the comparisons and the length field at byte 40 need all
    // 44 bytes.
    if (h.size() < std::size_t(kRiffHeader) || std::memcmp(h.data(), "RIFF", 4) != 0 ||
        std::memcmp(h.data() + 8, "CDXAfmt ", 8) != 0 || std::memcmp(h.data() + 36, "data", 4)) {
        return std::nullopt;
    }
    const std::int64_t start = at + kRiffHeader;
    return Sectors{start, std::min<std::int64_t>(littleEndian(h.data() + 40), file.size() - start)};
}

// Stream bytes in `length` bytes of raw sectors: a sector cut short gives what it holds.
std::int64_t dataIn(std::int64_t length) {
    // For 5000 bytes, two whole sectors give 4648 and the 296 left over give 272 after their 24
    // leading bytes, 4920 in all. A remainder of 24 bytes or fewer gives none.
    const std::int64_t rest = std::clamp<std::int64_t>(length % kSector - kDataAt, 0, kSectorData);
    return length / kSector * kSectorData + rest;
}

}  // namespace

std::shared_ptr<const ByteSource> openRegularSource(const std::string& path) {
    return std::make_shared<FileSource>(path);
}

std::shared_ptr<const SectorStream> SectorStream::open(std::shared_ptr<const ByteSource> file) {
    std::shared_ptr<SectorStream> stream(new SectorStream(std::move(file)));
    const ByteSource& bytes = *stream->file_;
    std::int64_t at = 0;
    while (const auto sectors = sectorsAt(bytes, at)) {
        const std::int64_t size = dataIn(sectors->length);
        stream->tracks_.push_back({sectors->at, stream->size_, size});
        stream->size_ += size;
        // RIFF pads a chunk of odd length with one byte, so the next track's header is looked for
        // after it.
        at = sectors->at + sectors->length + (sectors->length & 1);
    }
    if (stream->tracks_.empty()) return nullptr;
    return stream;
}

std::vector<std::int64_t> SectorStream::trackStarts() const {
    std::vector<std::int64_t> starts;
    for (const Track& track : tracks_) starts.push_back(track.streamOffset);
    return starts;
}

// The whole sectors that hold the bytes are read at once, and their data taken out of them.
void SectorStream::readTrack(const Track& track, std::int64_t from, std::int64_t to,
                             std::vector<std::uint8_t>& out) const {
    const std::int64_t first = from / kSectorData;
    // `to` is exclusive and must exceed `from`. Bytes 2000 to 3000 touch sectors 0 and 1: 324
    // bytes are taken from raw position 2024, then 676 from 2376.
    const std::int64_t last = (to - 1) / kSectorData;
    const auto raw = file_->read(track.fileOffset + first * kSector, (last - first + 1) * kSector);
    for (std::int64_t at = from; at < to;) {
        const std::int64_t sector = at / kSectorData;
        const std::int64_t inSector = at % kSectorData;
        const std::int64_t end = std::min(to, (sector + 1) * kSectorData);
        const std::int64_t rawAt = (sector - first) * kSector + kDataAt + inSector;
        const std::int64_t take = std::min(end - at, std::int64_t(raw.size()) - rawAt);
        if (take <= 0) return;
        out.insert(out.end(), raw.begin() + rawAt, raw.begin() + rawAt + take);
        if (take < end - at) return;
        at = end;
    }
}

std::vector<std::uint8_t> SectorStream::read(std::int64_t offset, std::int64_t length) const {
    offset = std::clamp<std::int64_t>(offset, 0, size_);
    const std::int64_t end = std::min(size_, offset + std::max<std::int64_t>(length, 0));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(std::size_t(end - offset));
    // Hostile files may hold a header every few bytes: the first track is looked up.
    auto track =
        std::upper_bound(tracks_.begin(), tracks_.end(), offset,
                         [](std::int64_t at, const Track& t) { return at < t.streamOffset; });
    // upper_bound finds the first track that starts after the offset, so the one before it holds
    // the offset. Where empty tracks share a start, this is the last of them.
    if (track != tracks_.begin()) --track;
    for (; track != tracks_.end() && track->streamOffset < end; ++track) {
        const std::int64_t from = std::max(offset, track->streamOffset);
        const std::int64_t to = std::min(end, track->streamOffset + track->size);
        if (from >= to) continue;
        const std::size_t before = bytes.size();
        readTrack(*track, from - track->streamOffset, to - track->streamOffset, bytes);
        // After a short track the next one's bytes would land at the wrong stream offsets, so the
        // result ends here.
        if (bytes.size() - before < std::size_t(to - from)) break;
    }
    return bytes;
}

std::shared_ptr<const ByteSource> clipBytes(std::shared_ptr<const ByteSource> file) {
    if (auto stream = SectorStream::open(file)) return stream;
    return file;
}

std::vector<std::uint8_t> ByteRange::read(std::int64_t offset, std::int64_t length) const {
    offset = std::clamp<std::int64_t>(offset, 0, size_);
    return file_->read(from_ + offset, std::min(length, size_ - offset));
}

}  // namespace tessaroy
