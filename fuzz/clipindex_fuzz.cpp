// libFuzzer target: any file the user plays is indexed as a program stream (or MPEG audio)
// before GStreamer sees it; no bytes may crash the index or give it a shape it cannot have.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "memorysource.h"
#include "platform/mpeg/clipbytes.h"

// A video CD track is indexed through its sectors' data, and its offsets count that.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = tessaroy::clipBytes(std::make_shared<tessaroy::MemorySource>(data, size));
    const auto index = tessaroy::ClipIndex::build(bytes);
    if (!tessaroy::wellFormed(index, bytes->size())) std::abort();
    return 0;
}
