#include "platform/mpeg/clipindex.h"

#include "platform/mpeg/audioframes.h"
#include "platform/mpeg/clipbytes.h"
#include "platform/mpeg/clipindex_ts.h"
#include "platform/mpeg/clipindex_video.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

namespace tessaroy {

namespace {

constexpr std::int64_t kWindow = 64 * 1024;  // packs lie at most a few kilobytes apart
// At HD bit rates one picture outweighs the window; a clip's end is looked for this far back.
constexpr std::int64_t kLookBack = 4 * 1024 * 1024;
constexpr std::int64_t kFirstLook = 16 * 1024;
constexpr std::int64_t kSamples = 512;
constexpr std::int64_t kLastFrameTicks = 3600;  // one picture at 25 frames a second
constexpr std::int64_t kMaxGapTicks = 27000;    // 300 ms
constexpr std::int64_t kJumpSlack = 5'000'000'000;

std::int64_t ticksToNs(std::int64_t ticks) {
    return ticks * 100'000 / 9;
}

// Reads nothing once `stop` is set, so that a walk through the file ends at its next read.
class StoppableSource final : public ByteSource {
  public:
    StoppableSource(std::shared_ptr<const ByteSource> file, const std::atomic<bool>& stop)
        : file_(std::move(file)), stop_(stop) {}
    std::int64_t size() const override { return file_->size(); }
    std::vector<std::uint8_t> read(std::int64_t offset, std::int64_t length) const override {
        if (stop_) return {};
        return file_->read(offset, length);
    }
    std::vector<std::int64_t> trackStarts() const override { return file_->trackStarts(); }

  private:
    std::shared_ptr<const ByteSource> file_;
    const std::atomic<bool>& stop_;
};

// The system clock reference of a pack header at p (MPEG-1 or MPEG-2), in 90 kHz ticks.
std::optional<std::int64_t> packClock(const std::uint8_t* p, std::size_t left) {
    if (left < 10) return std::nullopt;
    const std::uint8_t* b = p + 4;
    if ((b[0] & 0xF0) == 0x20) {
        return std::int64_t((b[0] >> 1) & 7) << 30 | std::int64_t(b[1]) << 22 |
               std::int64_t(b[2] >> 1) << 15 | std::int64_t(b[3]) << 7 | (b[4] >> 1);
    }
    if ((b[0] & 0xC0) == 0x40) {
        return std::int64_t((b[0] >> 3) & 7) << 30 | std::int64_t(b[0] & 3) << 28 |
               std::int64_t(b[1]) << 20 | std::int64_t(b[2] >> 3) << 15 |
               std::int64_t(b[2] & 3) << 13 | std::int64_t(b[3]) << 5 | (b[4] >> 3);
    }
    return std::nullopt;
}

bool startCode(const std::uint8_t* p, std::uint8_t id) {
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == id;
}

// Every pack header that starts in bytes read from offset.
std::vector<ClipIndex::Point> programPacksIn(const std::vector<std::uint8_t>& bytes,
                                             std::int64_t offset, bool firstOnly) {
    std::vector<ClipIndex::Point> packs;
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (!startCode(&bytes[i], 0xBA)) continue;
        if (auto clock = packClock(&bytes[i], bytes.size() - i)) {
            packs.push_back({offset + std::int64_t(i), *clock});
            if (firstOnly) break;
        }
    }
    return packs;
}

// A transport stream's format where the file is one, else null.
using Transport = const TransportFormat*;

std::vector<ClipIndex::Point> packsIn(Transport transport, const std::vector<std::uint8_t>& bytes,
                                      std::int64_t offset, bool firstOnly) {
    return transport ? transportPacksIn(*transport, bytes, offset, firstOnly)
                     : programPacksIn(bytes, offset, firstOnly);
}

// The first pack header (or table) at or after offset, within one window; most lie within the
// first look.
std::optional<ClipIndex::Point> packAt(const ByteSource& file, std::int64_t offset,
                                       Transport transport) {
    for (const std::int64_t window : {kFirstLook, kWindow}) {
        const auto packs = packsIn(transport, file.read(offset, window), offset, true);
        if (!packs.empty()) return packs.front();
    }
    return std::nullopt;
}

std::optional<std::int64_t> timeStamp(const std::uint8_t* p) {
    if ((p[0] & 1) == 0 || (p[2] & 1) == 0 || (p[4] & 1) == 0) return std::nullopt;
    return std::int64_t((p[0] >> 1) & 7) << 30 | std::int64_t(p[1]) << 22 |
           std::int64_t(p[2] >> 1) << 15 | std::int64_t(p[3]) << 7 | (p[4] >> 1);
}

}  // namespace

std::optional<std::int64_t> packetStamp(const std::uint8_t* p, std::size_t left) {
    if (left < 32 || p[0] != 0 || p[1] != 0 || p[2] != 1 ||
        (p[3] != 0xBD && (p[3] < 0xC0 || p[3] > 0xEF))) {
        return std::nullopt;
    }
    std::size_t i = 6;
    if ((p[i] & 0xC0) == 0x80) {
        if ((p[i + 1] & 0x80) == 0) return std::nullopt;
        return timeStamp(p + i + 3);
    }
    while (i < 22 && p[i] == 0xFF) ++i;
    if ((p[i] & 0xC0) == 0x40) i += 2;
    if ((p[i] & 0xE0) != 0x20) return std::nullopt;
    return timeStamp(p + i);
}

