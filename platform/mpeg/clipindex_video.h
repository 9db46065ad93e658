#pragma once

#include <vector>

#include "platform/mpeg/clipindex.h"

namespace tessaroy {

// MPEG video with no container (.m2v, one or several joined byte for byte) carries no time
// stamps: its length is its pictures counted at the frame rate of its sequence headers. One
// segment, its points the sequence headers about a second apart, with their time in 90 kHz
// ticks. Empty for anything that does not open with a sequence header.
std::vector<ClipIndex::Segment> indexElementaryVideo(const ByteSource& file);

}  // namespace tessaroy
