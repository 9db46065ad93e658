#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tempdir.h"

// Clips as discs carry them, made from ffmpeg's output: a video CD track as a mounted disc shows
// it, and film with soft pulldown as on NTSC film DVDs.
namespace tessaroy::test {

namespace disc {

inline void putLittleEndian(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out += char(value >> (8 * i) & 0xFF);
}

// The sector of a "MM:SS:FF" place in a cue sheet, 75 sectors a second.
inline long sectorOf(const std::string& place) {
    return (std::stol(place.substr(0, 2)) * 60 + std::stol(place.substr(3, 2))) * 75 +
           std::stol(place.substr(6, 2));
}

// Where the cue sheet's second track (the first MPEG track) begins to play.
inline long mpegTrackStart(const std::string& cue) {
    const auto track = cue.find("TRACK 02");
    const auto index = cue.find("INDEX 01 ", track);
    if (track == std::string::npos || index == std::string::npos) return -1;
    return sectorOf(cue.substr(index + 9, 8));
}

}  // namespace disc

// A video CD track as a mounted disc shows `MPEGAV/AVSEQ01.DAT`: `vcdimager` masters the MPEG
// file into a raw image of 2,352-byte Mode 2 sectors, and the sectors of its MPEG track follow a
// RIFF/CDXA header, as the system's CD file system presents an XA file. Empty on failure.
inline std::string vcdTrack(const TempDir& dir, const std::string& mpeg) {
    const std::string bin = dir.file("vcd.bin");
    const std::string cue = dir.file("vcd.cue");
    const std::string cmd = "cd '" + dir.folder() + "' && vcdimager -t vcd2 -c '" + cue + "' -b '" +
                            bin + "' '" + mpeg + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    const long start = disc::mpegTrackStart(readFile(cue));
    const std::string image = readFile(bin);
    constexpr std::size_t kSector = 2352;
    if (start < 0 || image.size() <= std::size_t(start) * kSector) return {};
    const std::string sectors = image.substr(std::size_t(start) * kSector);
    std::string out = "RIFF";
    disc::putLittleEndian(out, std::uint32_t(sectors.size() + 36));
    out += "CDXAfmt ";
    disc::putLittleEndian(out, 16);
    // The file's XA attributes: owner, Mode 2 Form 2 interleaved, "XA", file number 1.
    out += std::string("\0\0\0\0\x15\x55XA\x01\0\0\0\0\0\0\0", 16);
    out += "data";
    disc::putLittleEndian(out, std::uint32_t(sectors.size()));
    return out + sectors;
}

// Film with soft 3:2 pulldown, from MPEG-2 video that ffmpeg coded at 23.976 pictures a second
// in display order (no B pictures): the sequence header says 29.97, the sequence is not
// progressive, and each picture's coding extension repeats the first field of every other
// progressive picture, top field first as every second pair of pictures begins, as DVD
// encoders mark it.
inline std::string softPulldown(std::string video) {
    long picture = 0;
    for (std::size_t i = 0; i + 9 <= video.size(); ++i) {
        if (video[i] != 0 || video[i + 1] != 0 || video[i + 2] != 1) continue;
        const auto code = static_cast<unsigned char>(video[i + 3]);
        const int extension = static_cast<unsigned char>(video[i + 4]) >> 4;
        if (code == 0xB3) {
            video[i + 7] = char((video[i + 7] & 0xF0) | 4);
        } else if (code == 0xB5 && extension == 1) {
            video[i + 5] = char(video[i + 5] & ~0x08);
        } else if (code == 0xB5 && extension == 8) {
            constexpr int kTopFirst[4] = {1, 0, 0, 1};
            constexpr int kRepeat[4] = {1, 0, 1, 0};
            const long n = picture++ % 4;
            video[i + 7] = char((video[i + 7] & 0x7C) | kTopFirst[n] << 7 | kRepeat[n] << 1 | 0x01);
            video[i + 8] = char(video[i + 8] | 0x80);
        }
    }
    return video;
}

}  // namespace tessaroy::test
