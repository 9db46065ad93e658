// libFuzzer target: MPEG audio files (tags, header frames, garbage between frames, byte joins)
// walked frame by frame must never crash the walker, and its clips must fit the file; the
// index of the file's head must agree with the whole file's.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

#include "memorysource.h"
#include "platform/mpeg/audioframes.h"
#include "platform/mpeg/clipindex.h"

namespace {

// Once the head of a long file goes on past its first clip, the head's index holds the whole
// file's clips as far as it goes: the first from its start, the others whole. Both read a video
// CD track's sectors through. A head that is not MPEG audio has no clips.
void checkHead(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const auto source = std::make_shared<tessaroy::MemorySource>(data, size);
    const std::atomic<bool> never{false};
    const tessaroy::ClipIndex whole = tessaroy::ClipIndex::build(source, never);
    if (!whole.audio()) return;
    const tessaroy::ClipIndex head = tessaroy::ClipIndex::buildHead(source, data[0] * size / 255);
    if (!head.audio()) {
        if (!head.empty()) std::abort();
        return;
    }
    const auto& got = head.segments();
    const auto& want = whole.segments();
    if (head.source()->size() != whole.source()->size()) std::abort();
    // A head that ends in the first clip's first frames may not see the encoder's header there.
    if (got.size() < 2) return;
    if (got.size() > want.size()) std::abort();
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i].offset != want[i].offset) std::abort();
        if (i > 0 && (got[i].startTime != want[i].startTime || got[i].lead != want[i].lead ||
                      got[i].length != want[i].length)) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkHead(data, size);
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