namespace {

// Picture durations in 90 kHz ticks by the frame rate code of a sequence header.
constexpr std::int64_t kPictureTicks[16] = {0,    3754, 3750, 3600, 3003, 3000, 1800, 1502,
                                            1500, 0,    0,    0,    0,    0,    0,    0};

// Where the last picture of MPEG video in program stream bytes ends, in 90 kHz ticks. Only the
// first picture that starts in a packet carries the packet's stamp; every picture carries its
// place in display order within its group (the temporal reference), so a stamped picture times
// its whole group once the fields of the pictures before it in that order are known (film with
// pulldown shows some pictures for three fields), and a group without a stamp follows on from
// the one before.
class PictureClock {
  public:
    // The picture period of the stream's sequence headers, where the bytes hold none.
    explicit PictureClock(std::int64_t period) : period_(period) {}
    void packet(std::optional<std::int64_t> stamp) { pending_ = stamp.value_or(kNone); }
    void startCode(const std::uint8_t* p, std::size_t left) {
        if (p[3] == 0xB3 && left >= 8) {
            period_ = kPictureTicks[p[7] & 0x0F];
        } else if (p[3] == 0xB8) {
            closeGroup();
        } else if (p[3] == 0x00 && left >= 6) {
            order_ = int(p[4]) << 2 | p[5] >> 6;
            if (pending_ != kNone && stamp_ == kNone) {
                stamp_ = pending_;
                stampedOrder_ = order_;
            }
            pending_ = kNone;
        }
        if (order_ >= 0) fields_[order_] += fieldCount_.startCode(p, left);
    }
    std::optional<std::int64_t> end() const {
        PictureClock closed = *this;
        closed.closeGroup();
        return closed.end_ == kNone ? std::nullopt : std::optional(closed.end_);
    }
    std::int64_t period() const { return period_; }

  private:
    // Pictures of the group that the bytes do not hold (it began before them) show as many
    // fields as the others do on average.
    void closeGroup() {
        if (!fields_.empty() && period_ > 0) {
            std::int64_t seen = 0;
            std::int64_t before = 0;
            for (const auto& [order, fields] : fields_) {
                seen += fields;
                if (order < stampedOrder_) before += fields;
            }
            const auto count = std::int64_t(fields_.size());
            const auto below =
                std::int64_t(std::distance(fields_.begin(), fields_.lower_bound(stampedOrder_)));
            const std::int64_t missing =
                std::max<std::int64_t>(0, fields_.rbegin()->first + 1 - count);
            const std::int64_t missingBefore = std::max<std::int64_t>(0, stampedOrder_ - below);
            const auto ticks = [&](std::int64_t known, std::int64_t unknown) {
                return (known * count + unknown * seen) * period_ / (2 * count);
            };
            const std::int64_t start =
                stamp_ != kNone ? stamp_ - ticks(before, missingBefore) : end_;
            if (start != kNone) end_ = std::max(end_, start + ticks(seen, missing));
        }
        fields_.clear();
        order_ = -1;
        stamp_ = kNone;
        stampedOrder_ = 0;
    }

    static constexpr std::int64_t kNone = INT64_MIN;
    std::int64_t period_;
    std::int64_t pending_ = kNone;
    std::int64_t end_ = kNone;
    FieldCount fieldCount_;
    std::map<int, int> fields_;   // of the group's pictures, by their order
    int order_ = -1;              // of the last picture
    std::int64_t stamp_ = kNone;  // of the group's first stamped picture
    int stampedOrder_ = 0;
};

}  // namespace

std::size_t payloadStart(const std::uint8_t* p, std::size_t left) {
    if (left < 9) return left;
    if ((p[6] & 0xC0) == 0x80) return 9 + std::size_t(p[8]);
    std::size_t i = 6;
    while (i < left && i < 22 && p[i] == 0xFF) ++i;
    if (i + 1 < left && (p[i] & 0xC0) == 0x40) i += 2;
    if (i < left && (p[i] & 0xF0) == 0x20) return i + 5;
    if (i < left && (p[i] & 0xF0) == 0x30) return i + 10;
    return i + 1;
}

namespace {

bool startsVideoPacket(const std::uint8_t* p) {
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] >= 0xE0 && p[3] <= 0xEF;
}

// A video packet of unstated length (as in transport streams) ends where the next one begins:
// no start code of MPEG video is a packet's.
std::size_t packetLength(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    const std::size_t left = bytes.size() - at;
    const std::size_t stated = std::size_t(bytes[at + 4]) << 8 | bytes[at + 5];
    if (stated > 0 || !startsVideoPacket(&bytes[at])) return std::min(left, 6 + stated);
    for (std::size_t j = at + 6; j + 4 <= bytes.size(); ++j) {
        if (startsVideoPacket(&bytes[j])) return j - at;
    }
    return left;
}

