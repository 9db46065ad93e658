// libFuzzer target: any file the user plays is indexed as a program stream (or MPEG audio)
// before GStreamer sees it; no bytes may crash the index or give it a shape it cannot have.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz/memorysource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto index =
        tessaroy::ClipIndex::build(std::make_shared<tessaroy::MemorySource>(data, size));
    if (!tessaroy::wellFormed(index, std::int64_t(size))) std::abort();
    return 0;
}
