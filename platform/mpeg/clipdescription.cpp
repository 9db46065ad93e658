#include "platform/mpeg/clipdescription.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "platform/core/posixfile.h"
#include "platform/mpeg/audioframes.h"
#include "platform/mpeg/clipbytes.h"
#include "platform/mpeg/clipindex_ts.h"
#include "platform/mpeg/clipindex_video.h"

namespace tessaroy {

namespace {

// A clip is read from its head and, where its duration needs it, its tail: 64 KiB in all.
constexpr std::int64_t kHead = 32 * 1024;
constexpr std::int64_t kTail = 32 * 1024;
constexpr std::size_t kStreamBytes = 16 * 1024;  // of each stream's payload, for its headers
constexpr std::size_t kTsPacket = 188;
constexpr std::int64_t kSlack = 8 * 1024;    // bytes that a rate read from the head may miss
constexpr std::int64_t kHeaderSlack = 1024;  // bytes beyond an MP3 header's count: a stray tag
constexpr std::int64_t kTicksPerSecond = 90'000;
// Frame rates in thousandths by the frame rate code of a sequence header.
constexpr int kFrameRates[9] = {0, 23976, 24000, 25000, 29970, 30000, 50000, 59940, 60000};

using Bytes = std::vector<std::uint8_t>;

// `count` units at `rate` a second, in nanoseconds, without overflowing for any file size.
std::int64_t unitsToNs(std::int64_t count, std::int64_t rate) {
    constexpr std::int64_t kNs = 1'000'000'000;
    return count / rate * kNs + count % rate * kNs / rate;
}

bool startCodeAt(const Bytes& b, std::size_t i) {
    return i + 4 <= b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1;
}

// MPEG-1 or MPEG-2 video from its sequence header; a sequence extension after it makes it
// MPEG-2.
std::optional<StreamInfo> videoIn(const Bytes& b) {
    for (std::size_t i = 0; i + 12 <= b.size(); ++i) {
        if (!startCodeAt(b, i) || b[i + 3] != 0xB3) continue;
        const int rate = b[i + 7] & 0x0F;
        StreamInfo video;
        video.width = b[i + 4] << 4 | b[i + 5] >> 4;
        video.height = (b[i + 5] & 0x0F) << 8 | b[i + 6];
        if (rate == 0 || rate > 8 || video.width == 0 || video.height == 0) continue;
        video.frameRate = kFrameRates[rate];
        video.format = "MPEG-1 video";
        for (std::size_t j = i + 12; j + 5 <= b.size(); ++j) {
            if (!startCodeAt(b, j)) continue;
            if (b[j + 3] == 0xB5 && (b[j + 4] >> 4) == 1) video.format = "MPEG-2 video";
            if (b[j + 3] != 0xB2 && b[j + 3] != 0xB5) break;
        }
        return video;
    }
    return std::nullopt;
}

std::string audioFormat(const AudioFrameHeader& frame) {
    if (frame.layer == 3) return "MP3";
    const std::string version = frame.version == 25 ? "2.5" : std::to_string(frame.version);
    return "MPEG-" + version + " Layer " + (frame.layer == 1 ? "I" : "II") + " audio";
}

bool sameKind(const AudioFrameHeader& a, const AudioFrameHeader& b) {
    return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate;
}

// A frame at `at` that two more frames of its kind follow: one header alone is too easily
// met in other bytes.
std::optional<AudioFrameHeader> framesAt(const Bytes& b, std::size_t at) {
    const auto first = audioFrameAt(b.data() + at, b.size() - at);
    if (!first || first->length < 4) return std::nullopt;
    std::size_t next = at + first->length;
    for (int more = 0; more < 2 && next < b.size(); ++more) {
        const auto frame = audioFrameAt(b.data() + next, b.size() - next);
        if (!frame || frame->length < 4 || !sameKind(*first, *frame)) return std::nullopt;
        next += frame->length;
    }
    return first;
}

StreamInfo audioStream(const AudioFrameHeader& frame) {
    StreamInfo audio;
    audio.kind = StreamInfo::Kind::Audio;
    audio.format = audioFormat(frame);
    audio.sampleRate = frame.sampleRate;
    audio.channelMode = frame.channelMode;
    return audio;
}

std::optional<StreamInfo> audioIn(const Bytes& b) {
    for (std::size_t i = 0; i + 4 <= b.size(); ++i) {
        if (const auto frame = framesAt(b, i)) return audioStream(*frame);
    }
    return std::nullopt;
}

// Private stream 1 of a DVD program stream carries its kind in the payload's first byte.
std::optional<StreamInfo> privateStreamIn(const Bytes& b) {
    if (b.empty()) return std::nullopt;
    StreamInfo audio;
    audio.kind = StreamInfo::Kind::Audio;
    if (b[0] >= 0x80 && b[0] <= 0x87) {
        audio.format = "AC-3 audio";
    } else if (b[0] >= 0x88 && b[0] <= 0x8F) {
        audio.format = "DTS audio";
    } else if (b[0] >= 0xA0 && b[0] <= 0xA7) {
        audio.format = "LPCM audio";
    } else {
        return std::nullopt;
    }
    return audio;
}

void keepPayload(Bytes& to, const std::uint8_t* from, std::size_t length) {
    const std::size_t take = std::min(length, kStreamBytes - std::min(kStreamBytes, to.size()));
    to.insert(to.end(), from, from + take);
}

// Video streams first, then audio, each in the order of their stream ids.
void addStreams(ClipDescription& clip, const std::map<std::uint8_t, Bytes>& payloads) {
    for (const auto& [id, bytes] : payloads) {
        if (id < 0xE0) continue;
        auto video = videoIn(bytes);
        if (!video) video = StreamInfo{StreamInfo::Kind::Video, "MPEG video"};
        clip.streams.push_back(*video);
    }
    for (const auto& [id, bytes] : payloads) {
        if (id >= 0xE0) continue;
        if (auto audio = id == 0xBD ? privateStreamIn(bytes) : audioIn(bytes)) {
            clip.streams.push_back(*audio);
        }
    }
}

// A file whose last bytes are read once: the length of a program stream looks at them twice,
// for the clock of its last pack and for its last stamps.
class TailOfFile final : public ByteSource {
  public:
    explicit TailOfFile(const ByteSource& file)
        : file_(file),
          start_(std::max<std::int64_t>(0, file.size() - kTail)),
          tail_(file.read(start_, kTail)) {}