PictureClock followPictures(const std::vector<std::uint8_t>& bytes, std::int64_t period) {
    PictureClock clock(period);
    std::size_t i = 0;
    while (i + 6 <= bytes.size()) {
        const std::uint8_t* p = &bytes[i];
        if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] < 0xBD) {
            ++i;
            continue;
        }
        const std::size_t left = bytes.size() - i;
        const std::size_t length = packetLength(bytes, i);
        if (p[3] >= 0xE0 && p[3] <= 0xEF) {
            clock.packet(packetStamp(p, left));
            for (std::size_t j = payloadStart(p, length); j + 4 <= length; ++j) {
                if (p[j] == 0 && p[j + 1] == 0 && p[j + 2] == 1) clock.startCode(p + j, length - j);
            }
        }
        i += std::max<std::size_t>(length, 4);
    }
    return clock;
}

struct StampRange {
    std::int64_t first = INT64_MAX;  // earliest stamp of any stream
    std::int64_t end = INT64_MIN;    // where the last packet of the longest stream ends
    bool video = false;              // a stamped video packet was seen
    bool pictureEnd = false;         // `end` is where the last picture ends
    std::int64_t period = 0;         // of the pictures, in ticks; 0 where no sequence header
};

// The stream a stamped packet belongs to: its id, and for private stream 1 the sub-stream id
// that follows its header (DVD sound: AC-3, DTS or LPCM). Other private data has no part in
// the clip's length.
std::optional<int> stampedStream(const std::uint8_t* p, std::size_t left) {
    if (p[3] != 0xBD) return p[3];
    const std::size_t at = payloadStart(p, left);
    if (at >= left) return std::nullopt;
    const std::uint8_t sub = p[at];
    if (sub < 0x80 || (sub > 0x8F && (sub < 0xA0 || sub > 0xA7))) return std::nullopt;
    return 0xBD << 8 | sub;
}

// How long the sound of a DVD packet lasts from its stamp, where its header tells: LPCM by its
// bytes, AC-3 by the frames that start in it.
std::optional<std::int64_t> packetTicks(const std::uint8_t* p, std::size_t left) {
    const std::size_t stated = 6 + (std::size_t(p[4]) << 8 | p[5]);
    const std::size_t at = payloadStart(p, left);
    if (p[3] != 0xBD || stated > left || at + 7 > stated) return std::nullopt;
    const std::uint8_t* h = p + at;
    if (h[0] >= 0xA0 && h[0] <= 0xA7 && (h[5] & 0xC0) == 0) {
        const std::int64_t rate = (h[5] & 0x30) == 0 ? 48'000 : 96'000;
        const std::int64_t frameBytes = 2 * ((h[5] & 7) + 1);
        const std::size_t first = 3 + (std::size_t(h[2]) << 8 | h[3]);
        if (at + first > stated) return std::nullopt;
        const auto samples = std::int64_t(stated - at - first) / frameBytes;
        return samples * 90'000 / rate;
    }
    if (h[0] >= 0x80 && h[0] <= 0x87) {
        const std::size_t first = 3 + (std::size_t(h[2]) << 8 | h[3]);
        if (at + first + 5 > stated || h[first] != 0x0B || h[first + 1] != 0x77) {
            return std::nullopt;
        }
        constexpr std::int64_t kRates[4] = {48'000, 44'100, 32'000, 0};
        const std::int64_t rate = kRates[h[first + 4] >> 6];
        if (rate == 0) return std::nullopt;
        return std::int64_t(h[1]) * 1536 * 90'000 / rate;
    }
    return std::nullopt;
}

// Streams stamp only some of their packets; the last stamped packet of a stream lasts as long
// as its header tells, else as long as the stream's stamped packets lie apart on average, up
// to an audio packet's usual length (a still picture may be stamped only once a second).
StampRange stampsIn(const ByteSource& file, std::int64_t from, std::int64_t to, Transport transport,
                    std::int64_t period = 0) {
    struct Stream {
        std::int64_t last = -1;
        std::optional<std::int64_t> lastTicks;
        std::int64_t gaps = 0;
        int count = 0;
    };
    std::map<int, Stream> streams;
    StampRange range;
    const auto read = file.read(from, to - from);
    const auto bytes = transport ? programPayload(*transport, read, from, false) : read;
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        const std::size_t left = bytes.size() - i;
        const auto pts = packetStamp(&bytes[i], left);
        const auto id = pts ? stampedStream(&bytes[i], left) : std::nullopt;
        if (!id) continue;
        range.first = std::min(range.first, *pts);
        range.video = range.video || (*id >= 0xE0 && *id <= 0xEF);
        Stream& stream = streams[*id];
        if (stream.last >= 0 && *pts > stream.last) {
            stream.gaps += *pts - stream.last;
            ++stream.count;
        }
        if (*pts >= stream.last) {
            stream.last = *pts;
            stream.lastTicks = packetTicks(&bytes[i], left);
        }
    }
    // A clip lasts until its last picture ends; the sound of the last pictures may be packed in
    // longer packets that reach past them.
    const auto pictures =
        followPictures(transport ? programPayload(*transport, read, from, true) : read, period);
    range.period = pictures.period();
    if (const auto end = pictures.end()) {
        range.end = *end;
        range.pictureEnd = true;
        return range;
    }
    for (const auto& [id, stream] : streams) {
        const std::int64_t gap =
            stream.count > 0 ? std::min(stream.gaps / stream.count, kMaxGapTicks) : kLastFrameTicks;
        range.end = std::max(range.end, stream.last + stream.lastTicks.value_or(gap));
    }
    return range;
}

