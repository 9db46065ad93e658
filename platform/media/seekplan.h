#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "platform/mpeg/clipindex.h"

namespace tessaroy {

// What the tries of earlier seeks in one file came upon: from each place a try started at, the
// first picture decoded (or none, when the feed ran out first). No try from a later place decodes
// an earlier picture first. Where that picture is a key picture, decoding from the place shows it
// and every picture after it; a decoder started elsewhere may show pictures made from references
// it never had, or stamp them wrongly. Owned by the thread that places the graph's seeks.
class KeyPictures {
  public:
    static constexpr std::int64_t kNone = INT64_MAX;  // nothing decoded from the place on
    struct Found {
        ClipIndex::Point from;   // where the feed started
        std::int64_t first = 0;  // file time of the first picture decoded from there, or kNone
        bool key = false;        // that picture is a key picture
    };

    // Remembers what a try from `from` decoded first. False when a try from the same place once
    // decoded another picture first: the file is not what it was, and all that was remembered
    // before is forgotten.
    bool found(const ClipIndex::Point& from, std::int64_t first, bool key);
    // Of the places at or after `since` that decode a key picture first, the one whose key
    // picture is the latest at or before `time`.
    std::optional<Found> latestBefore(std::int64_t time, std::int64_t since) const;
    // Whether a try from `time` is known to decode nothing at or before `target`: a try from a
    // place at or after `since` and no later than `time` decoded first a picture after `target`.
    bool late(std::int64_t time, std::int64_t target, std::int64_t since) const;

  private:
    // A file played for long, with seeks dragged all over it, would otherwise grow this without
    // end; what is forgotten costs a try or two once.
    static constexpr std::size_t kMost = 4096;
    std::map<std::int64_t, Found> found_;  // by the offset of the place
};

// How a seek reaches its target when the graph reads the file through a feed (program and
// transport streams, MPEG video with no container, joined MPEG audio). Decoding has to begin at a
// key picture (and a sequence header) before the target, wherever that lies: each try starts the
// feed twice as far back as the one before, never before the target's own clip. A try that decodes
// nothing at all, or nothing before the target, began too late. Times are nanoseconds on the file's
// time line, stamps the stream's own time stamps.
// In program and transport streams the tries teach `keys` where key pictures lie. The first
// try starts at the key picture before the target that the index finds (in the seconds before
// it, or else anywhere before it in its clip: long groups), since the index reads every pack
// from there to the target. A key picture only remembered is where a try starts once the tries
// would go back that far (a try from there cannot begin too late), and tries known to begin too
// late are not made. A remembered place that now decodes another picture first (the file has
// changed) lands the seek only as any try does, by decoding from before the target; else the
// tries go on from what it decoded now.
class FeedSeekPlan {
  public:
    struct Try {
        ClipIndex::Point from;  // where the feed starts, and the time at which that plays
        std::int64_t base = 0;  // a stamp decoded from there plus base is its file time
        // The file time of the key picture that starts there, where the try starts at a known one.
        std::optional<std::int64_t> key;
    };

    FeedSeekPlan(const ClipIndex& index, KeyPictures& keys, std::int64_t target);

    // Where the next try starts, or nothing when the tries are over.
    std::optional<Try> next() const;
    // What the try from next() came to: whether the sinks prerolled, and the stamp of the first
    // buffer decoded (-1 for none).
    void tried(bool prerolled, std::int64_t firstStamp);
    // Whether the last try prerolled: the sinks hold the target, or the nearest there is to it.
    bool landed() const { return prerolled_; }

  private:
    std::int64_t backedOff() const;
    bool reachesKnown() const;
    void passKnownLate();
    void learn(const Try& from, std::int64_t firstStamp);

    const ClipIndex& index_;
    KeyPictures& keys_;
    std::int64_t target_;
    std::int64_t clipStart_;
    bool pictures_;  // a program or transport stream: its pictures start at key pictures
    std::int64_t backOff_;
    // The latest key picture remembered before the target: no try need start further back.
    std::optional<KeyPictures::Found> known_;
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