    std::int64_t size() const override { return file_.size(); }
    std::vector<std::uint8_t> read(std::int64_t offset, std::int64_t length) const override {
        offset = std::clamp<std::int64_t>(offset, 0, size());
        const std::int64_t end = std::min(size(), offset + std::max<std::int64_t>(length, 0));
        if (end <= start_) return file_.read(offset, end - offset);
        Bytes bytes = offset < start_ ? file_.read(offset, start_ - offset) : Bytes();
        if (std::int64_t(bytes.size()) < std::max<std::int64_t>(0, start_ - offset)) return bytes;
        const std::int64_t from = std::max(offset, start_) - start_;
        const std::int64_t to = std::min(end - start_, std::int64_t(tail_.size()));
        if (from < to) bytes.insert(bytes.end(), tail_.begin() + from, tail_.begin() + to);
        return bytes;
    }

  private:
    const ByteSource& file_;
    std::int64_t start_;
    Bytes tail_;
};

// A piece cut from a program stream reaches its first sequence header only after the start of
// its video's payload, and maybe after its head: sequence headers lie up to a second apart.
void describeVideoFurther(const ByteSource& file, ClipDescription& clip) {
    constexpr std::int64_t kFurther = 1024 * 1024;
    const auto unknown = std::find_if(clip.streams.begin(), clip.streams.end(), [](const auto& s) {
        return s.kind == StreamInfo::Kind::Video && s.width == 0;
    });
    if (unknown == clip.streams.end()) return;
    if (const auto video = videoIn(file.read(0, kFurther))) *unknown = *video;
}

// Walks the packets of the head of a program stream, keeping each stream's first payload.
void describeProgramStream(const ByteSource& file, const Bytes& head, ClipDescription& clip) {
    std::map<std::uint8_t, Bytes> payloads;
    std::size_t i = 0;
    while (i + 6 <= head.size()) {
        if (!startCodeAt(head, i) || head[i + 3] < 0xB9) {
            ++i;
            continue;
        }
        const std::uint8_t id = head[i + 3];
        if (id == 0xBA) {
            i += (head[i + 4] & 0xC0) == 0x40 && i + 14 <= head.size() ? 14 + (head[i + 13] & 7)
                                                                       : 12;
            continue;
        }
        if (id == 0xB9) break;
        const std::size_t left = head.size() - i;
        const std::size_t length =
            std::min(left, 6 + (std::size_t(head[i + 4]) << 8 | head[i + 5]));
        if (id == 0xBD || id >= 0xC0) {
            const std::size_t start = std::min(length, payloadStart(&head[i], length));
            keepPayload(payloads[id], &head[i + start], length - start);
        }
        i += length;
    }
    addStreams(clip, payloads);
    describeVideoFurther(file, clip);
    const std::int64_t length = programStreamLength(TailOfFile(file), kTail);
    if (length > 0) clip.duration = length;
}

struct TsStream {
    int type = 0;
    Bytes payload;
    std::int64_t firstStamp = -1;
};

struct TsPacket {
    int pid = 0;
    bool unitStart = false;
    const std::uint8_t* payload = nullptr;
    std::size_t length = 0;
};

std::optional<TsPacket> tsPacketAt(const Bytes& b, std::size_t at) {
    if (at + kTsPacket > b.size() || b[at] != 0x47) return std::nullopt;
    const std::uint8_t* p = &b[at];
    TsPacket packet;
    packet.pid = (p[1] & 0x1F) << 8 | p[2];
    packet.unitStart = p[1] & 0x40;
    const int control = (p[3] >> 4) & 3;
    if (!(control & 1)) return packet;
    const std::size_t start = control & 2 ? 5 + std::size_t(p[4]) : 4;
    if (start >= kTsPacket) return packet;
    packet.payload = p + start;
    packet.length = kTsPacket - start;
    return packet;
}

// The section that starts in a packet's payload after its pointer field, if it fits there.
std::optional<std::pair<const std::uint8_t*, std::size_t>> sectionIn(const TsPacket& packet) {
    if (!packet.unitStart || packet.length < 1) return std::nullopt;
    const std::size_t at = 1 + std::size_t(packet.payload[0]);
    if (at + 3 > packet.length) return std::nullopt;
    const std::uint8_t* s = packet.payload + at;
    const std::size_t length = 3 + (std::size_t(s[1] & 0x0F) << 8 | s[2]);
    if (at + length > packet.length || length < 12) return std::nullopt;
    return std::pair(s, length - 4);  // without its CRC
}

class TransportStream {
  public:
    // The program whose map table has this PID; the first in the association table where -1.
    explicit TransportStream(int tablePid) : pmt_(tablePid), chosen_(tablePid >= 0) {}

