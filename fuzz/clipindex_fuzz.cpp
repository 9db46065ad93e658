// libFuzzer target: any file the user plays is indexed as a program stream (or MPEG audio)
// before GStreamer sees it; no bytes may crash the index or give it a shape it cannot have.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "memorysource.h"
#include "platform/mpeg/clipbytes.h"
#include "platform/mpeg/clipindex_video.h"

// A video CD track is indexed through its sectors' data, and its offsets count that. The key
// picture a seek starts at lies in the file and shows no later than the time asked for; the
// headers of a picture handed to the decoder are read within its bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = tessaroy::clipBytes(std::make_shared<tessaroy::MemorySource>(data, size));
    const auto index = tessaroy::ClipIndex::build(bytes);
    if (!tessaroy::wellFormed(index, bytes->size())) std::abort();
    for (const std::int64_t time : {std::int64_t(0), index.duration() / 2, index.duration()}) {
        const auto key = index.keyPictureBefore(time, time);
        if (key &&
            (key->time > time || key->from.offset < 0 || key->from.offset >= bytes->size())) {
            std::abort();
        }
    }
    const tessaroy::PictureHeaders headers = tessaroy::readPictureHeaders(data, size);
    if (headers.fields(false) < 1 || headers.fields(true) > 6) std::abort();
    return 0;
}
