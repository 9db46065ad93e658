// The describer on clips made by ffmpeg: its text and differences from the first clip, its
// durations against ffprobe's, the bytes it reads, and files that are not clips at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>

#include "discfiles.h"
#include "joiner/core/clipinfo.h"
#include "mediafiles.h"
#include "platform/mpeg/clipdescription.h"

namespace tessaroy::joiner {
namespace {

using test::MediaFiles;

// The clips that MediaFiles does not make: other frame and sample rates, stereo, MP3 of
// varying rate and without tags, a transport stream saved as .mpg, longer clips than the
// describer reads, random bytes, and what discs and camcorders give: a video CD track as a
// mounted disc shows it (alone and three joined), a piece of a camcorder clip split by size,
// film with soft pulldown, and PAL DVD VOBs joined byte for byte.
class MoreClips {
  public:
    static const MoreClips& get() {
        static const MoreClips clips;
        return clips;
    }
    std::string path(const char* name) const { return dir_.file(name); }
    bool ok() const { return ok_; }

  private:
    MoreClips() {
        const std::string d = dir_.folder();
        const auto out = [&d](const char* args, const char* name) {
            return std::string(" ") + args + " '" + d + name + "'";
        };
        const std::string cmd =
            "ffmpeg -nostdin -loglevel error -y"
            " -f lavfi -i testsrc=size=160x120:rate=25"
            " -f lavfi -i sine=frequency=440:sample_rate=44100"
            " -f lavfi -i testsrc=size=160x120:rate=30000/1001"
            " -f lavfi -i sine=frequency=440:sample_rate=48000" +
            out("-map 2:v -map 1:a -t 2 -c:v mpeg2video -b:v 300k -c:a mp2 -b:a 64k -f vob",
                "ntsc.mpg") +
            out("-map 3:a -t 2 -c:a mp2 -b:a 128k -ac 2 -f mp2", "tone48.mp2") +
            out("-map 1:a -t 2 -c:a libmp3lame -q:a 4 -ac 2 -f mp3", "vbr.mp3") +
            out("-map 1:a -t 2 -c:a libmp3lame -q:a 4 -write_xing 0 -id3v2_version 0 -f mp3",
                "bare.mp3") +
            out("-map 1:a -t 2 -c:a libmp3lame -b:a 128k -ac 2 -write_xing 0 -id3v2_version 0 "
                "-f mp3",
                "bare128.mp3") +
            out("-map 0:v -map 1:a -t 2 -c:v mpeg2video -b:v 300k -c:a mp2 -b:a 64k -f mpegts",
                "ts.mpg") +
            out("-map 0:v -map 1:a -t 20 -c:v mpeg1video -b:v 300k -c:a mp2 -b:a 64k -f mpeg",
                "long.mpg") +
            out("-map 0:v -map 1:a -t 20 -c:v mpeg2video -b:v 300k -c:a mp2 -b:a 64k -f mpegts",
                "long.ts.mpg") +
            out("-map 1:a -t 20 -c:a libmp3lame -b:a 128k -f mp3", "long.mp3") +
            out("-map 1:a -t 2 -ar 8000 -c:a libmp3lame -b:a 16k -f mp3", "low.mp3") +
            out("-map 0:v -t 20 -c:v mpeg2video -b:v 300k -g 15 -bf 2 -f mpeg2video", "long.m2v") +
            out("-map 0:v -t 20 -c:v mpeg2video -b:v 300k -g 300 -bf 2 -f mpeg2video",
                "gop300.m2v") +
            out("-map 2:v -t 20 -c:v mpeg2video -b:v 300k -timecode '00:00:50;00' -f mpeg2video",
                "drop.m2v") +
            out("-map 0:v -map 1:a -t 3 -vf scale=352:288 -target pal-vcd", "vcd.mpg") +
            out("-map 0:v -map 3:a -t 8 -vf scale=352:288 -c:v mpeg2video -b:v 2M -g 12 -c:a mp2 "
                "-b:a 192k -f vob",
                "camcorder.mpg") +
            out("-map 0:v -map 3:a -t 3 -vf scale=720:576 -target pal-dvd -c:a pcm_s16be",
                "pal.vob") +
            out("-map 0:v -map 3:a -t 3 -c:v mpeg2video -b:v 300k -c:a ac3 -f mpegts "
                "-mpegts_m2ts_mode 1",
                "m2ts.mpg") +
            out("-map 0:v -map 1:a -t 2 -c:v mpeg2video -b:v 300k -c:a mp2 -b:a 64k "
                "-output_ts_offset 3000 -f mpegts",
                "late.ts");
        // Alone: ffmpeg spins without end when an input at a film rate joins these.
        const std::string film =
            "ffmpeg -nostdin -loglevel error -y"
            " -f lavfi -i testsrc=size=160x120:rate=24000/1001" +
            out("-frames:v 72 -c:v mpeg2video -q:v 2 -bf 0 -f mpeg2video", "film.m2v");
        ok_ = std::system(cmd.c_str()) == 0 && std::system(film.c_str()) == 0;
        ok_ = ok_ && std::system(("ffmpeg -nostdin -loglevel error -y -copyts -i '" + d +
                                  "ts.mpg' -copyts -i '" + d +
                                  "late.ts' -map 0 -map 1 -c copy -program st=0:st=1 -program "
                                  "st=2:st=3 -f mpegts '" +
                                  d + "programs.mpg'")
                                     .c_str()) == 0;
        dir_.write("joined-m2ts.mpg",
                   test::readFile(path("m2ts.mpg")) + test::readFile(path("m2ts.mpg")));
        const std::string track = test::vcdTrack(dir_, path("vcd.mpg"));
        ok_ = ok_ && !track.empty();
        dir_.write("AVSEQ01.DAT", track);
        dir_.write("joined.dat", track + track + track);
        const std::string camcorder = test::readFile(path("camcorder.mpg"));
        dir_.write("cut.mpg", camcorder.substr(camcorder.size() / 3));
        dir_.write("pulldown.m2v", test::softPulldown(test::readFile(path("film.m2v"))));
        // Multiplexed without `-fflags +genpts`: no packet carries a time stamp.
        ok_ = ok_ && std::system(("ffmpeg -nostdin -loglevel error -y -i '" + d +
                                  "pulldown.m2v' -c copy -f vob '" + d + "unstamped.vob'")
                                     .c_str()) == 0;
        const std::string vob = test::readFile(path("pal.vob"));
        dir_.write("joined.vob", vob + vob + vob);
        // Two clips joined: the time codes start again in the middle.
        dir_.write("joined.m2v",
                   test::readFile(path("long.m2v")) + test::readFile(path("long.m2v")));
        // ffmpeg writes no ID3v1 tag without metadata to put in it; this one names a title.
        std::string v1 = "TAGTone";
        v1.resize(128, '\0');
        dir_.write("v1.mp3", test::readFile(path("bare128.mp3")) + v1);
        // A tag longer than the head, as a cover picture makes it: 100,000 bytes.
        const std::string id3v2("ID3\x03\x00\x00\x00\x06\x0D\x20", 10);
        dir_.write("cover.mp3",
                   id3v2 + std::string(100'000, '\0') + test::readFile(path("v1.mp3")));
        std::mt19937 random(14);
        std::string noise(20000, '\0');
        for (char& c : noise) c = char(random());
        dir_.write("random.mpg", noise);
    }

    test::TempDir dir_;
    bool ok_ = false;
};

std::string run(const std::string& command) {
    std::string text;
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) text += buffer;
    return text;
}

// ffprobe's duration in seconds. It guesses that of MPEG video with no container and of MP3
// of varying rate without a header from the bit rate; there it counts the pictures (or, for
// film with pulldown, the fields that they show), or adds up the frames' own durations.
enum class Probe { Format, Pictures, Fields, Frames };

double fieldSeconds(const std::string& quoted) {
    std::istringstream frames(
        run("ffprobe -v error -select_streams v:0 -show_entries "
            "frame=repeat_pict -of csv=p=0 " +
            quoted));
    long fields = 0;
    for (std::string line; std::getline(frames, line);) {
        if (!line.empty()) fields += 2 + std::atol(line.c_str());
    }
    const std::string rate =
        run("ffprobe -v error -select_streams v:0 -show_entries "
            "stream=avg_frame_rate -of csv=p=0 " +
            quoted);
    const auto slash = rate.find('/');
    return double(fields) / 2 * std::atof(rate.substr(slash + 1).c_str()) /
           std::atof(rate.substr(0, slash).c_str());
}

double ffprobeSeconds(const std::string& path, Probe probe) {
    const std::string quoted = "'" + path + "'";
    if (probe == Probe::Format) {
        return std::atof(
            run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quoted).c_str());
    }
    if (probe == Probe::Pictures) {
        std::istringstream in(
            run("ffprobe -v error -count_frames -select_streams v:0 "
                "-show_entries stream=nb_read_frames,r_frame_rate -of "
                "default=nw=1:nk=1 " +
                quoted));
        std::string rate;
        long frames = 0;
        in >> rate >> frames;
        const auto slash = rate.find('/');
        return double(frames) * std::atof(rate.substr(slash + 1).c_str()) /
               std::atof(rate.substr(0, slash).c_str());
    }
    if (probe == Probe::Fields) return fieldSeconds(quoted);
    std::istringstream in(
        run("ffprobe -v error -show_entries packet=duration_time -of csv=p=0 " + quoted));
    double seconds = 0;
    for (double d = 0; in >> d;) seconds += d;
    return seconds;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

constexpr std::int64_t kBoundedRead = 64 * 1024 + 128;
// A program stream's packs are also read at eight places between its head and its tail, where
// the clocks of clips joined byte for byte would start again.
constexpr std::int64_t kBoundedProgramRead = kBoundedRead + 8 * 4096;

// Each row against the first one, clip.mpg, as a byte join of the whole table would be.
TEST(ClipDescription, DescribesClipsAndHowTheyDifferFromTheFirst) {
    const MediaFiles& media = MediaFiles::get();
    const MoreClips& more = MoreClips::get();
    ASSERT_TRUE(media.ok() && more.ok()) << "ffmpeg could not make the clips";
    const struct {
        std::string path;
        const char* text;
        const char* differences;
        Probe probe;
        bool bounded;             // read from its first and last 64 KiB only
        std::string probed = {};  // the clip that ffprobe measures, where not this one
        int copies = 1;           // of that clip
    } cases[] = {
        {media.path("clip.mpg"), "MPEG-1 video 160×120 25 fps, MPEG-1 Layer II audio 44.1 kHz mono",
         "", Probe::Format, true},
        {media.path("mpeg2.mpg"),
         "MPEG-2 video 160×120 25 fps, MPEG-1 Layer II audio 44.1 kHz mono",
         "MPEG-2 video, the first clip has MPEG-1 video", Probe::Format, true},
        {more.path("ntsc.mpg"),
         "MPEG-2 video 160×120 29.97 fps, MPEG-1 Layer II audio 44.1 kHz mono",
         "MPEG-2 video, the first clip has MPEG-1 video\n"
         "frame rate 29.97 fps, the first clip has 25 fps",
         Probe::Format, true},
        {more.path("long.mpg"), "MPEG-1 video 160×120 25 fps, MPEG-1 Layer II audio 44.1 kHz mono",
         "", Probe::Format, true},
        {media.path("clip.m2v"), "MPEG-2 video 160×120 25 fps",
         "MPEG-2 video, the first clip has MPEG-1 video\nno audio, the first clip has audio",
         Probe::Pictures, false},
        {more.path("long.m2v"), "MPEG-2 video 160×120 25 fps",
         "MPEG-2 video, the first clip has MPEG-1 video\nno audio, the first clip has audio",
         Probe::Pictures, true},
        {more.path("drop.m2v"), "MPEG-2 video 160×120 29.97 fps",
         "MPEG-2 video, the first clip has MPEG-1 video\n"
         "frame rate 29.97 fps, the first clip has 25 fps\n"
         "no audio, the first clip has audio",
         Probe::Pictures, true},
        {more.path("gop300.m2v"), "MPEG-2 video 160×120 25 fps",
         "MPEG-2 video, the first clip has MPEG-1 video\nno audio, the first clip has audio",
         Probe::Pictures, false},
        {more.path("joined.m2v"), "MPEG-2 video 160×120 25 fps",
         "MPEG-2 video, the first clip has MPEG-1 video\nno audio, the first clip has audio",
         Probe::Pictures, false},
        {more.path("ts.mpg"),
         "transport stream: MPEG-2 video 160×120 25 fps, MPEG-1 Layer II audio 44.1 kHz mono",
         "a transport stream, the first clip is not one\n"
         "MPEG-2 video, the first clip has MPEG-1 video",
         Probe::Format, true},
        {more.path("long.ts.mpg"),
         "transport stream: MPEG-2 video 160×120 25 fps, MPEG-1 Layer II audio 44.1 kHz mono",
         "a transport stream, the first clip is not one\n"
         "MPEG-2 video, the first clip has MPEG-1 video",
         Probe::Format, true},
        {more.path("m2ts.mpg"), "transport stream: MPEG-2 video 160×120 25 fps, AC-3 audio",
         "a transport stream, the first clip is not one\n"
         "MPEG-2 video, the first clip has MPEG-1 video\n"
         "AC-3 audio, the first clip has MPEG-1 Layer II audio",
         Probe::Format, true},
        {more.path("programs.mpg"),
         "transport stream: MPEG-2 video 160×120 25 fps, MPEG-1 Layer II audio 44.1 kHz mono",
         "a transport stream, the first clip is not one\n"
         "MPEG-2 video, the first clip has MPEG-1 video",
         Probe::Format, false},
        {media.path("tone.mp2"), "MPEG-1 Layer II audio 64 kb/s 44.1 kHz mono",
         "no video, the first clip has video", Probe::Format, true},
        {more.path("tone48.mp2"), "MPEG-1 Layer II audio 128 kb/s 48 kHz stereo",
         "no video, the first clip has video\n"
         "sample rate 48 kHz, the first clip has 44.1 kHz\n"
         "two channels, the first clip has mono",
         Probe::Format, true},
        {media.path("tone.mp1"), "MPEG-1 Layer I audio 384 kb/s 48 kHz mono",
         "no video, the first clip has video\n"
         "MPEG-1 Layer I audio, the first clip has MPEG-1 Layer II audio\n"
         "sample rate 48 kHz, the first clip has 44.1 kHz",
         Probe::Format, true},
        {media.path("tone.mp3"), "MP3 64 kb/s 44.1 kHz mono, ID3v2 tag",
         "no video, the first clip has video\nMP3, the first clip has MPEG-1 Layer II audio",
         Probe::Format, true},
        {more.path("long.mp3"), "MP3 128 kb/s 44.1 kHz mono, ID3v2 tag",
         "no video, the first clip has video\nMP3, the first clip has MPEG-1 Layer II audio",
         Probe::Format, true},
        {more.path("vbr.mp3"), "MP3 VBR 44.1 kHz joint stereo, ID3v2 tag",
         "no video, the first clip has video\nMP3, the first clip has MPEG-1 Layer II audio\n"
         "two channels, the first clip has mono",
         Probe::Format, true},
        {more.path("bare.mp3"), "MP3 VBR 44.1 kHz mono",
         "no video, the first clip has video\nMP3, the first clip has MPEG-1 Layer II audio",
         Probe::Frames, false},
        {more.path("v1.mp3"), "MP3 128 kb/s 44.1 kHz joint stereo, ID3v1 tag",
         "no video, the first clip has video\nMP3, the first clip has MPEG-1 Layer II audio\n"
         "two channels, the first clip has mono",
         Probe::Format, true},
        {more.path("cover.mp3"), "MP3 128 kb/s 44.1 kHz joint stereo, ID3v2 tag, ID3v1 tag",
         "no video, the first clip has video\nMP3, the first clip has MPEG-1 Layer II audio\n"
         "two channels, the first clip has mono",
         Probe::Format, true},
        {more.path("random.mpg"), "not an MPEG stream", "not an MPEG stream, the first clip is one",
         Probe::Format, true},
        {more.path("AVSEQ01.DAT"),
         "MPEG-1 video 352×288 25 fps, MPEG-1 Layer II audio 44.1 kHz stereo",
         "picture size 352×288, the first clip has 160×120\ntwo channels, the first clip has mono",
         Probe::Format, false},
        {more.path("joined.dat"),
         "MPEG-1 video 352×288 25 fps, MPEG-1 Layer II audio 44.1 kHz stereo",
         "picture size 352×288, the first clip has 160×120\ntwo channels, the first clip has mono",
         Probe::Format, false, more.path("AVSEQ01.DAT"), 3},
        {more.path("cut.mpg"), "MPEG-2 video 352×288 25 fps, MPEG-1 Layer II audio 48 kHz mono",
         "MPEG-2 video, the first clip has MPEG-1 video\n"
         "picture size 352×288, the first clip has 160×120\n"
         "sample rate 48 kHz, the first clip has 44.1 kHz",
         Probe::Format, false},
        {more.path("pulldown.m2v"), "MPEG-2 video 160×120 29.97 fps",
         "MPEG-2 video, the first clip has MPEG-1 video\n"
         "frame rate 29.97 fps, the first clip has 25 fps\n"
         "no audio, the first clip has audio",
         Probe::Fields, false},
        {more.path("unstamped.vob"), "MPEG-2 video 160×120 29.97 fps",
         "MPEG-2 video, the first clip has MPEG-1 video\n"
         "frame rate 29.97 fps, the first clip has 25 fps\n"
         "no audio, the first clip has audio",
         Probe::Fields, false, more.path("pulldown.m2v")},
        {more.path("joined.vob"), "MPEG-2 video 720×576 25 fps, LPCM audio",
         "MPEG-2 video, the first clip has MPEG-1 video\n"
         "picture size 720×576, the first clip has 160×120\n"
         "LPCM audio, the first clip has MPEG-1 Layer II audio",
         Probe::Format, false, more.path("pal.vob"), 3},
    };
    const ClipDescription first = describeClip(cases[0].path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ClipDescription clip = describeClip(c.path);
        EXPECT_EQ(clip.error, 0);
        EXPECT_EQ(streamsText(clip, c.path), c.text);
        EXPECT_EQ(joined(mismatches(first, clip)), c.differences);
        if (c.bounded) {
            EXPECT_LE(clip.bytesRead, clip.container == ClipDescription::Container::ProgramStream
                                          ? kBoundedProgramRead
                                          : kBoundedRead);
        }
        if (clip.container == ClipDescription::Container::None) {
            EXPECT_LT(clip.duration, 0);
            continue;
        }
        const double expected =
            ffprobeSeconds(c.probed.empty() ? c.path : c.probed, c.probe) * c.copies;
        ASSERT_GT(expected, 0.5);
        EXPECT_NEAR(double(clip.duration) / 1e9, expected, expected / 100);
    }
}

// Clips joined byte for byte are measured as the preview measures them: transport streams
// restart their clocks, which the describer sees in the clocks of the head and tail, whatever the
// packets' size; MP3 holds more bytes than the first clip's encoder header counts (here an 8 kHz
// clip joined to two at 44.1 kHz).
TEST(ClipDescription, JoinedClipsHaveThePreviewsLength) {
    const MediaFiles& media = MediaFiles::get();
    const MoreClips& more = MoreClips::get();
    ASSERT_TRUE(media.ok() && more.ok());
    const test::TempDir dir;
    const std::string high = test::readFile(media.path("tone.mp3"));
    const struct {
        std::string path;
        ClipDescription::Container container;
        double seconds;
    } cases[] = {
        {more.path("joined-m2ts.mpg"), ClipDescription::Container::TransportStream,
         2 * ffprobeSeconds(more.path("m2ts.mpg"), Probe::Format)},
        {dir.write("mixed.mp3", test::readFile(more.path("low.mp3")) + high + high),
         ClipDescription::Container::Audio, 6.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ClipDescription clip = describeClip(c.path);
        EXPECT_EQ(clip.container, c.container);
        EXPECT_NEAR(double(clip.duration) / 1e9, c.seconds, c.seconds / 50);
        EXPECT_EQ(clip.duration, ClipIndex::build(c.path).duration());
    }
}

// Whatever the name or the kind of file, the describer returns at once: only regular files
// are read, and a clip cut short or empty is described as far as it goes.
TEST(ClipDescription, FilesThatAreNotClipsNeitherHangNorCrash) {
    const MediaFiles& media = MediaFiles::get();
    ASSERT_TRUE(media.ok());
    const test::TempDir dir;
    const std::string clip = test::readFile(media.path("clip.mpg"));
    const std::string fifo = dir.file("pipe.mpg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string mp3 = test::readFile(media.path("tone.mp3"));
    const struct {
        std::string path;
        int error;
        ClipDescription::Container container;
    } cases[] = {
        {fifo, EACCES, ClipDescription::Container::None},
        {"/dev/zero", EACCES, ClipDescription::Container::None},
        {dir.folder(), EISDIR, ClipDescription::Container::None},
        {dir.file("gone.mpg"), ENOENT, ClipDescription::Container::None},
        {dir.write("empty.mpg", ""), 0, ClipDescription::Container::None},
        {dir.write("\xFF\xFE name.mpg", clip), 0, ClipDescription::Container::ProgramStream},
        {dir.write("cut.mpg", clip.substr(0, 20)), 0, ClipDescription::Container::ProgramStream},
        {dir.write("cut.mp3", mp3.substr(0, mp3.size() / 3)), 0, ClipDescription::Container::Audio},
        {dir.write("tag only.mp3", mp3.substr(0, 10)), 0, ClipDescription::Container::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ClipDescription d = describeClip(c.path);
        EXPECT_EQ(d.error, c.error);
        EXPECT_EQ(d.container, c.container);
    }
}

// Once asked to stop, the describer reads nothing more: a cache that is going away does not
// wait for a count through a whole file.
TEST(ClipDescription, StopsReadingWhenAskedTo) {
    const MediaFiles& media = MediaFiles::get();
    ASSERT_TRUE(media.ok());
    const std::atomic<bool> stop{true};
    const ClipDescription clip = describeClip(media.path("clip.m2v"), &stop);
    EXPECT_EQ(clip.bytesRead, 0);
    EXPECT_EQ(clip.container, ClipDescription::Container::None);
    const std::atomic<bool> go{false};
    EXPECT_EQ(describeClip(media.path("clip.m2v"), &go).container,
              ClipDescription::Container::ElementaryVideo);
}

}  // namespace
}  // namespace tessaroy::joiner