    void packet(const TsPacket& packet) {
        if (packet.pid == 0) {
            programTable(packet);
        } else if (packet.pid == pmt_) {
            streamTable(packet);
        } else if (auto stream = streams_.find(packet.pid); stream != streams_.end()) {
            payload(packet, stream->second);
        }
    }

    void describe(ClipDescription& clip) const {
        for (const int pid : order_) {
            if (auto stream = streamOf(streams_.at(pid))) clip.streams.push_back(*stream);
        }
    }

    std::int64_t firstStamp() const {
        std::int64_t first = -1;
        for (const auto& [pid, stream] : streams_) {
            if (stream.firstStamp >= 0 && (first < 0 || stream.firstStamp < first)) {
                first = stream.firstStamp;
            }
        }
        return first;
    }

    // Where the last unit of a stream whose packet starts with a stamp ends, in ticks.
    std::optional<std::int64_t> unitEnd(const TsPacket& packet) const {
        const auto stream = streams_.find(packet.pid);
        if (stream == streams_.end() || !packet.unitStart || packet.length < 32) {
            return std::nullopt;
        }
        const auto stamp = packetStamp(packet.payload, packet.length);
        if (!stamp) return std::nullopt;
        return *stamp + unitTicks(stream->second);
    }

  private:
    void programTable(const TsPacket& packet) {
        const auto section = sectionIn(packet);
        if (chosen_ || !section || section->first[0] != 0x00) return;
        const auto [s, length] = *section;
        for (std::size_t i = 8; i + 4 <= length; i += 4) {
            if ((s[i] << 8 | s[i + 1]) != 0) {
                pmt_ = (s[i + 2] & 0x1F) << 8 | s[i + 3];
                return;
            }
        }
    }

