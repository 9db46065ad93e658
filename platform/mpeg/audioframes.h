#pragma once

#include <string>
#include <vector>

#include "platform/mpeg/clipindex.h"

namespace tessaroy {

// The clips of an MPEG audio file (Layer I, II or III), found by walking its frames: a tag or
// a header frame (Xing, Info, VBRI) after the first frame starts the next clip of a byte
// join. Each clip's points are frames about a quarter second apart, with their time in 90 kHz
// ticks from the clip's start. Empty for anything that does not open with a tag or a frame.
std::vector<ClipIndex::Segment> indexAudioFrames(const ByteSource& file);

}  // namespace tessaroy