// The stamps at the start of a clip, and at its end: where the window holds none (or, in a
// clip with pictures, not the start of its last picture), twice as much is read, up to the
// look-back.
StampRange headOf(const ByteSource& file, std::int64_t from, std::int64_t to, std::int64_t window,
                  Transport transport) {
    for (;; window *= 2) {
        const std::int64_t until = std::min(to, from + window);
        const auto range = stampsIn(file, from, until, transport);
        if (range.first != INT64_MAX || until == to || window >= kLookBack) return range;
    }
}

// The sequence header that gives the pictures their period may lie far before the tail: the
// head's period holds there.
StampRange tailOf(const ByteSource& file, std::int64_t from, std::int64_t to, std::int64_t window,
                  Transport transport, const StampRange& head) {
    for (;; window *= 2) {
        const std::int64_t start = std::max(from, to - window);
        const auto range = stampsIn(file, start, to, transport, head.period);
        const bool found = head.video ? range.pictureEnd : range.end != INT64_MIN;
        if (found || start == from || window >= kLookBack) return range;
    }
}

// A clock that runs backwards, or leaps far ahead of what the bytes between could carry,
// belongs to the next clip.
bool startsNewClip(const ClipIndex::Point& before, const ClipIndex::Point& after) {
    if (after.time < before.time) return true;
    return ticksToNs(after.time - before.time) > kJumpSlack;
}

// The first pack of the clip that follows `before`, which lies after it and at or before `after`.
ClipIndex::Point clipStart(const ByteSource& file, ClipIndex::Point before, ClipIndex::Point after,
                           Transport transport) {
    while (after.offset - before.offset > 1) {
        const std::int64_t mid = before.offset + (after.offset - before.offset) / 2;
        auto pack = packAt(file, mid, transport);
        if (!pack || pack->offset >= after.offset) {
            pack = packAt(file, before.offset + 1, transport);
            if (!pack || pack->offset >= after.offset) break;
        }
        if (startsNewClip(before, *pack)) {
            after = *pack;
        } else {
            before = *pack;
        }
    }
    return after;
}

std::vector<ClipIndex::Point> samplePacks(const ByteSource& file, Transport transport) {
    std::vector<ClipIndex::Point> packs;
    const std::int64_t step = std::max<std::int64_t>(kFirstLook, file.size() / kSamples);
    for (std::int64_t offset = 0; offset < file.size(); offset += step) {
        auto pack = packAt(file, offset, transport);
        if (pack && (packs.empty() || pack->offset > packs.back().offset)) packs.push_back(*pack);
    }
    return packs;
}

std::vector<ClipIndex::Segment> splitClips(const ByteSource& file,
                                           const std::vector<ClipIndex::Point>& packs,
                                           Transport transport) {
    std::vector<ClipIndex::Segment> clips(1);
    clips.back().offset = packs.front().offset;
    clips.back().firstClock = packs.front().time;
    for (std::size_t i = 0; i < packs.size(); ++i) {
        if (i > 0 && startsNewClip(packs[i - 1], packs[i])) {
            const auto start = clipStart(file, packs[i - 1], packs[i], transport);
            clips.emplace_back();
            clips.back().offset = start.offset;
            clips.back().firstClock = start.time;
            if (start.offset < packs[i].offset) clips.back().packs.push_back(start);
        }
        clips.back().packs.push_back(packs[i]);
    }
    return clips;
}

// The length of the unit whose start code (0xB9 or above) is at p: the end code, a pack header
// of MPEG-1 or MPEG-2, or a packet; 0 for a pack header of neither. Reads up to 14 bytes.
std::size_t unitLength(const std::uint8_t* p) {
    if (p[3] == 0xB9) return 4;
    if (p[3] != 0xBA) return 6 + (std::size_t(p[4]) << 8 | p[5]);
    if ((p[4] & 0xC0) == 0x40) return 14 + (p[13] & 7);
    if ((p[4] & 0xF0) == 0x20) return 12;
    return 0;
}

// Notes, in a clip without time stamps, each key picture: the pack that holds its sequence
// header, and the time it shows, which is the fields of every group before its own and its place
// in its own (a group's first pictures to show come after its key picture). A decoder started
// there counts on from that time; with soft pulldown its count drifts, by about a picture in
// half a second, so every key picture is noted, not only some.
class UnstampedKeys {
  public:
    explicit UnstampedKeys(std::vector<ClipIndex::KeyPicture>& keys) : keys_(keys) {}

    void pack(std::int64_t offset) { pack_ = offset; }
    // Feeds `video` with one packet's payload, noting a key picture whose headers it holds.
    void payload(VideoTime& video, const std::uint8_t* p, std::size_t size) {
        const std::size_t sequence = sequenceHeaderIn(p, size);
        video.feed(p, sequence);
        if (sequence < size)
            note(video.nanoseconds(), readPictureHeaders(p + sequence, size - sequence));
        video.feed(p + sequence, size - sequence);
    }

