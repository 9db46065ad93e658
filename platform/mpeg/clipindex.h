#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaroy {

// Where the clips of an MPEG file (one, or several joined byte for byte) begin and how long
// each plays. In a program stream every clip restarts its clock references, so the
// demultiplexer's own duration and seeks only see the last one, and even for one clip its
// duration is the span of the clock references, short of the last pictures. In MPEG audio the
// first clip's encoder header gives the length of that clip alone. This index gives the file
// one time line. Times are in nanoseconds from the start of the file's first clip; offsets are
// bytes from the start of the file.
// The bytes of a file, read at any offset; a read past the end returns what there is.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::int64_t size() const = 0;
    virtual std::vector<std::uint8_t> read(std::int64_t offset, std::int64_t length) const = 0;
    // Where each clip begins that the bytes mark by their own framing (video CD tracks joined
    // byte for byte, each with its RIFF header), ascending; empty where only clocks tell.
    virtual std::vector<std::int64_t> trackStarts() const { return {}; }
};

struct TransportFormat;

class ClipIndex {
  public:
    struct Point {
        std::int64_t offset = 0;
        std::int64_t time = 0;
    };

    // An empty index for anything that is neither a program stream, a transport stream, MPEG
    // video with no container, nor MPEG audio.
    static ClipIndex build(const std::string& path);
    static ClipIndex build(std::shared_ptr<const ByteSource> source);
    // Once `stop` is set the build reads nothing more and ends at once; what it returns then is
    // incomplete and is not to be used. `file` is the file's bytes as stored: a video CD track's
    // sectors are read through as the other builds read them.
    static ClipIndex build(const std::string& path, const std::atomic<bool>& stop);
    static ClipIndex build(std::shared_ptr<const ByteSource> file, const std::atomic<bool>& stop);
    // The index of the file's first `bytes` alone (after a tag that opens it), reading from the
    // whole file afterwards: where a long file starts playing before all of it has been walked.
    // Its clips are those that the head holds whole, and the first, however much of it is there.
    // Empty unless the head is MPEG audio.
    static ClipIndex buildHead(std::shared_ptr<const ByteSource> file, std::int64_t bytes);
    // The bytes that the index's offsets count: a video CD track's stream rather than its file.
    const std::shared_ptr<const ByteSource>& source() const { return source_; }
    // Whether building the index of the file means walking all of it: MPEG audio (or anything
    // that is neither a program stream nor MPEG video with no container).
    static bool walksWholeFile(const std::string& path);

    bool empty() const { return segments_.empty(); }
    bool joined() const { return segments_.size() > 1; }
    bool audio() const { return kind_ == Kind::Audio; }
    bool programStream() const { return kind_ == Kind::ProgramStream; }
    bool transportStream() const { return kind_ == Kind::TransportStream; }
    // The number of the program that a transport stream plays; -1 where it has no table.
    int program() const;
    // In a transport stream, the stamp (nanoseconds) of the first unit of each of the program's
    // streams that starts after `offset`, by the stream's PID; empty for anything else.
    std::map<int, std::int64_t> firstStampsAfter(std::int64_t offset) const;
    std::int64_t duration() const;
    // The last pack header (or audio frame) at or before `time`, and the time at which it plays.
    Point locate(std::int64_t time) const;

    struct KeyPicture {
        Point from;  // where to start reading
        std::int64_t time = 0;
    };
    struct Segment {
        std::int64_t offset = 0;      // first pack of the clip
        std::int64_t startTime = 0;   // where the clip begins on the file's time line
        std::int64_t length = 0;      // from its first picture to the end of its last one
        std::int64_t firstClock = 0;  // 90 kHz ticks
        std::int64_t firstStamp = 0;  // earliest time stamp of the clip's packets, nanoseconds
        // MPEG audio: how long a decoder plays the encoder's delay before the clip's sound
        // begins, in nanoseconds; the clip's points place its first frames that much before its
        // start.
        std::int64_t lead = 0;
        std::vector<Point> packs;  // sampled pack headers: offset and clock reference
        // A clip whose packets carry no time stamp: its key pictures, and the time from the
        // clip's start at which each shows, told by the fields before it.
        std::vector<KeyPicture> keys;
    };
    const std::vector<Segment>& segments() const { return segments_; }
    // The last key picture of a program stream (one led by a sequence header) that shows at or
    // before `time`, looked for in the packs of the `span` before it, and in no more than the last
    // 32 MiB of them: where to start reading, and the picture's time. Nothing for other streams,
    // or none there. In a clip without time stamps, the last of its keys.
    std::optional<KeyPicture> keyPictureBefore(std::int64_t time, std::int64_t span) const;
    // The clip that plays at `time`; the first one before it starts. Not for an empty index.
    const Segment& clipAt(std::int64_t time) const;
    // Nanoseconds for 90 kHz clock ticks.
    static std::int64_t clockToNs(std::int64_t ticks);

  private:
    static ClipIndex buildOne(std::shared_ptr<const ByteSource> source);

    std::shared_ptr<const ByteSource> source_;  // read again by locate
    std::shared_ptr<const TransportFormat> transport_;
    std::vector<Segment> segments_;
    enum class Kind { ProgramStream, TransportStream, Audio, Video };
    Kind kind_ = Kind::ProgramStream;
};

// The presentation time stamp, in 90 kHz ticks, of the audio or video packet whose header
// starts at p (MPEG-1 or MPEG-2 packet syntax), if it carries one.
std::optional<std::int64_t> packetStamp(const std::uint8_t* p, std::size_t left);
// Where the payload of the packet whose header starts at p begins, counted from p.
std::size_t payloadStart(const std::uint8_t* p, std::size_t left);
// Where a program stream's first pack begins: at 0, or in a piece cut from a longer stream (by
// `split -b`), at the first pack header that whole packets follow.
std::optional<std::int64_t> programStreamStart(const ByteSource& file,
                                               std::int64_t within = 64 * 1024);
// How long a program stream plays, in nanoseconds: from its first time stamp to the end of its
// last picture, read from its first and last `window` bytes, further back where the tail holds
// no end. A stream whose first and last packs show clips joined is indexed as playback does.
std::int64_t programStreamLength(const ByteSource& file, std::int64_t window);

}  // namespace tessaroy