    void streamTable(const TsPacket& packet) {
        const auto section = sectionIn(packet);
        if (!section || section->first[0] != 0x02 || !order_.empty()) return;
        const auto [s, length] = *section;
        std::size_t i = 12 + (std::size_t(s[10] & 0x0F) << 8 | s[11]);
        while (i + 5 <= length) {
            const int pid = (s[i + 1] & 0x1F) << 8 | s[i + 2];
            if (!streams_.count(pid)) {
                streams_[pid].type = s[i];
                order_.push_back(pid);
            }
            i += 5 + (std::size_t(s[i + 3] & 0x0F) << 8 | s[i + 4]);
        }
    }

    static void payload(const TsPacket& packet, TsStream& stream) {
        if (!packet.payload) return;
        const std::uint8_t* p = packet.payload;
        std::size_t length = packet.length;
        if (packet.unitStart && length >= 9 && p[0] == 0 && p[1] == 0 && p[2] == 1) {
            if (const auto stamp = packetStamp(p, length); stamp && stream.firstStamp < 0) {
                stream.firstStamp = *stamp;
            }
            const std::size_t start = std::min(length, payloadStart(p, length));
            p += start;
            length -= start;
        }
        keepPayload(stream.payload, p, length);
    }

    static std::optional<StreamInfo> streamOf(const TsStream& stream) {
        const auto named = [](StreamInfo::Kind kind, const char* format) {
            return std::optional(StreamInfo{kind, format});
        };
        switch (stream.type) {
            case 0x01:
            case 0x02:
                if (auto video = videoIn(stream.payload)) return video;
                return named(StreamInfo::Kind::Video, "MPEG video");
            case 0x03:
            case 0x04:
                if (auto audio = audioIn(stream.payload)) return audio;
                return named(StreamInfo::Kind::Audio, "MPEG audio");
            case 0x06:
                // Private data, which M2TS multiplexers also carry MPEG audio and AC-3 in.
                if (auto audio = audioIn(stream.payload)) return audio;
                if (stream.payload.size() >= 2 && stream.payload[0] == 0x0B &&
                    stream.payload[1] == 0x77) {
                    return named(StreamInfo::Kind::Audio, "AC-3 audio");
                }
                return std::nullopt;
            case 0x0F:
                return named(StreamInfo::Kind::Audio, "AAC audio");
            case 0x1B:
                return named(StreamInfo::Kind::Video, "H.264 video");
            case 0x24:
                return named(StreamInfo::Kind::Video, "H.265 video");
            case 0x81:
                return named(StreamInfo::Kind::Audio, "AC-3 audio");
            default:
                return std::nullopt;
        }
    }