  private:
    static std::size_t sequenceHeaderIn(const std::uint8_t* p, std::size_t size) {
        for (std::size_t i = 0; i + 4 <= size; ++i) {
            if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB3) return i;
        }
        return size;
    }
    void note(std::int64_t groupStart, const PictureHeaders& headers) {
        if (headers.type != PictureHeaders::kKey || headers.period <= 0) return;
        const std::int64_t time = groupStart + headers.temporalReference * headers.period;
        keys_.push_back({{pack_, time}, time});
    }

    std::vector<ClipIndex::KeyPicture>& keys_;
    std::int64_t pack_ = 0;
};

// A clip whose packets carry no time stamp at all (video multiplexed without any made up for
// it) plays as long as its video: its fields are counted through the whole clip, as in MPEG
// video with no container. Each read ends before the first packet it does not hold whole.
std::int64_t unstampedLength(const ByteSource& file, std::int64_t from, std::int64_t to,
                             std::vector<ClipIndex::KeyPicture>& keys) {
    constexpr std::int64_t kChunk = 1 << 20;
    VideoTime video;
    UnstampedKeys keyPictures(keys);
    for (std::int64_t at = from; at < to;) {
        const std::int64_t asked = std::min(kChunk, to - at);
        const auto bytes = file.read(at, asked);
        std::size_t i = 0;
        while (i + 6 <= bytes.size()) {
            const std::uint8_t* p = &bytes[i];
            const std::size_t left = bytes.size() - i;
            if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] < 0xB9) {
                ++i;
                continue;
            }
            if (p[3] == 0xBA && left < 14) break;
            const std::size_t length = unitLength(p);
            if (length == 0) {
                ++i;
                continue;
            }
            if (length > left) break;
            if (p[3] == 0xBA) keyPictures.pack(at + std::int64_t(i));
            if (startsVideoPacket(p)) {
                const std::size_t payload = std::min(length, payloadStart(p, length));
                keyPictures.payload(video, p + payload, length - payload);
            }
            i += length;
        }
        if (std::int64_t(bytes.size()) < asked || i == 0) break;
        at += std::int64_t(i);
    }
    return video.nanoseconds();
}

void measureClips(const ByteSource& file, std::vector<ClipIndex::Segment>& clips,
                  Transport transport, std::int64_t window = kWindow) {
    std::int64_t time = 0;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        auto& clip = clips[i];
        const std::int64_t end = i + 1 < clips.size() ? clips[i + 1].offset : file.size();
        const auto head = headOf(file, clip.offset, end, window, transport);
        const auto tail = tailOf(file, clip.offset, end, window, transport, head);
        clip.startTime = time;
        clip.firstStamp = head.first < tail.end ? ticksToNs(head.first) : 0;
        const bool stamped = head.first != INT64_MAX;
        clip.length = head.first < tail.end ? ticksToNs(tail.end - head.first) : 0;
        if (!stamped && !transport)
            clip.length = unstampedLength(file, clip.offset, end, clip.keys);
        time += clip.length;
    }
}

// The rate of a pack header at p, in bytes a second: the most that the stream carries.
std::int64_t muxRate(const std::uint8_t* p, std::size_t left) {
    if (left >= 14 && (p[4] & 0xC0) == 0x40) {
        return 50 * (std::int64_t(p[10]) << 14 | std::int64_t(p[11]) << 6 | p[12] >> 2);
    }
    if (left >= 12 && (p[4] & 0xF0) == 0x20) {
        return 50 * (std::int64_t(p[9] & 0x7F) << 15 | std::int64_t(p[10]) << 7 | p[11] >> 1);
    }
    return 0;
}

// A pack header followed by whole packets up to the next pack: its bytes may occur by chance in
// other data, a run of packets that each end where the next start code begins hardly.
bool packsFollowOn(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    constexpr int kUnits = 4;
    for (int unit = 0; unit < kUnits; ++unit) {
        if (at + 14 > bytes.size()) return unit >= 2;
        const std::uint8_t* p = &bytes[at];
        if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] < 0xB9) return false;
        if (p[3] == 0xB9) return unit >= 1;
        const std::size_t length = unitLength(p);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// Whether a program stream holds several clips, told from its first and last packs: the last
// clock runs behind the first, or more bytes lie between them than the stream's rate carries
// in the time between. Clips joined whose stated rate leaves room for all their bytes are not
// seen.
bool looksJoined(const ByteSource& file, std::int64_t window) {
    const auto head = file.read(0, std::min(window, file.size()));
    const std::int64_t tailStart = std::max<std::int64_t>(0, file.size() - window);
    const auto tail = programPacksIn(file.read(tailStart, window), tailStart, false);
    if (head.size() < 4 || !startCode(head.data(), 0xBA) || tail.empty()) return false;
    const auto first = packClock(head.data(), head.size());
    const std::int64_t rate = muxRate(head.data(), head.size());
    if (!first || rate <= 0) return false;
    const ClipIndex::Point last = tail.back();
    if (last.time < *first) return true;
    const std::int64_t carried = (last.time - *first) * rate / 90'000;
    return last.offset > carried + carried / 10 + kWindow;
}

