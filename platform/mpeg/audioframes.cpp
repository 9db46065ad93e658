#include "platform/mpeg/audioframes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace tessaroy {

namespace {

constexpr std::int64_t kTicksPerSecond = 90'000;
constexpr std::int64_t kPointEvery = kTicksPerSecond / 4;
constexpr std::size_t kMaxResync = 64 * 1024;  // bytes of garbage tolerated between frames
// Samples that an MP3 decoder puts out before the first one that it was given; the encoder's
// header counts them in its padding, not in its delay.
constexpr std::int64_t kDecoderDelay = 529;

// Bit rates in kbit/s by version row (MPEG-1, MPEG-2/2.5), layer (I, II, III) and index.
constexpr int kRates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
constexpr int kSampleRates[3] = {44100, 48000, 32000};

std::size_t bigEndian32(const std::uint8_t* p) {
    return std::size_t(p[0]) << 24 | std::size_t(p[1]) << 16 | std::size_t(p[2]) << 8 | p[3];
}

// The bytes around the walker's place, read a chunk at a time.
class Window {
  public:
    explicit Window(const ByteSource& file) : file_(file), size_(std::size_t(file.size())) {}

    std::size_t size() const { return size_; }
    // The bytes from `at`, at least kLookAhead of them unless the file ends sooner.
    const std::uint8_t* at(std::size_t at, std::size_t& left) {
        if (at < base_ || at + std::min(kLookAhead, size_ - at) > base_ + bytes_.size()) {
            base_ = at;
            bytes_ = file_.read(std::int64_t(at), kChunk);
        }
        left = bytes_.size() - (at - base_);
        return bytes_.data() + (at - base_);
    }

  private:
    static constexpr std::size_t kChunk = 1 << 20;
    static constexpr std::size_t kLookAhead = 8192;  // more than a frame or a tag header needs

    const ByteSource& file_;
    std::size_t size_;
    std::size_t base_ = 0;
    std::vector<std::uint8_t> bytes_;
};

// Walks the frames, opening a new clip at a tag or header frame met after sound frames.
class Walker {
  public:
    explicit Walker(const ByteSource& file) : window_(file) {}

    std::vector<ClipIndex::Segment> walk() {
        std::size_t at = 0;
        std::size_t skipped = 0;
        while (at < window_.size() && skipped <= kMaxResync) {
            std::size_t left = 0;
            const std::uint8_t* p = window_.at(at, left);
            if (left == 0) break;
            if (const std::size_t tag = id3v2Length(p, left)) {
                boundary(at);
                at += tag;
            } else if (window_.size() - at >= 128 && left >= 3 && !std::memcmp(p, "TAG", 3)) {
                at += 128;
            } else if (auto frame = audioFrameAt(p, left); frame && frame->length >= 4) {
                take(at, p, std::min(left, frame->length), *frame);
                at += frame->length;
                skipped = 0;
            } else {
                ++at;
                ++skipped;
            }
        }
        close();
        return clips_;
    }

  private:
    void boundary(std::size_t at) {
        if (sound_) close();
        if (!open_) start(at);
    }

    void start(std::size_t at) {
        clips_.emplace_back();
        clips_.back().offset = std::int64_t(at);
        ticks_ = 0;
        silence_ = 0;
        delay_ = 0;
        nextPoint_ = 0;
        open_ = true;
        sound_ = false;
    }

    void close() {
        if (!open_) return;
        auto& clip = clips_.back();
        clip.startTime = time_;
        // A header that claims more silence than the clip holds is damaged, not a clip of nothing.
        const bool damaged = ticks_ <= silence_;
        const std::int64_t sound = damaged ? ticks_ : ticks_ - silence_;
        clip.length = sound * 100'000 / 9;
        if (damaged) {
            for (auto& point : clip.packs) point.time += delay_;
        } else {
            clip.lead = delay_ * 100'000 / 9;
        }
        time_ += clip.length;
        open_ = false;
        if (!sound_) clips_.pop_back();
    }

    void take(std::size_t at, const std::uint8_t* p, std::size_t length,
              const AudioFrameHeader& frame) {
        if (const auto header = encoderHeaderIn(p, length)) {
            boundary(at);
            silence_ = header->silence * kTicksPerSecond / frame.sampleRate;
            delay_ = header->delay * kTicksPerSecond / frame.sampleRate;
            return;
        }
        if (!open_) start(at);
        if (ticks_ >= nextPoint_) {
            clips_.back().packs.push_back({std::int64_t(at), ticks_ - delay_});
            nextPoint_ = ticks_ + kPointEvery;
        }
        ticks_ += std::int64_t(frame.samples) * kTicksPerSecond / frame.sampleRate;
        sound_ = true;
    }

