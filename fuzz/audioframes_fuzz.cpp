// libFuzzer target: MPEG audio files (tags, header frames, garbage between frames, byte joins)
// walked frame by frame must never crash the walker, and its clips must fit the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "memorysource.h"
#include "platform/mpeg/audioframes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tessaroy::MemorySource source(data, size);
    std::int64_t offset = -1;
    for (const auto& clip : tessaroy::indexAudioFrames(source)) {
        if (clip.offset <= offset || clip.offset >= std::int64_t(size) || clip.length <= 0 ||
            clip.packs.empty()) {
            std::abort();
        }
        offset = clip.offset;
        // The encoder's delay places a clip's first frames before its start: times may begin below
        // 0.
        std::int64_t ticks = std::numeric_limits<std::int64_t>::min();
        for (const auto& frame : clip.packs) {
            if (frame.offset < clip.offset || frame.offset >= std::int64_t(size) ||
                frame.time <= ticks) {
                std::abort();
            }
            ticks = frame.time;
        }
    }
    return 0;
}