// Clips joined whose rate leaves room for all their bytes (byte-joined DVD VOBs) still show
// where a clock starts again: the first pack, a pack at each of a few places between and the
// last pack do not run in order. A clock never runs backwards within a clip.
bool clocksRunBack(const ByteSource& file, std::int64_t window) {
    constexpr std::int64_t kProbes = 8;
    constexpr std::int64_t kProbe = 4096;  // holds a pack header of any disc's stream
    const std::int64_t between = file.size() - 2 * window;
    const auto first = packAt(file, 0, nullptr);
    if (between <= 0 || !first) return false;
    std::int64_t last = first->time;
    for (std::int64_t i = 1; i <= kProbes + 1; ++i) {
        const std::int64_t at =
            i <= kProbes ? window + between * i / (kProbes + 1) : file.size() - window;
        const auto packs =
            programPacksIn(file.read(at, i <= kProbes ? kProbe : window), at, i <= kProbes);
        if (packs.empty()) continue;
        if (packs.back().time < last) return true;
        last = packs.back().time;
    }
    return false;
}

}  // namespace

// A video CD track opens with empty sectors; the stream begins after their zeros.
std::optional<std::int64_t> programStreamStart(const ByteSource& file, std::int64_t within) {
    std::int64_t from = 0;
    for (;; from += within) {
        const auto bytes = file.read(from, within);
        const auto data = std::find_if(bytes.begin(), bytes.end(), [](auto b) { return b != 0; });
        if (data != bytes.end()) {
            from = std::max<std::int64_t>(0, from + (data - bytes.begin()) - 2);
            break;
        }
        if (std::int64_t(bytes.size()) < within || from >= kLookBack) return std::nullopt;
    }
    const auto head = file.read(from, within);
    for (const ClipIndex::Point& pack : programPacksIn(head, from, false)) {
        if (pack.offset == 0 || packsFollowOn(head, std::size_t(pack.offset - from))) {
            return pack.offset;
        }
    }
    return std::nullopt;
}

std::int64_t programStreamLength(const ByteSource& file, std::int64_t window) {
    if (looksJoined(file, window) || clocksRunBack(file, window)) {
        const std::shared_ptr<const ByteSource> borrowed(std::shared_ptr<void>(), &file);
        return ClipIndex::build(borrowed).duration();
    }
    std::vector<ClipIndex::Segment> clip(1);
    measureClips(file, clip, nullptr, window);
    return clip.front().length;
}

ClipIndex ClipIndex::build(const std::string& path) {
    return build(clipBytes(openRegularSource(path)));
}

ClipIndex ClipIndex::build(const std::string& path, const std::atomic<bool>& stop) {
    return build(openRegularSource(path), stop);
}

// The index keeps the unstopped view for later reads, which no stop is to cut short.
ClipIndex ClipIndex::build(std::shared_ptr<const ByteSource> file, const std::atomic<bool>& stop) {
    std::shared_ptr<const ByteSource> view = clipBytes(std::move(file));
    ClipIndex index = build(std::make_shared<StoppableSource>(view, stop));
    index.source_ = std::move(view);
    return index;
}

ClipIndex ClipIndex::buildHead(std::shared_ptr<const ByteSource> file, std::int64_t bytes) {
    std::shared_ptr<const ByteSource> view = clipBytes(std::move(file));
    // A tag before the sound (its cover art may take megabytes) does not count in the head.
    const std::vector<std::uint8_t> opening = view->read(0, 10);
    const std::int64_t end = std::int64_t(id3v2Length(opening.data(), opening.size())) + bytes;
    const bool cut = end < view->size();
    ClipIndex index = build(std::make_shared<ByteRange>(view, 0, cut ? end : view->size()));
    // Bytes that open like a program stream as far as the head goes may be MPEG audio after all:
    // the whole file's index alone tells.
    if (!index.audio()) return ClipIndex();
    // What the head holds of a later clip may be less than its encoder's silence, which would
    // make it look damaged; its bytes play as the clip's before it until the whole index is in.
    if (cut && index.segments_.size() > 1) index.segments_.pop_back();
    index.source_ = std::move(view);
    return index;
}

bool ClipIndex::walksWholeFile(const std::string& path) {
    const auto source = clipBytes(openRegularSource(path));
    const ByteSource& file = *source;
    if (transportFormatIn(file.read(0, kWindow)) || programStreamStart(file)) return false;
    const auto head = file.read(0, 4);
    return !(head.size() == 4 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0xB3);
}

// Video CD tracks joined byte for byte are clips of their own, whatever their clocks say.
ClipIndex ClipIndex::build(std::shared_ptr<const ByteSource> source) {
    const auto starts = source->trackStarts();
    if (starts.size() < 2) return buildOne(std::move(source));
    ClipIndex index;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::int64_t end = i + 1 < starts.size() ? starts[i + 1] : source->size();
        const ClipIndex track = buildOne(std::make_shared<ByteRange>(source, starts[i], end));
        if (track.empty()) continue;
        index.kind_ = track.kind_;
        const std::int64_t time = index.duration();
        for (Segment clip : track.segments_) {
            clip.offset += starts[i];
            clip.startTime += time;
            for (Point& pack : clip.packs) pack.offset += starts[i];
            index.segments_.push_back(std::move(clip));
        }
    }
    index.source_ = std::move(source);
    return index;
}

