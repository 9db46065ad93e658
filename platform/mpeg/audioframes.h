#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/mpeg/clipindex.h"

namespace tessaroy {

// The clips of an MPEG audio file (Layer I, II or III), found by walking its frames: a tag or
// a header frame (Xing, Info, VBRI) after the first frame starts the next clip of a byte
// join. Each clip's points are frames about a quarter second apart, with their time in 90 kHz
// ticks from the start of the clip's sound: the frames of the encoder's delay come before it. Empty
// for anything that does not open with a tag or a frame.
std::vector<ClipIndex::Segment> indexAudioFrames(const ByteSource& file);

// The header of one MPEG audio frame.
struct AudioFrameHeader {
    int version = 1;         // 1, 2, or 25 for MPEG-2.5
    int layer = 0;           // 1, 2 or 3
    int bitRate = 0;         // bit/s
    int sampleRate = 0;      // Hz
    int channelMode = 0;     // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    int samples = 0;         // per channel in the frame
    std::size_t length = 0;  // of the whole frame, header included
};
// The frame whose header starts at p, if one does; `left` bytes are readable from p.
std::optional<AudioFrameHeader> audioFrameAt(const std::uint8_t* p, std::size_t left);

// The length of the ID3v2 tag (footer included) that starts at p; 0 when none does.
std::size_t id3v2Length(const std::uint8_t* p, std::size_t left);

// What an encoder's header frame (Xing, Info or VBRI) says of its clip.
struct EncoderHeader {
    bool variableRate = false;  // Xing and VBRI; Info marks a constant rate
    std::int64_t frames = 0;    // sound frames of the clip, 0 when not given
    std::int64_t bytes = 0;     // of the clip's frames, this one included; 0 when not given
    std::int64_t silence = 0;   // samples of the encoder's delay and padding
    // Samples that a decoder puts out before the clip's sound begins: the encoder's delay and
    // the decoder's own (529 samples); 0 where the header does not say.
    std::int64_t delay = 0;
};
// The encoder's header in the frame of `length` bytes at p, if it is a header frame.
std::optional<EncoderHeader> encoderHeaderIn(const std::uint8_t* p, std::size_t length);

}  // namespace tessaroy
