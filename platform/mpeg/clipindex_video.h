#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/mpeg/clipindex.h"

namespace tessaroy {

// MPEG video with no container (.m2v, one or several joined byte for byte) carries no time
// stamps: its length is its fields counted at the frame rate of its sequence headers. One
// segment, its points the sequence headers about a second apart, with their time in 90 kHz
// ticks. Empty for anything that does not open with a sequence header.
std::vector<ClipIndex::Segment> indexElementaryVideo(const ByteSource& file);

// Nanoseconds a picture shows for by the frame rate of the sequence header at p, with `left`
// bytes readable from there; 0 where it is not told.
std::int64_t picturePeriod(const std::uint8_t* sequenceHeader, std::size_t left);

// What the headers before one picture's slices tell: MPEG-1/2 video as a parser hands it to a
// decoder, a picture at a time.
struct PictureHeaders {
    static constexpr int kKey = 1;
    static constexpr int kBidirectional = 3;
    int type = 0;               // the picture's coding type, 0 where no picture header came
    int temporalReference = 0;  // its place in its group, in the order pictures show
    std::int64_t period = 0;    // nanoseconds a picture shows, where a sequence header came
    bool groupStart = false;    // a group of pictures header came
    bool repeats = false;       // the picture is a field, or repeats one (pulldown)
    bool field = false;
    bool repeatFirstField = false;
    bool topFieldFirst = false;
    std::optional<bool> progressiveSequence;  // where a sequence extension came
    // The fields the picture shows, in a progressive sequence where `progressive` says so: two,
    // three with a repeated field, or as a frame repeated twice or thrice; one for a field.
    int fields(bool progressive) const;
};
PictureHeaders readPictureHeaders(const std::uint8_t* bytes, std::size_t size);

// How many fields each picture of MPEG video shows, told by the extensions that follow the
// sequence and picture headers: film coded at 23.976 pictures a second is shown at 29.97 by
// repeating the first field of every other picture (3:2 pulldown), so its time is in its fields,
// not its pictures. MPEG-1 pictures, with no extensions, show two fields each.
class FieldCount {
  public:
    // The start code at p, with `left` bytes readable from p. Returns the change to the fields
    // of the last picture: +2 for a picture header, what its coding extension adds or takes away.
    int startCode(const std::uint8_t* p, std::size_t left);

  private:
    bool progressive_ = false;  // of the sequence: a repeated picture shows twice or thrice
};

// The time that MPEG video shows, handed its bytes in order in pieces of any size (the payloads
// of a program stream's video packets): its fields counted at the frame rate of its sequence
// headers, as for MPEG video with no container. A start code split between two pieces counts once.
class VideoTime {
  public:
    void feed(const std::uint8_t* bytes, std::size_t size);
    // One start code at p, of which `left` bytes are in; what it tells needs up to nine.
    void startCode(const std::uint8_t* p, std::size_t left);
    // In 90 kHz ticks and in nanoseconds.
    std::int64_t ticks() const { return milliTicks_ / 1000; }
    std::int64_t nanoseconds() const;

  private:
    std::vector<std::uint8_t> pending_;  // the last bytes fed, which may begin a start code
    FieldCount fields_;
    std::int64_t period_ = 3'600'000;  // of a picture in 1/1000 ticks; 25 a second until told
    std::int64_t milliTicks_ = 0;
};

}  // namespace tessaroy