ClipIndex ClipIndex::buildOne(std::shared_ptr<const ByteSource> source) {
    ClipIndex index;
    index.source_ = std::move(source);
    const ByteSource& file = *index.source_;
    if (file.size() == 0) return index;
    // A program stream opens with a pack header (or, cut from a longer one, with the rest of a
    // pack before it), MPEG video with a sequence header; anything else may be MPEG audio.
    if (auto format = transportFormatIn(file.read(0, kWindow))) {
        index.transport_ = std::make_shared<const TransportFormat>(std::move(*format));
    }
    const Transport transport = index.transport_.get();
    const auto start = transport ? std::optional<std::int64_t>(0) : programStreamStart(file);
    if (transport) {
        index.kind_ = Kind::TransportStream;
    } else if (!start) {
        index.segments_ = indexElementaryVideo(file);
        index.kind_ = Kind::Video;
        if (!index.segments_.empty()) return index;
        index.segments_ = indexAudioFrames(file);
        index.kind_ = Kind::Audio;
        return index;
    }
    auto packs = samplePacks(file, transport);
    std::erase_if(packs, [&start](const Point& pack) { return pack.offset < *start; });
    if (packs.empty()) return index;
    auto clips = splitClips(file, packs, transport);
    measureClips(file, clips, transport);
    index.segments_ = std::move(clips);
    return index;
}

int ClipIndex::program() const {
    return transport_ ? transport_->program : -1;
}

// Where a transport stream demultiplexer starts, a unit of every stream begins within a second.
std::map<int, std::int64_t> ClipIndex::firstStampsAfter(std::int64_t offset) const {
    std::map<int, std::int64_t> stamps;
    if (!transport_) return stamps;
    for (const auto& [pid, ticks] :
         firstUnitStamps(*transport_, source_->read(offset, 4 * kWindow), offset)) {
        stamps[pid] = ticksToNs(ticks);
    }
    return stamps;
}

namespace {

// Follows the pictures of a program stream's video packets for its key pictures: those that a
// sequence header leads. A stamped packet stamps the first picture that starts in it. The
// multiplexer leaves many key pictures without a stamp (another picture began first in their
// packet); such a key picture takes its time from the next stamped picture of its group, by
// their temporal references, a few pictures apart at most, where no picture in between repeats
// a field. A key picture left without a time is passed over. Reading can start at the pack that
// holds the sequence header.
class KeyPictureScan {
  public:
    KeyPictureScan(const ClipIndex::Segment& clip, std::int64_t until)
        : clip_(clip), until_(until) {}

    void pack(const ClipIndex::Point& at) { pack_ = at; }
    void packet(std::optional<std::int64_t> stamp) { stamp_ = stamp; }
    void startCode(const std::uint8_t* p, std::size_t left) {
        if (p[3] == 0xB3) {
            sequence_ = pack_;
            unstamped_.reset();
            if (const std::int64_t period = picturePeriod(p, left)) period_ = period;
        } else if (p[3] == 0xB8 || repeatsAField(p, left)) {
            unstamped_.reset();
        } else if (p[3] == 0x00 && left >= 6) {
            picture(temporalReference(p), std::exchange(stamp_, std::nullopt));
        }
    }
    const std::optional<ClipIndex::KeyPicture>& latest() const { return latest_; }

  private:
    static constexpr int kFarthest = 3;  // pictures between a key picture and its stamped neighbour

    static int temporalReference(const std::uint8_t* p) { return p[4] << 2 | p[5] >> 6; }
    // A picture coding extension of a field, or of a frame that repeats one (pulldown): pictures
    // then show for unequal times, and a key picture is not timed by its neighbour's stamp.
    static bool repeatsAField(const std::uint8_t* p, std::size_t left) {
        return p[3] == 0xB5 && left >= 8 && p[4] >> 4 == 8 &&
               ((p[6] & 0x03) != 0x03 || (p[7] & 0x02) != 0);
    }

    void picture(int reference, std::optional<std::int64_t> stamp) {
        const std::optional<ClipIndex::Point> from = std::exchange(sequence_, std::nullopt);
        if (from && !stamp) {
            unstamped_ = from;
            unstampedReference_ = reference;
            return;
        }
        if (!stamp) return;
        const std::int64_t at = clip_.startTime + ticksToNs(*stamp) - clip_.firstStamp;
        if (from) {
            found(*from, at);
        } else if (unstamped_ && period_ > 0 &&
                   std::abs(reference - unstampedReference_) <= kFarthest) {
            found(*unstamped_, at - (reference - unstampedReference_) * period_);
        }
        unstamped_.reset();
    }
    void found(const ClipIndex::Point& from, std::int64_t at) {
        if (at <= until_) latest_ = ClipIndex::KeyPicture{from, at};
    }