    // How long one picture or audio frame of the stream lasts, in ticks; one picture at
    // 25 frames a second where the stream does not say.
    static std::int64_t unitTicks(const TsStream& stream) {
        if (const auto info = streamOf(stream)) {
            if (info->frameRate > 0) return kTicksPerSecond * 1000 / info->frameRate;
            if (info->sampleRate > 0) {
                const auto frame = audioFrameAt(stream.payload.data(), stream.payload.size());
                const int samples = frame ? frame->samples : 1152;
                return std::int64_t(samples) * kTicksPerSecond / info->sampleRate;
            }
        }
        return 3600;
    }

    int pmt_ = -1;
    bool chosen_ = false;
    std::map<int, TsStream> streams_;
    std::vector<int> order_;
};

// Whether a transport stream holds several clips, told from the program's clock references
// in its head and tail: the last runs behind the first, or more bytes lie between them than
// the rate between the head's first and last carries in the time between (40 % more, for a
// varying rate). Clips joined whose clocks run on are not seen.
bool transportLooksJoined(const TransportFormat& format, const Bytes& head, const Bytes& tail,
                          std::int64_t tailStart) {
    const auto first = transportClocksIn(format, head, 0);
    const auto last = transportClocksIn(format, tail, tailStart);
    if (first.empty() || last.empty()) return false;
    const ClipIndex::Point& a = first.front();
    const ClipIndex::Point& b = first.back();
    const ClipIndex::Point& end = last.back();
    if (end.time < a.time) return true;
    if (b.time <= a.time || end.offset <= b.offset) return false;
    const double rate = double(b.offset - a.offset) / double(b.time - a.time);
    const double carried = rate * double(end.time - a.time);
    return double(end.offset - a.offset) > 1.4 * carried + double(kSlack);
}

// Streams from the program tables of the program that plays; duration from the first stamp in
// the head to the end of the last stamped unit in the tail. Where the clocks show clips joined,
// or the multiplex holds other programs (whose packets may fill the tail), as the preview
// measures it.
void describeTransportStream(const ByteSource& file, const Bytes& head,
                             const TransportFormat& format, ClipDescription& clip) {
    TransportStream ts(format.tablePid);
    for (const std::size_t at : transportPackets(format, head, 0)) {
        if (const auto packet = tsPacketAt(head, at + format.lead)) ts.packet(*packet);
    }
    ts.describe(clip);
    const std::int64_t first = ts.firstStamp();
    const std::int64_t size = file.size();
    const auto step = std::int64_t(format.packet);
    const std::int64_t tailStart =
        (std::max<std::int64_t>(0, size - kTail) + step - 1) / step * step;
    const Bytes tail = file.read(tailStart, size - tailStart);
    if (format.programs > 1 || transportLooksJoined(format, head, tail, tailStart)) {
        const std::shared_ptr<const ByteSource> borrowed(std::shared_ptr<void>(), &file);
        clip.duration = ClipIndex::build(borrowed).duration();
        return;
    }
    std::int64_t end = -1;
    for (const std::size_t at : transportPackets(format, tail, tailStart)) {
        const auto packet = tsPacketAt(tail, at + format.lead);
        if (const auto unitEnd = packet ? ts.unitEnd(*packet) : std::nullopt) {
            end = std::max(end, *unitEnd);
        }
    }
    if (first >= 0 && end > first) clip.duration = ClipIndex::clockToNs(end - first);
}

// Where a group of pictures' header starts in `b`, and how many pictures start after it.
struct GroupStart {
    std::size_t at = 0;
    std::int64_t picturesAfter = 0;
};

std::vector<GroupStart> groupsIn(const Bytes& b) {
    std::vector<GroupStart> groups;
    for (std::size_t i = 0; i + 8 <= b.size(); ++i) {
        if (!startCodeAt(b, i)) continue;
        if (b[i + 3] == 0xB8) groups.push_back({i, 0});
        if (b[i + 3] == 0x00) {
            for (auto& group : groups) ++group.picturesAfter;
        }
    }
    return groups;
}

// A group's time code as a count of pictures: its hours, minutes, seconds and pictures at the
// nominal rate, less the two (at 59.94 Hz four) picture numbers that drop-frame time codes
// skip each minute but every tenth.
std::int64_t timeCodePictures(const std::uint8_t* g, int frameRate) {
    const bool dropFrame = g[4] & 0x80;
    const std::int64_t hours = (g[4] >> 2) & 0x1F;
    const std::int64_t minutes = (g[4] & 0x03) << 4 | g[5] >> 4;
    const std::int64_t seconds = (g[5] & 0x07) << 3 | g[6] >> 5;
    const std::int64_t pictures = (g[6] & 0x1F) << 1 | g[7] >> 7;
    const std::int64_t nominal = (frameRate + 500) / 1000;
    const std::int64_t allMinutes = hours * 60 + minutes;
    std::int64_t count = (allMinutes * 60 + seconds) * nominal + pictures;
    if (dropFrame && nominal % 30 == 0) count -= nominal / 15 * (allMinutes - allMinutes / 10);
    return count;
}

// Elementary video has no time stamps, but its groups of pictures carry time codes: the last
// group's, less the first's, plus the pictures of the last group make the clip's length. Taken
// only where it agrees roughly with the length that the head's bytes per picture give the
// whole file; a file whose time codes are all zero, or that holds several clips joined, fails
// that test and has its pictures counted.
std::optional<std::int64_t> lengthByTimeCodes(const ByteSource& file, const Bytes& head,
                                              int frameRate) {
    const std::int64_t size = file.size();
    if (size <= kHead + kTail || frameRate <= 0) return std::nullopt;
    const auto first = groupsIn(head);
    const Bytes tail = file.read(size - kTail, kTail);
    const auto last = groupsIn(tail);
    if (first.empty() || last.empty() || first.front().picturesAfter == 0) return std::nullopt;
    const std::int64_t pictures = timeCodePictures(&tail[last.back().at], frameRate) -
                                  timeCodePictures(&head[first.front().at], frameRate) +
                                  last.back().picturesAfter;
    const double estimate = double(size) * double(first.front().picturesAfter) /
                            double(std::int64_t(head.size()) - std::int64_t(first.front().at));
    if (pictures <= 0 || pictures < 0.6 * estimate || pictures > 1.6 * estimate) {
        return std::nullopt;
    }
    return unitsToNs(pictures * 1000, frameRate);
}

// Film with pulldown repeats the first field of some pictures, which time codes and counts of
// pictures leave out: its fields are counted.
bool repeatsFields(const Bytes& head) {
    for (std::size_t i = 0; i + 8 <= head.size(); ++i) {
        if (startCodeAt(head, i) && head[i + 3] == 0xB5 && (head[i + 4] >> 4) == 8 &&
            (head[i + 7] & 0x02) != 0) {
            return true;
        }
    }
    return false;
}

void describeElementaryVideo(const ByteSource& file, const Bytes& head, ClipDescription& clip) {
    auto video = videoIn(head);
    if (!video) return;
    clip.container = ClipDescription::Container::ElementaryVideo;
    clip.streams.push_back(*video);
    if (const auto length =
            repeatsFields(head) ? std::nullopt : lengthByTimeCodes(file, head, video->frameRate)) {
        clip.duration = *length;
        return;
    }
    const auto segments = indexElementaryVideo(file);
    if (!segments.empty()) clip.duration = segments.front().length;
}

// The frames of the head from `at`: whether their bit rates differ.
bool bitRatesVary(const Bytes& head, std::size_t at, int rate) {
    while (at < head.size()) {
        const auto frame = audioFrameAt(head.data() + at, head.size() - at);
        if (!frame || frame->length < 4) break;
        if (frame->bitRate != rate) return true;
        at += frame->length;
    }
    return false;
}

std::int64_t sumOfClips(const ByteSource& file) {
    std::int64_t length = 0;
    for (const auto& segment : indexAudioFrames(file)) length += segment.length;
    return length;
}

// An encoder header gives the frame count; without one a constant bit rate gives the
// duration from the size, and only a varying one needs every frame counted.
void describeAudio(const ByteSource& file, const Bytes& start, ClipDescription& clip) {
    const std::size_t tag = id3v2Length(start.data(), start.size());
    // A tag that holds pictures may be longer than the head; the frames are read after it.
    const Bytes head = tag + 4 * 1024 > start.size()
                           ? file.read(std::int64_t(tag), kHead)
                           : Bytes(start.begin() + std::ptrdiff_t(tag), start.end());
    const auto first = framesAt(head, 0);
    if (!first) return;
    clip.container = ClipDescription::Container::Audio;
    if (tag > 0) clip.tags.push_back("ID3v2 tag");
    const Bytes end = file.read(file.size() - 128, 128);
    const bool id3v1 = end.size() == 128 && !std::memcmp(end.data(), "TAG", 3) &&
                       file.size() - 128 >= std::int64_t(tag);
    if (id3v1) clip.tags.push_back("ID3v1 tag");
    const auto header = encoderHeaderIn(head.data(), std::min(first->length, head.size()));
    // The header frame is not sound: the first sound frame after it tells the rate and mode.
    const std::size_t sound = header ? first->length : 0;
    const auto soundFrame =
        sound < head.size() ? audioFrameAt(head.data() + sound, head.size() - sound) : std::nullopt;
    const AudioFrameHeader& frame = soundFrame ? *soundFrame : *first;
    StreamInfo audio = audioStream(frame);
    audio.variableRate = header ? header->variableRate : bitRatesVary(head, sound, frame.bitRate);
    if (!audio.variableRate) audio.bitRate = frame.bitRate;
    const std::int64_t frameBytes =
        file.size() - std::int64_t(tag) - (id3v1 ? 128 : 0) - std::int64_t(first->length);
    if (header && header->bytes > 0 && frameBytes > header->bytes + kHeaderSlack) {
        // More bytes than the header counts: clips joined, each with a header of its own. They
        // are measured as the preview measures them.
        clip.duration = sumOfClips(file);
    } else if (header && header->frames > 0) {
        // Every frame counts, the encoder's delay and padding too, as other tools count them.
        clip.duration = unitsToNs(header->frames * first->samples, first->sampleRate);
    } else if (!audio.variableRate && audio.bitRate > 0) {
        const std::int64_t bytes = file.size() - std::int64_t(tag + sound) - (id3v1 ? 128 : 0);
        clip.duration = unitsToNs(std::max<std::int64_t>(bytes, 0) * 8, audio.bitRate);
    } else {
        clip.duration = sumOfClips(file);
    }
    clip.streams.push_back(audio);
}

// A file whose head, which every part of the describer looks at, is read once.
class HeadOfFile final : public ByteSource {
  public:
    explicit HeadOfFile(const ByteSource& file) : file_(file), head_(file.read(0, kHead)) {}

