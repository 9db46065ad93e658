#pragma once

#include <cstdint>
#include <string>

// Program streams made pack by pack, for tests of what reads them.
namespace tessaroy::test {

inline void putStamp(std::string& out, std::uint8_t prefix, std::int64_t t) {
    out += char(prefix | ((t >> 29) & 0x0E) | 1);
    out += char((t >> 22) & 0xFF);
    out += char(((t >> 14) & 0xFE) | 1);
    out += char((t >> 7) & 0xFF);
    out += char(((t << 1) & 0xFE) | 1);
}

// One MPEG-1 pack of 2048 bytes: a pack header with the clock reference and a video packet
// stamped half a second later, as multiplexers do.
inline std::string pack(std::int64_t clock) {
    std::string out("\0\0\x01\xBA", 4);
    putStamp(out, 0x20, clock);
    out += "\x80\x1B\x83";
    out += std::string("\0\0\x01\xE0\x07\xEE", 6);  // the packet fills the pack
    putStamp(out, 0x20, clock + 45'000);
    out.resize(2048, '\0');
    return out;
}

// A clip of `packs` packs, one picture (40 ms, 3600 ticks) apart, its clock starting at `first`.
inline std::string clip(int packs, std::int64_t first = 0) {
    std::string out;
    for (int i = 0; i < packs; ++i) out += pack(first + std::int64_t(i) * 3600);
    return out;
}

}  // namespace tessaroy::test