    const ClipIndex::Segment& clip_;
    std::int64_t until_;
    std::int64_t period_ = 0;  // of a picture, in nanoseconds
    std::optional<ClipIndex::Point> pack_;
    std::optional<ClipIndex::Point> sequence_;   // the pack of a sequence header not yet followed
    std::optional<std::int64_t> stamp_;          // of the packet, until a picture takes it
    std::optional<ClipIndex::Point> unstamped_;  // a key picture of this group without a stamp
    int unstampedReference_ = 0;                 // and its temporal reference
    std::optional<ClipIndex::KeyPicture> latest_;
};

// The last key picture at or before `time` in bytes of `clip` read from `offset`.
std::optional<ClipIndex::KeyPicture> lastKeyPicture(const std::vector<std::uint8_t>& bytes,
                                                    std::int64_t offset,
                                                    const ClipIndex::Segment& clip,
                                                    std::int64_t time) {
    KeyPictureScan scan(clip, time);
    for (std::size_t i = 0; i + 6 <= bytes.size();) {
        const std::uint8_t* p = &bytes[i];
        const std::size_t left = bytes.size() - i;
        if (!startCode(p, p[3]) || p[3] < 0xBA) {
            ++i;
            continue;
        }
        if (p[3] == 0xBA) {
            if (const auto clock = packClock(p, left)) {
                scan.pack({offset + std::int64_t(i),
                           clip.startTime + ticksToNs(*clock - clip.firstClock)});
            }
            i += 4;
            continue;
        }
        const std::size_t length = std::min(left, 6 + (std::size_t(p[4]) << 8 | p[5]));
        if (startsVideoPacket(p)) {
            scan.packet(packetStamp(p, left));
            for (std::size_t j = payloadStart(p, length); j + 4 <= length; ++j) {
                if (p[j] == 0 && p[j + 1] == 0 && p[j + 2] == 1) scan.startCode(p + j, length - j);
            }
        }
        i += length;
    }
    return scan.latest();
}

std::optional<ClipIndex::KeyPicture> unstampedKeyBefore(const ClipIndex::Segment& clip,
                                                        std::int64_t time) {
    const auto after = std::find_if(clip.keys.begin(), clip.keys.end(), [&](const auto& key) {
        return clip.startTime + key.time > time;
    });
    if (after == clip.keys.begin()) return std::nullopt;
    const ClipIndex::KeyPicture& key = *std::prev(after);
    return ClipIndex::KeyPicture{{key.from.offset, clip.startTime + key.from.time},
                                 clip.startTime + key.time};
}

}  // namespace

std::optional<ClipIndex::KeyPicture> ClipIndex::keyPictureBefore(std::int64_t time,
                                                                 std::int64_t span) const {
    if (!programStream() || segments_.empty()) return std::nullopt;
    const Segment& clip = clipAt(time);
    if (!clip.keys.empty()) return unstampedKeyBefore(clip, time);
    const auto next = std::find_if(segments_.begin(), segments_.end(),
                                   [&clip](const Segment& c) { return c.offset > clip.offset; });
    const std::int64_t clipEnd = next == segments_.end() ? source_->size() : next->offset;
    // A picture's bytes come ahead of the time it shows, by up to the decoder's buffer (a second).
    constexpr std::int64_t kAhead = 1'000'000'000;
    // A group of pictures longer than what fits here is not looked through for its key picture.
    constexpr std::int64_t kMostRead = 32 << 20;
    const std::int64_t to = std::min(clipEnd, locate(time).offset + kFirstLook);
    const std::int64_t from =
        std::max(locate(std::max(clip.startTime, time - span - kAhead)).offset, to - kMostRead);
    return lastKeyPicture(source_->read(from, to - from), from, clip, time);
}

std::int64_t ClipIndex::clockToNs(std::int64_t ticks) {
    return ticksToNs(ticks);
}

std::int64_t ClipIndex::duration() const {
    if (segments_.empty()) return 0;
    return segments_.back().startTime + segments_.back().length;
}

const ClipIndex::Segment& ClipIndex::clipAt(std::int64_t time) const {
    auto clip = std::find_if(segments_.rbegin(), segments_.rend(),
                             [time](const Segment& s) { return s.startTime <= time; });
    return clip == segments_.rend() ? segments_.front() : *clip;
}

// The sampled packs narrow the place down; the packs between two samples are read to find it.
ClipIndex::Point ClipIndex::locate(std::int64_t time) const {
    if (segments_.empty()) return {};
    const Segment& s = clipAt(time);
    const auto timeOf = [&s](const Point& pack) {
        return s.startTime + ticksToNs(pack.time - s.firstClock);
    };
    Point found{s.offset, s.firstClock};
    std::int64_t until = s.packs.empty() ? s.offset : s.packs.front().offset;
    for (std::size_t i = 0; i < s.packs.size() && timeOf(s.packs[i]) <= time; ++i) {
        found = s.packs[i];
        until = i + 1 < s.packs.size() ? s.packs[i + 1].offset : found.offset + kWindow;
    }
    const ByteSource& file = *source_;
    for (const Point& pack :
         packsIn(transport_.get(), file.read(found.offset, until - found.offset), found.offset,
                 false)) {
        if (timeOf(pack) > time || startsNewClip(found, pack)) break;
        found = pack;
    }
    return {found.offset, timeOf(found)};
}

}  // namespace tessaroy