    const Bytes& head() const { return head_; }
    std::int64_t size() const override { return file_.size(); }
    std::vector<std::uint8_t> read(std::int64_t offset, std::int64_t length) const override {
        const std::int64_t cached = std::int64_t(head_.size());
        offset = std::max<std::int64_t>(offset, 0);
        length = std::max<std::int64_t>(length, 0);
        if (offset >= cached) return file_.read(offset, length);
        const std::int64_t fromHead = std::min(length, cached - offset);
        Bytes bytes(head_.begin() + offset, head_.begin() + offset + fromHead);
        if (fromHead < length) {
            const Bytes rest = file_.read(cached, length - fromHead);
            bytes.insert(bytes.end(), rest.begin(), rest.end());
        }
        return bytes;
    }

  private:
    const ByteSource& file_;
    Bytes head_;
};

// A regular file read at any offset, counting the bytes it reads.
class RegularFileSource final : public ByteSource {
  public:
    RegularFileSource(const std::string& path, const std::atomic<bool>* stop)
        : stop_(stop), error_(openRegularFile(path, file_, size_)) {}

    int error() const { return error_; }
    std::int64_t bytesRead() const { return bytesRead_; }
    std::int64_t size() const override { return size_; }
    std::vector<std::uint8_t> read(std::int64_t offset, std::int64_t length) const override {
        if (stop_ && *stop_) return {};
        offset = std::clamp<std::int64_t>(offset, 0, size_);
        Bytes bytes(std::size_t(std::clamp<std::int64_t>(length, 0, size_ - offset)));
        std::size_t got = 0;
        if (const int err =
                file_.readAt(offset, reinterpret_cast<char*>(bytes.data()), bytes.size(), got)) {
            error_ = err;
        }
        bytes.resize(got);
        bytesRead_ += std::int64_t(got);
        return bytes;
    }

