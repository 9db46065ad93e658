#pragma once

#include <cstdint>
#include <optional>

#include "platform/mpeg/clipindex.h"

namespace tessaroy {

// How a seek reaches its target when the graph reads the file through a feed (program and
// transport streams, MPEG video with no container, joined MPEG audio). Decoding has to begin at a
// key picture (and a sequence header) before the target, wherever that lies: each try starts the
// feed twice as far back as the one before, never before the target's own clip. A try that decodes
// nothing at all, or nothing before the target, began too late. Times are nanoseconds on the file's
// time line, stamps the stream's own time stamps.
class FeedSeekPlan {
  public:
    struct Try {
        ClipIndex::Point from;  // where the feed starts, and the time at which that plays
        std::int64_t base = 0;  // a stamp decoded from there plus base is its file time
    };

    FeedSeekPlan(const ClipIndex& index, std::int64_t target);

    // Where the next try starts, or nothing when the tries are over.
    std::optional<Try> next() const;
    // What the try from next() came to: whether the sinks prerolled, and the stamp of the first
    // buffer decoded (-1 for none).
    void tried(bool prerolled, std::int64_t firstStamp);
    // Whether the last try prerolled: the sinks hold the target, or the nearest there is to it.
    bool landed() const { return prerolled_; }

  private:
    const ClipIndex& index_;
    std::int64_t target_;
    std::int64_t clipStart_;
    std::int64_t backOff_;
    int tries_ = 0;
    bool over_ = false;
    bool prerolled_ = false;
};

// A program stream's pictures and sound carry the stamps of their clip, which the
// demultiplexer passes on unchanged however far into the clip the feed began: a stamp's place
// on the file's time line is its clip's start plus its distance from the clip's first stamp.
// A transport stream demultiplexer counts its stamps from the first clock reference it reads,
// the one of the place the feed began. A parser of MPEG audio stamps from 0 where the feed
// began.
std::int64_t feedBase(const ClipIndex& index, const ClipIndex::Point& from);

// Whether seeks go through a feed: the demultiplexers of program and transport streams cannot
// seek across the clips of a joined file, nor land on a picture, and MPEG audio parsers cannot
// cross from one joined clip to the next, nor know of an encoder's delay before the sound. One
// clip of MPEG audio without one, or anything not indexed, seeks natively.
bool seeksThroughFeed(const ClipIndex& index);

// The stream time a native seek asks for. The start of the file is asked for as stream time 0:
// demultiplexers land late when asked for their first time stamp itself.
std::int64_t nativeSeekTime(std::int64_t fileTime, std::int64_t firstStamp);

}  // namespace tessaroy
