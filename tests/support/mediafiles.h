#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tempdir.h"

namespace tessaroy::test {

// Small clips made by ffmpeg once per test program, in a temporary folder: 160 x 120 pictures
// at 25 frames a second and a 440 Hz tone.
class MediaFiles {
  public:
    static const MediaFiles& get() {
        static const MediaFiles files;
        return files;
    }

    std::string path(const char* name) const { return dir_.file(name); }
    // clip.mpg (3 s, MPEG-1 program stream with MPEG audio, test pattern) followed by
    // clip2.mpg (2 s, plain red).
    std::string joined() const { return path("joined.mpg"); }
    bool ok() const { return ok_; }

    static constexpr double kClipSeconds = 3.0;
    static constexpr double kClip2Seconds = 2.0;

  private:
    MediaFiles() {
        const std::string d = dir_.folder();
        const std::string cmd =
            "ffmpeg -nostdin -loglevel error -y"
            " -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
            "sine=frequency=440:sample_rate=44100"
            " -f lavfi -i color=c=red:size=160x120:rate=25"
            " -map 0:v -map 1:a -t 3 -c:v mpeg1video -b:v 300k -c:a mp2 -b:a 64k -f mpeg '" +
            d +
            "clip.mpg'"
            " -map 2:v -map 1:a -t 2 -c:v mpeg1video -b:v 300k -c:a mp2 -b:a 64k -f mpeg '" +
            d +
            "clip2.mpg'"
            " -map 0:v -map 1:a -t 2 -c:v mpeg2video -b:v 300k -c:a mp2 -b:a 64k -f vob '" +
            d +
            "mpeg2.mpg'"
            " -map 0:v -map 1:a -t 2 -c:v mpeg1video -b:v 300k -c:a mp2 -b:a 64k -f mpeg '" +
            d +
            "clip.dat'"
            " -map 0:v -t 2 -c:v mpeg2video -b:v 300k -f mpeg2video '" +
            d +
            "clip.m2v'"
            " -map 1:a -t 2 -c:a mp2 -b:a 64k -f mp2 '" +
            d +
            "tone.mp2'"
            " -map 1:a -t 2 -c:a libmp3lame -b:a 64k -f mp3 '" +
            d + "tone.mp3'";
        ok_ = std::system(cmd.c_str()) == 0;
        if (ok_) {
            write("joined.mpg", readFile(path("clip.mpg")) + readFile(path("clip2.mpg")));
            write("tone.mp1", layerOneSilence(2));
            write("joined.mp3", readFile(path("tone.mp3")) + readFile(path("tone.mp3")));
        }
    }

    void write(const char* name, const std::string& bytes) const { dir_.write(name, bytes); }

    // ffmpeg has no MPEG-1 Layer I encoder. A Layer I frame that allocates no bits to any
    // subband is silence: mono, 48 kHz, 384 kbit/s, 384 bytes and 8 ms a frame.
    static std::string layerOneSilence(int seconds) {
        std::string frame("\xFF\xFF\xC4\xC0", 4);
        frame.resize(384, '\0');
        std::string bytes;
        for (int i = 0; i < seconds * 125; ++i) bytes += frame;
        return bytes;
    }

    TempDir dir_;
    bool ok_ = false;
};

}  // namespace tessaroy::test
