#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/mpeg/clipindex.h"

namespace tessaroy {

// One stream of a clip, with what players need to be the same from one clip to the next.
struct StreamInfo {
    enum class Kind { Video, Audio };
    Kind kind = Kind::Video;
    std::string format;    // "MPEG-2 video", "MPEG-1 Layer II audio", "MP3", "AC-3 audio"
    int width = 0;         // video, 0 when not known
    int height = 0;        //
    int frameRate = 0;     // video, thousandths of a frame a second; 0 when not known
    int sampleRate = 0;    // audio, Hz; 0 when not known
    int channelMode = -1;  // audio, as AudioFrameHeader; -1 when not known
    int bitRate = 0;       // an audio file's constant rate in bit/s; 0 when not given
    bool variableRate = false;
};

// What a clip is, read from its first and last 32 KiB where its format allows: a program
// stream's or transport stream's duration comes from its first and last time stamps, MPEG
// audio's from its encoder header or its constant bit rate, MPEG video with no container's
// from the time codes of its first and last groups of pictures. Where those are missing, too
// far from the end or not to be trusted, and for MPEG audio of varying rate without an encoder
// header, the pictures or frames of the whole file are counted.
struct ClipDescription {
    enum class Container { None, ProgramStream, TransportStream, ElementaryVideo, Audio };
    Container container = Container::None;  // None: not an MPEG stream (or not read)
    int error = 0;                          // errno of opening or reading the file
    std::int64_t size = 0;
    std::int64_t duration = -1;  // nanoseconds; -1 when not known
    std::vector<StreamInfo> streams;
    std::vector<std::string> tags;  // "ID3v2 tag", "ID3v1 tag"
    std::int64_t bytesRead = 0;
};

ClipDescription describeClip(const ByteSource& file);
// Only a regular file is read, and its open never waits (a named pipe, a device). Once `stop`
// is set the file reads as ending there, so that even a whole-file count ends at once.
ClipDescription describeClip(const std::string& path, const std::atomic<bool>* stop = nullptr);

}  // namespace tessaroy