  private:
    PosixFile file_;
    std::int64_t size_ = 0;
    const std::atomic<bool>* stop_;
    mutable int error_ = 0;
    mutable std::int64_t bytesRead_ = 0;
};

ClipDescription describeBytes(const ByteSource& source);

// A piece cut from a program stream is described from its first whole pack.
void describeCutProgramStream(const ByteSource& source, std::int64_t start, ClipDescription& clip) {
    const std::shared_ptr<const ByteSource> borrowed(std::shared_ptr<void>(), &source);
    const ClipDescription packs = describeBytes(ByteRange(borrowed, start, source.size()));
    clip.container = packs.container;
    clip.streams = packs.streams;
    clip.duration = packs.duration;
}

ClipDescription describeBytes(const ByteSource& source) {
    const HeadOfFile file(source);
    const Bytes& head = file.head();
    ClipDescription clip;
    clip.size = file.size();
    if (head.size() >= 4 && startCodeAt(head, 0) && head[3] == 0xBA) {
        clip.container = ClipDescription::Container::ProgramStream;
        describeProgramStream(file, head, clip);
    } else if (const auto transport = transportFormatIn(head)) {
        clip.container = ClipDescription::Container::TransportStream;
        describeTransportStream(file, head, *transport, clip);
    } else if (head.size() >= 4 && startCodeAt(head, 0) && head[3] == 0xB3) {
        describeElementaryVideo(file, head, clip);
    } else if (const auto start = programStreamStart(file, kHead)) {
        describeCutProgramStream(file, *start, clip);
    } else {
        describeAudio(file, head, clip);
    }
    return clip;
}

// Video CD tracks: the first track's streams, and the length of all the tracks joined.
ClipDescription describeTracks(const std::shared_ptr<const SectorStream>& stream,
                               std::int64_t size) {
    const auto starts = stream->trackStarts();
    ClipDescription clip;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::int64_t end = i + 1 < starts.size() ? starts[i + 1] : stream->size();
        const ClipDescription track = describeBytes(ByteRange(stream, starts[i], end));
        if (i == 0) {
            clip = track;
        } else if (clip.duration >= 0) {
            clip.duration = track.duration >= 0 ? clip.duration + track.duration : -1;
        }
    }
    clip.size = size;
    return clip;
}

}  // namespace

// The head is read once, whether it opens a video CD track or the clip itself.
ClipDescription describeClip(const ByteSource& source) {
    const HeadOfFile file(source);
    const std::shared_ptr<const ByteSource> borrowed(std::shared_ptr<void>(), &file);
    if (const auto tracks = SectorStream::open(borrowed))
        return describeTracks(tracks, file.size());
    return describeBytes(file);
}

ClipDescription describeClip(const std::string& path, const std::atomic<bool>* stop) {
    const RegularFileSource file(path, stop);
    ClipDescription clip;
    if (file.error() == 0) clip = describeClip(file);
    // A read that failed on the way leaves nothing to trust of what was read before it.
    if (file.error() != 0) {
        clip = ClipDescription{};
        clip.error = file.error();
    }
    clip.bytesRead = file.bytesRead();
    return clip;
}

}  // namespace tessaroy