    Window window_;
    std::vector<ClipIndex::Segment> clips_;
    std::int64_t ticks_ = 0;
    std::int64_t silence_ = 0;  // of the encoder's delay and padding, in ticks
    std::int64_t delay_ = 0;    // before the clip's sound, in ticks
    std::int64_t nextPoint_ = 0;
    std::int64_t time_ = 0;
    bool open_ = false;
    bool sound_ = false;
};

}  // namespace

std::vector<ClipIndex::Segment> indexAudioFrames(const ByteSource& file) {
    const auto head = file.read(0, 16);
    if (head.size() < 4) return {};
    const bool opensWell = id3v2Length(head.data(), head.size()) > 0 ||
                           audioFrameAt(head.data(), head.size()).has_value();
    if (!opensWell) return {};
    return Walker(file).walk();
}

std::optional<AudioFrameHeader> audioFrameAt(const std::uint8_t* p, std::size_t left) {
    if (left < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return std::nullopt;
    const int version = (p[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
    const int layer = 4 - ((p[1] >> 1) & 3);
    const int rateIndex = p[2] >> 4;
    const int srIndex = (p[2] >> 2) & 3;
    if (version == 1 || layer == 4 || rateIndex == 0 || rateIndex == 15 || srIndex == 3) {
        return std::nullopt;
    }
    const int row = version == 3 ? 0 : 1;
    AudioFrameHeader frame;
    frame.version = version == 3 ? 1 : version == 2 ? 2 : 25;
    frame.layer = layer;
    frame.bitRate = kRates[row][layer - 1][rateIndex] * 1000;
    frame.sampleRate = kSampleRates[srIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    frame.channelMode = p[3] >> 6;
    const int padding = (p[2] >> 1) & 1;
    if (layer == 1) {
        frame.samples = 384;
        frame.length = std::size_t((12 * frame.bitRate / frame.sampleRate + padding) * 4);
    } else {
        frame.samples = layer == 3 && row == 1 ? 576 : 1152;
        frame.length = std::size_t(frame.samples / 8 * frame.bitRate / frame.sampleRate + padding);
    }
    return frame;
}

std::size_t id3v2Length(const std::uint8_t* p, std::size_t left) {
    if (left < 10 || std::memcmp(p, "ID3", 3) != 0) return 0;
    const std::size_t size = std::size_t(p[6] & 0x7F) << 21 | std::size_t(p[7] & 0x7F) << 14 |
                             std::size_t(p[8] & 0x7F) << 7 | std::size_t(p[9] & 0x7F);
    return 10 + size + ((p[5] & 0x10) ? 10 : 0);
}

// Xing and Info headers lie after the frame's side information, VBRI 32 bytes after its
// header; both within the first 64 bytes. Xing and Info give the frame count and the encoder
// tag's delay and padding after the byte count, seek table and quality that their flags
// announce.
std::optional<EncoderHeader> encoderHeaderIn(const std::uint8_t* p, std::size_t length) {
    const std::size_t look = std::min<std::size_t>(length, 64);
    for (std::size_t i = 4; i + 4 <= look; ++i) {
        EncoderHeader header;
        if (!std::memcmp(p + i, "VBRI", 4)) {
            header.variableRate = true;
            if (i + 18 <= length) header.frames = std::int64_t(bigEndian32(p + i + 14));
            return header;
        }
        const bool xing = !std::memcmp(p + i, "Xing", 4);
        if (!xing && std::memcmp(p + i, "Info", 4) != 0) continue;
        header.variableRate = xing;
        if (i + 8 > length) return header;
        const std::size_t flags = bigEndian32(p + i + 4);
        if ((flags & 1) && i + 12 <= length) header.frames = std::int64_t(bigEndian32(p + i + 8));
        const std::size_t bytesAt = i + 8 + (flags & 1 ? 4 : 0);
        if ((flags & 2) && bytesAt + 4 <= length) {
            header.bytes = std::int64_t(bigEndian32(p + bytesAt));
        }
        const std::size_t tag = i + 8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) +
                                (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
        if (tag + 24 <= length) {
            const std::uint8_t* d = p + tag + 21;
            const std::int64_t delay = d[0] << 4 | d[1] >> 4;
            header.silence = delay + std::int64_t((d[1] & 0x0F) << 8 | d[2]);
            if (header.silence > 0) header.delay = delay + kDecoderDelay;
        }
        return header;
    }
    return std::nullopt;
}

}  // namespace tessaroy
