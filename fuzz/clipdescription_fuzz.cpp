// libFuzzer target: any bytes (program and transport streams, MPEG video, MPEG audio with its
// tags and encoder headers, garbage) described as a clip must never crash the describer, give
// only parameters that the formats can carry, and never differ from themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "joiner/core/clipinfo.h"
#include "memorysource.h"
#include "platform/mpeg/clipdescription.h"

namespace {

bool plausible(const tessaroy::StreamInfo& s) {
    return s.width >= 0 && s.width < 4096 && s.height >= 0 && s.height < 4096 && s.frameRate >= 0 &&
           s.frameRate <= 60000 && s.sampleRate >= 0 && s.sampleRate <= 48000 &&
           s.channelMode >= -1 && s.channelMode < 4 && s.bitRate >= 0 && s.bitRate <= 448000 &&
           !s.format.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tessaroy::MemorySource source(data, size);
    const tessaroy::ClipDescription clip = tessaroy::describeClip(source);
    if (clip.duration < -1 || clip.size != std::int64_t(size)) std::abort();
    if (clip.container == tessaroy::ClipDescription::Container::None &&
        (!clip.streams.empty() || clip.duration != -1)) {
        std::abort();
    }
    for (const auto& stream : clip.streams) {
        if (!plausible(stream)) std::abort();
    }
    if (tessaroy::joiner::streamsText(clip, "fuzz.mpg").empty()) std::abort();
    if (!tessaroy::joiner::mismatches(clip, clip).empty()) std::abort();
    return 0;
}
