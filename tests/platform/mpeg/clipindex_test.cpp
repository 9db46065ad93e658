#include "platform/mpeg/clipindex.h"

#include "platform/mpeg/clipdescription.h"
#include "platform/mpeg/clipindex_video.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "discfiles.h"
#include "mediafiles.h"
#include "packs.h"
#include "slowsource.h"
#include "tempdir.h"

namespace tessaroy {
namespace {

using test::clip;

constexpr std::int64_t kMs = 1'000'000;

TEST(ClipIndex, OneClipOrAnythingElseIsNotJoined) {
    test::TempDir dir;
    const auto& media = test::MediaFiles::get();
    ASSERT_TRUE(media.ok());
    for (const std::string& path :
         {media.path("clip.mpg"), media.path("mpeg2.mpg"), media.path("clip.m2v"),
          media.path("tone.mp3"), media.path("tone.mp2"), dir.write("empty.mpg", ""),
          dir.file("missing.mpg"), dir.write("synthetic.mpg", clip(300))}) {
        EXPECT_FALSE(ClipIndex::build(path).joined()) << path;
    }
}

TEST(ClipIndex, OneClipLastsFromItsFirstToItsLastPicture) {
    const auto& media = test::MediaFiles::get();
    ASSERT_TRUE(media.ok());
    const auto index = ClipIndex::build(media.path("clip.mpg"));
    ASSERT_FALSE(index.empty());
    EXPECT_NEAR(double(index.duration()), 3000.0 * kMs, 100.0 * kMs);
}

TEST(ClipIndex, MpegAudioCountsItsFramesAndSplitsAtEncoderHeaders) {
    const auto& media = test::MediaFiles::get();
    ASSERT_TRUE(media.ok());
    struct Case {
        const char* name;
        std::size_t clips;
        double seconds;
    };
    const Case cases[] = {
        {"tone.mp3", 1, 2.0}, {"tone.mp2", 1, 2.0}, {"tone.mp1", 1, 2.0}, {"joined.mp3", 2, 4.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto index = ClipIndex::build(media.path(c.name));
        EXPECT_EQ(index.segments().size(), c.clips);
        EXPECT_NEAR(double(index.duration()), c.seconds * 1000 * kMs, 50.0 * kMs * double(c.clips));
    }
    const auto joined = ClipIndex::build(media.path("joined.mp3"));
    ASSERT_TRUE(joined.joined());
    EXPECT_EQ(joined.segments()[1].offset,
              std::int64_t(test::readFile(media.path("tone.mp3")).size()));
    const auto late = joined.locate(3000 * kMs);
    EXPECT_GT(late.offset, joined.segments()[1].offset);
    EXPECT_NEAR(double(late.time), 3000.0 * kMs, 260.0 * kMs);
}

// An MPEG-1 Layer III frame, 128 kbit/s at 44.1 kHz: 417 bytes, 1152 samples. A header frame
// carries "Info" after its side information, no optional fields, and its encoder's delay and
// padding (12 bits each) 21 bytes after them.
std::string mp3Frame(bool header = false, int delay = 0, int padding = 0) {
    std::string frame("\xFF\xFB\x90\x64", 4);
    frame.resize(417, '\0');
    if (header) {
        frame.replace(36, 8, std::string("Info\0\0\0\0", 8));
        frame[44 + 21] = char(delay >> 4);
        frame[44 + 22] = char((delay & 0x0F) << 4 | padding >> 8);
        frame[44 + 23] = char(padding & 0xFF);
    }
    return frame;
}

TEST(ClipIndex, MpegAudioLeavesOutTheEncodersSilenceButNeverTheWholeClip) {
    test::TempDir dir;
    struct Case {
        int frames, delay, padding;
        std::int64_t samples;
        std::int64_t lead;  // samples a decoder puts out before the sound: the decoder's 529 too
    };
    const Case cases[] = {
        {10, 576, 744, 10 * 1152 - 1320, 576 + 529},
        {10, 0, 0, 10 * 1152, 0},
        {2, 4095, 4095, 2 * 1152, 0},  // claims more silence than there is sound: damaged
    };
    for (const Case& c : cases) {
        std::string bytes = mp3Frame(true, c.delay, c.padding);
        for (int i = 0; i < c.frames; ++i) bytes += mp3Frame();
        const auto index = ClipIndex::build(dir.write("clip.mp3", bytes));
        ASSERT_EQ(index.segments().size(), 1u) << c.frames << " frames";
        SCOPED_TRACE(std::to_string(c.frames) + " frames, " + std::to_string(c.delay) + " + " +
                     std::to_string(c.padding));
        EXPECT_NEAR(double(index.duration()), double(c.samples) * 1e9 / 44100, 1e5);
        const ClipIndex::Segment& clip = index.segments().front();
        EXPECT_NEAR(double(clip.lead), double(c.lead) * 1e9 / 44100, 1e5);
        ASSERT_FALSE(clip.packs.empty());
        EXPECT_NEAR(double(ClipIndex::clockToNs(clip.packs.front().time)), -double(clip.lead), 2e4)
            << "the first frame plays the encoder's delay before the clip's start";
    }
}

// Bytes in memory that note how far into them anything has read.
class FurthestRead final : public ByteSource {
  public:
    explicit FurthestRead(std::string bytes) : bytes_(std::move(bytes)) {}
    std::int64_t size() const override { return std::int64_t(bytes_.size()); }
    std::vector<std::uint8_t> read(std::int64_t offset, std::int64_t length) const override {
        const auto from = std::clamp<std::int64_t>(offset, 0, size());
        const auto to = std::clamp<std::int64_t>(offset + length, from, size());
        furthest = std::max(furthest, to);
        const auto* p = reinterpret_cast<const std::uint8_t*>(bytes_.data());
        return {p + from, p + to};
    }
    mutable std::int64_t furthest = 0;

  private:
    std::string bytes_;
};

// Long MPEG audio starts playing from the index of its head. Its clips are those of the whole
// file's index as far as the head goes, and it reads no further than the head; afterwards it
// reads the whole file, as the feed that plays from it does. A later clip that the head cuts off
// is left out: what the head holds of it may be less than its encoder's silence, which would
// make it look damaged and lose its delay.
TEST(ClipIndex, HeadOfLongMpegAudioIndexesItsClipsAsTheWholeFileDoes) {
    const auto clipOf = [](int frames, int delay) {
        std::string bytes = mp3Frame(true, delay, 744);
        for (int i = 0; i < frames; ++i) bytes += mp3Frame();
        return bytes;
    };
    const std::string first = clipOf(10, 576);
    const std::string second = clipOf(20, 1152);
    const std::string bytes = first + second + clipOf(2000, 576);
    const ClipIndex whole = ClipIndex::build(std::make_shared<FurthestRead>(bytes));
    ASSERT_EQ(whole.segments().size(), 3u);
    const auto firstLength = std::int64_t(first.size());
    const auto twoLength = std::int64_t(first.size() + second.size());
    const struct {
        std::int64_t bytes;
        std::size_t clips;
        bool firstWhole;
    } cases[] = {
        {twoLength + 5 * 417, 2, true},
        {firstLength + 2 * 417, 1, true},  // one frame of sound, less than the delay
        {firstLength + 417, 1, true},      // the next clip's encoder header alone
        {firstLength - 417, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto file = std::make_shared<FurthestRead>(bytes);
        const ClipIndex head = ClipIndex::buildHead(file, c.bytes);
        EXPECT_LE(file->furthest, c.bytes);
        ASSERT_EQ(head.segments().size(), c.clips);
        for (std::size_t i = 0; i < c.clips; ++i) {
            const ClipIndex::Segment& got = head.segments()[i];
            const ClipIndex::Segment& want = whole.segments()[i];
            EXPECT_EQ(got.offset, want.offset) << "clip " << i;
            EXPECT_EQ(got.startTime, want.startTime) << "clip " << i;
            EXPECT_EQ(got.lead, want.lead) << "clip " << i;
            if (i > 0 || c.firstWhole) {
                EXPECT_EQ(got.length, want.length) << "clip " << i;
            }
        }
        EXPECT_EQ(head.source()->size(), std::int64_t(bytes.size()));
        EXPECT_EQ(head.locate(0).offset, whole.locate(0).offset);
    }

    // Cover art in a tag before the sound may be larger than the head: the head is counted after
    // it.
    std::string tag("ID3\x03\0\0\0\0\x27\x08", 10);  // 5,000 bytes of padding after its header
    tag.resize(5010, '\0');
    const ClipIndex tagged =
        ClipIndex::buildHead(std::make_shared<FurthestRead>(tag + bytes), twoLength + 5 * 417);
    ASSERT_EQ(tagged.segments().size(), 2u);
    EXPECT_EQ(tagged.segments()[0].lead, whole.segments()[0].lead);
    EXPECT_EQ(tagged.segments()[1].offset,
              std::int64_t(tag.size()) + twoLength - std::int64_t(second.size()));
}

// A transport stream is started at its program association tables, each with the first clock
// reference after it; a joined one splits where the second clip's first table lies.
TEST(ClipIndex, TransportStreamsStartAtTablesAndSplitAtJoins) {
    const auto& media = test::MediaFiles::get();
    ASSERT_TRUE(media.ok());
    test::TempDir dir;
    const std::string first = dir.file("first.ts");
    const std::string second = dir.file("second.ts");
    for (const auto& [from, to] :
         {std::pair{media.path("clip.mpg"), first}, std::pair{media.path("clip2.mpg"), second}}) {
        ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i '" + from +
                               "' -c copy -f mpegts '" + to + "'")
                                  .c_str()),
                  0);
    }
    const std::string one = test::readFile(first);
    const std::string bytes = one + test::readFile(second);
    const auto isTable = [&bytes](std::int64_t offset) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + offset;
        return p[0] == 0x47 && (p[1] & 0x40) != 0 && (p[1] & 0x1F) == 0 && p[2] == 0;
    };

    const auto single = ClipIndex::build(first);
    EXPECT_TRUE(single.transportStream());
    EXPECT_FALSE(single.joined());
    EXPECT_NEAR(double(single.duration()), 3000.0 * kMs, 100.0 * kMs);

    const auto joined = ClipIndex::build(dir.write("joined.mpg", bytes));
    ASSERT_EQ(joined.segments().size(), 2u);
    EXPECT_GE(joined.segments()[1].offset, std::int64_t(one.size()));
    EXPECT_LT(joined.segments()[1].offset, std::int64_t(one.size()) + 4 * 188);
    EXPECT_NEAR(double(joined.duration()), 5000.0 * kMs, 150.0 * kMs);
    for (const auto& clip : joined.segments()) {
        EXPECT_TRUE(isTable(clip.offset)) << clip.offset;
        for (const auto& pack : clip.packs) EXPECT_TRUE(isTable(pack.offset)) << pack.offset;
    }
    for (const std::int64_t time : {500 * kMs, 2500 * kMs, 3500 * kMs, 4800 * kMs}) {
        const auto at = joined.locate(time);
        EXPECT_TRUE(isTable(at.offset)) << time;
        EXPECT_LE(at.time, time);
        EXPECT_GT(at.time, time - 1000 * kMs);
        EXPECT_EQ(&joined.clipAt(at.time), &joined.clipAt(time)) << "in the target's clip";
    }
}

// Transport streams as recorders write them: M2TS (192-byte packets) saved as .mpg, alone and
// two joined, and a recording of a whole multiplex with two programs whose clocks lie 3000 s
// apart. Every place to start is a packet with a program association table.
TEST(ClipIndex, TransportStreamsOfEveryLayoutFollowOneProgram) {
    test::TempDir dir;
    const std::string d = dir.folder();
    const std::string ffmpeg = "ffmpeg -nostdin -loglevel error -y ";
    const std::string source =
        "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 3 "
        "-c:v mpeg2video -c:a ac3 ";
    ASSERT_EQ(std::system((ffmpeg + source + "-f mpegts -mpegts_m2ts_mode 1 '" + d + "m2ts.mpg' " +
                           source + "-f mpegts '" + d + "first.ts' " + source +
                           "-output_ts_offset 3000 -f mpegts '" + d + "late.ts'")
                              .c_str()),
              0);
    ASSERT_EQ(std::system((ffmpeg + "-copyts -i '" + d + "first.ts' -copyts -i '" + d +
                           "late.ts' -map 0 -map 1 -c copy -program st=0:st=1 "
                           "-program st=2:st=3 -f mpegts '" +
                           d + "programs.mpg'")
                              .c_str()),
              0);
    const std::string m2ts = test::readFile(d + "m2ts.mpg");
    dir.write("joined-m2ts.mpg", m2ts + m2ts);
    const struct {
        const char* name;
        std::size_t packet;
        std::vector<std::int64_t> joins;  // where each clip after the first starts, at least
        double seconds;
    } cases[] = {
        {"m2ts.mpg", 192, {}, 3.0},
        {"joined-m2ts.mpg", 192, {std::int64_t(m2ts.size())}, 6.0},
        {"programs.mpg", 188, {}, 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = test::readFile(d + c.name);
        const auto isTable = [&](std::int64_t offset) {
            const std::size_t at = std::size_t(offset) + c.packet - 188;
            return offset % std::int64_t(c.packet) == 0 && at + 3 < bytes.size() &&
                   bytes[at] == 0x47 && (bytes[at + 1] & 0x5F) == 0x40 && bytes[at + 2] == 0;
        };
        const auto index = ClipIndex::build(d + c.name);
        EXPECT_TRUE(index.transportStream());
        ASSERT_EQ(index.segments().size(), c.joins.size() + 1);
        EXPECT_EQ(index.program(), 1);
        EXPECT_NEAR(double(index.duration()), c.seconds * 1e9, 60.0 * kMs);
        for (std::size_t i = 0; i < c.joins.size(); ++i) {
            const std::int64_t start = index.segments()[i + 1].offset;
            EXPECT_GE(start, c.joins[i]);
            EXPECT_LT(start, c.joins[i] + 4 * std::int64_t(c.packet));
        }
        for (const auto& clip : index.segments()) {
            EXPECT_TRUE(isTable(clip.offset)) << clip.offset;
            for (const auto& pack : clip.packs) EXPECT_TRUE(isTable(pack.offset)) << pack.offset;
        }
        const std::int64_t middle = index.duration() / 2;
        const auto at = index.locate(middle);
        EXPECT_LE(at.time, middle);
        EXPECT_GT(at.time, middle - 1000 * kMs);
    }
}

TEST(ClipIndex, ByteJoinedClipsGetOneTimeLine) {
    const auto& media = test::MediaFiles::get();
    ASSERT_TRUE(media.ok());
    const auto index = ClipIndex::build(media.joined());
    ASSERT_TRUE(index.joined());
    ASSERT_EQ(index.segments().size(), 2u);
    EXPECT_EQ(index.segments()[1].offset,
              std::int64_t(test::readFile(media.path("clip.mpg")).size()));
    EXPECT_NEAR(double(index.duration()), 5000.0 * kMs, 150.0 * kMs);

    const auto early = index.locate(1000 * kMs);
    EXPECT_LT(early.offset, index.segments()[1].offset);
    EXPECT_LE(early.time, 1000 * kMs);
    const auto late = index.locate(4000 * kMs);
    EXPECT_GE(late.offset, index.segments()[1].offset);
    EXPECT_LE(late.time, 4000 * kMs);
    EXPECT_GT(late.time, 3500 * kMs);
    EXPECT_EQ(index.locate(0).offset, 0);
}

// In a DVD-sized VOB of 15-picture groups (0.6 s) the key picture found before any time is the
// one that starts its group, in its own clip of a joined file, with a pack before it to start
// reading at, so never an earlier one for a later time. The multiplexer leaves most of these key
// pictures without a stamp; they are timed from the next stamped picture of their group. Where
// the seconds looked at hold none, or the stream is no program stream, none is found.
TEST(ClipIndex, KeyPicturesAreFoundInTheSecondsBeforeATime) {
    test::TempDir dir;
    const auto make = [&dir](const char* name, const char* group, const char* format) {
        const std::string path = dir.file(name);
        const std::string command =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=720x576:rate=25 -t 3"
            " -c:v mpeg2video -b:v 6M -bf 2 -g " +
            std::string(group) + " -f " + format + " '" + path + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << name;
        return path;
    };
    const std::string groups = make("groups.mpg", "15", "vob");
    const auto joined =
        ClipIndex::build(dir.write("joined.mpg", test::readFile(groups) + test::readFile(groups)));
    ASSERT_EQ(joined.segments().size(), 2u);
    constexpr std::int64_t kGroup = 600 * kMs;
    std::set<std::int64_t> found;
    std::int64_t before = 0;
    for (std::int64_t time = 0; time < joined.duration(); time += 70 * kMs) {
        SCOPED_TRACE(time);
        const ClipIndex::Segment& clip = joined.clipAt(time);
        const auto key = joined.keyPictureBefore(time, 2000 * kMs);
        ASSERT_TRUE(key.has_value());
        const std::int64_t inClip = key->time - clip.startTime;
        EXPECT_NEAR(double(inClip), double((inClip + kGroup / 2) / kGroup * kGroup), double(kMs));
        EXPECT_GE(inClip, 0);
        EXPECT_LE(key->time, time);
        EXPECT_LT(time - key->time, kGroup + kMs) << "the key picture of the time's own group";
        EXPECT_GE(key->time, &clip == &joined.clipAt(before) ? before : clip.startTime);
        EXPECT_GE(key->from.offset, clip.offset);
        EXPECT_LE(key->from.time, key->time);
        found.insert(key->time);
        before = key->time;
    }
    EXPECT_GT(found.size(), 2u) << "more than the first of each clip";
    const auto longGroups = ClipIndex::build(make("long.mpg", "300", "vob"));
    EXPECT_TRUE(longGroups.keyPictureBefore(500 * kMs, 2000 * kMs).has_value());
    EXPECT_FALSE(longGroups.keyPictureBefore(2900 * kMs, 500 * kMs).has_value());
    const std::string remux = "ffmpeg -nostdin -loglevel error -y -i '" + groups +
                              "' -c copy -f mpegts '" + dir.file("groups.ts") + "'";
    ASSERT_EQ(std::system(remux.c_str()), 0);
    const auto transport = ClipIndex::build(dir.file("groups.ts"));
    ASSERT_FALSE(transport.empty());
    EXPECT_FALSE(transport.keyPictureBefore(2000 * kMs, 2000 * kMs).has_value());
}

// The headers before a picture's first slice: a sequence header at 25 pictures a second, a group
// header, a P-picture's header with its temporal reference, and a picture coding extension that
// repeats the first field or codes a field. What comes after the first slice is not read.
TEST(PictureHeaders, AreReadUpToThePicturesFirstSlice) {
    const std::vector<std::uint8_t> sequence = {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x33};
    const std::vector<std::uint8_t> group = {0, 0, 1, 0xB8, 0, 0, 0, 0};
    const std::vector<std::uint8_t> picture = {0, 0, 1, 0x00, 0x01, 0x50, 0xFF, 0xF8};
    const auto extension = [](std::uint8_t structure, std::uint8_t flags) {
        return std::vector<std::uint8_t>{
            0, 0, 1, 0xB5, 0x81, 0x11, std::uint8_t(0xF0 | structure), flags};
    };
    const std::vector<std::uint8_t> slice = {0, 0, 1, 0x01, 0x12, 0, 0, 1, 0x00, 0x00, 0x18};
    const auto join = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> bytes;
        for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
        return bytes;
    };
    const auto read = [](const std::vector<std::uint8_t>& bytes) {
        return readPictureHeaders(bytes.data(), bytes.size());
    };
    const PictureHeaders even = read(join({sequence, group, picture, extension(3, 0x80), slice}));
    EXPECT_EQ(even.type, 2);
    EXPECT_EQ(even.temporalReference, 5);
    EXPECT_EQ(even.period, 40'000'000);
    EXPECT_TRUE(even.groupStart);
    EXPECT_FALSE(even.repeats);
    const PictureHeaders repeated = read(join({picture, extension(3, 0x82), slice}));
    EXPECT_EQ(repeated.period, 0);
    EXPECT_FALSE(repeated.groupStart);
    EXPECT_TRUE(repeated.repeats);
    EXPECT_TRUE(read(join({picture, extension(1, 0x80), slice})).repeats) << "a field";
    EXPECT_EQ(read(join({slice, picture})).type, 0) << "after the first slice";
}

// Files of several megabytes are sampled, not read through; the joins are still found to the
// byte, wherever the clocks of the clips start.
TEST(ClipIndex, JoinsInLargeFilesAreFoundExactly) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::int64_t>> clips;  // packs, first clock
    };
    const Case cases[] = {
        {"restarting clocks", {{1500, 0}, {1000, 0}, {700, 0}}},
        {"clock leaping ahead", {{1500, 0}, {1000, 90'000 * 3600}}},
        {"clock starting lower", {{1200, 90'000 * 60}, {1200, 90'000 * 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes;
        std::vector<std::int64_t> starts;
        std::int64_t length = 0;
        for (const auto& [packs, first] : c.clips) {
            starts.push_back(std::int64_t(bytes.size()));
            bytes += clip(packs, first);
            length += (packs - 1) * 40 * kMs + 40 * kMs;
        }
        const auto index = ClipIndex::build(dir.write("joined.mpg", bytes));
        ASSERT_EQ(index.segments().size(), c.clips.size());
        for (std::size_t i = 0; i < starts.size(); ++i) {
            EXPECT_EQ(index.segments()[i].offset, starts[i]) << "clip " << i;
        }
        EXPECT_EQ(index.duration(), length);
        const auto second = index.locate(index.segments()[1].startTime + 400 * kMs);
        EXPECT_GE(second.offset, starts[1]);
        EXPECT_LE(second.offset, starts[1] + 10 * 2048);
    }
}

// Program streams at disc bit rates: 1080 MPEG-2 at 25 Mb/s with AC-3, where one picture
// outweighs 64 KiB, and NTSC DVD VOBs with LPCM, whose sequence headers lie half a second
// apart, alone and three joined. Streams that do not open with a pack: a video CD track as a
// mounted disc shows it, alone and three joined, and the second piece of a camcorder clip split
// by size. Film with soft pulldown: 72 pictures at 23.976 a second, shown at 29.97, as MPEG
// video alone and in a program stream, with time stamps and with none at all (multiplexed
// without `-fflags +genpts`).
class DiscClips {
  public:
    static const DiscClips& get() {
        static const DiscClips clips;
        return clips;
    }
    std::string path(const char* name) const { return dir_.file(name); }
    bool ok() const { return ok_; }

  private:
    DiscClips() {
        const std::string d = dir_.folder();
        ok_ = std::system(("ffmpeg -nostdin -loglevel error -y"
                           " -f lavfi -i testsrc2=size=1920x1080:rate=25"
                           " -f lavfi -i testsrc2=size=720x480:rate=30000/1001"
                           " -f lavfi -i sine=frequency=440:sample_rate=48000"
                           " -map 0:v -map 2:a -t 2 -c:v mpeg2video -b:v 25M -minrate 25M"
                           " -maxrate 25M -bufsize 9781248 -c:a ac3 -f vob '" +
                           d +
                           "hd.mpg'"
                           " -map 1:v -map 2:a -t 3 -target ntsc-dvd -c:a pcm_s16be '" +
                           d + "ntsc.vob'")
                              .c_str()) == 0 &&
              std::system(("ffmpeg -nostdin -loglevel error -y"
                           " -f lavfi -i testsrc2=size=352x288:rate=25"
                           " -f lavfi -i sine=frequency=440:sample_rate=44100"
                           " -map 0:v -map 1:a -t 3 -target pal-vcd '" +
                           d +
                           "vcd.mpg'"
                           " -map 0:v -map 1:a -t 4 -c:v mpeg2video -b:v 2M -g 12 -c:a mp2"
                           " -b:a 192k -ar 48000 -f vob '" +
                           d + "camcorder.mpg'")
                              .c_str()) == 0 &&
              std::system(("ffmpeg -nostdin -loglevel error -y"
                           " -f lavfi -i testsrc2=size=160x120:rate=24000/1001"
                           " -frames:v 72 -c:v mpeg2video -q:v 2 -bf 0 -f mpeg2video '" +
                           d + "film.m2v'")
                              .c_str()) == 0;
        const std::string vob = test::readFile(path("ntsc.vob"));
        dir_.write("joined.vob", vob + vob + vob);
        const std::string track = test::vcdTrack(dir_, path("vcd.mpg"));
        ok_ = ok_ && !track.empty();
        dir_.write("AVSEQ01.DAT", track);
        dir_.write("joined.dat", track + track + track);
        const std::string camcorder = test::readFile(path("camcorder.mpg"));
        dir_.write("cut.mpg", camcorder.substr(300'000, 600'000));
        dir_.write("pulldown.m2v", test::softPulldown(test::readFile(path("film.m2v"))));
        ok_ = ok_ && std::system(("ffmpeg -nostdin -loglevel error -y -fflags +genpts -i '" + d +
                                  "pulldown.m2v' -c copy -f vob '" + d + "pulldown.vob'")
                                     .c_str()) == 0;
        ok_ = ok_ && std::system(("ffmpeg -nostdin -loglevel error -y -i '" + d +
                                  "pulldown.m2v' -c copy -f vob '" + d + "unstamped.vob'")
                                     .c_str()) == 0;
    }

    test::TempDir dir_;
    bool ok_ = false;
};

double ffprobeSeconds(const std::string& path) {
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        ::popen(
            ("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'").c_str(),
            "r"),
        ::pclose);
    double seconds = 0;
    if (pipe && std::fscanf(pipe.get(), "%lf", &seconds) != 1) seconds = 0;
    return seconds;
}

// Playback and the description give the length that ffprobe gives each clip (within 1 % or
// a picture), and a seek to the middle starts at a pack of the clip that plays there (or a
// sequence header of MPEG video), read through the same bytes as the feed reads them, no more
// than a second before the target.
TEST(ClipIndex, ProgramStreamsAtDiscBitRatesHaveTheirLength) {
    const DiscClips& clips = DiscClips::get();
    ASSERT_TRUE(clips.ok()) << "ffmpeg or vcdimager could not make the clips";
    const struct {
        const char* name;
        const char* probed;  // the clip that ffprobe measures; none: `seconds`
        int copies;
        double picture;  // seconds
        double seconds = 0;
    } cases[] = {
        {"hd.mpg", "hd.mpg", 1, 0.04},
        {"ntsc.vob", "ntsc.vob", 1, 1.001 / 30},
        {"joined.vob", "ntsc.vob", 3, 1.001 / 30},
        {"AVSEQ01.DAT", "vcd.mpg", 1, 0.04},
        {"joined.dat", "vcd.mpg", 3, 0.04},
        {"cut.mpg", "cut.mpg", 1, 0.04},
        {"pulldown.m2v", nullptr, 1, 1.001 / 30, 72 * 1.001 / 24},
        {"pulldown.vob", nullptr, 1, 1.001 / 30, 72 * 1.001 / 24},
        {"unstamped.vob", nullptr, 1, 1.001 / 30, 72 * 1.001 / 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double expected =
            c.probed ? ffprobeSeconds(clips.path(c.probed)) * c.copies : c.seconds;
        ASSERT_GT(expected, 1.0);
        const double tolerance = std::max(expected / 100, c.picture) * 1e9;
        const auto index = ClipIndex::build(clips.path(c.name));
        EXPECT_EQ(index.segments().size(), std::size_t(c.copies));
        EXPECT_NEAR(double(index.duration()), expected * 1e9, tolerance);
        const ClipDescription description = describeClip(clips.path(c.name));
        EXPECT_NEAR(double(description.duration), expected * 1e9, tolerance);
        const std::int64_t middle = index.duration() / 2;
        const auto at = index.locate(middle);
        EXPECT_LE(at.time, middle);
        EXPECT_GT(at.time, middle - 1000 * kMs);
        EXPECT_EQ(&index.clipAt(at.time), &index.clipAt(middle));
        ASSERT_NE(index.source(), nullptr);
        const auto start = index.source()->read(at.offset, 4);
        ASSERT_EQ(start.size(), 4u);
        EXPECT_TRUE(start[0] == 0 && start[1] == 0 && start[2] == 1 &&
                    (start[3] == 0xBA || start[3] == 0xB3))
            << "a pack or sequence header at " << at.offset;
    }
}

// In a program stream without any time stamp, the key pictures (every twelfth of 72 pictures of
// film at 23.976 a second, shown with soft pulldown) are timed by the fields before them, each
// read from a pack that holds its sequence header.
TEST(ClipIndex, KeyPicturesOfAStreamWithoutStampsAreTimedByTheirFields) {
    const DiscClips& clips = DiscClips::get();
    ASSERT_TRUE(clips.ok()) << "ffmpeg or vcdimager could not make the clips";
    const auto unstamped = ClipIndex::build(clips.path("unstamped.vob"));
    constexpr std::int64_t kGroup = 500'500'000;  // 12 pictures at 24000/1001 a second
    for (std::int64_t time = 0; time < unstamped.duration(); time += 100 * kMs) {
        SCOPED_TRACE(time / kMs);
        const auto key = unstamped.keyPictureBefore(time, time);
        ASSERT_TRUE(key.has_value());
        EXPECT_NEAR(double(key->time), double(time / kGroup * kGroup), double(kMs));
        const auto bytes = unstamped.source()->read(key->from.offset, 4);
        ASSERT_EQ(bytes.size(), 4u);
        EXPECT_EQ(bytes[3], 0xBA) << "a pack header at " << key->from.offset;
    }
}

// Layer I frames of silence (mono, 48 kHz, 384 kbit/s): 384 bytes and 8 ms each.
std::string layerOneFrames(int frames) {
    std::string frame("\xFF\xFF\xC4\xC0", 4);
    frame.resize(384, '\0');
    std::string bytes;
    for (int i = 0; i < frames; ++i) bytes += frame;
    return bytes;
}

// A graph that is released stops its index where it stands: the build reads nothing more once
// told to stop, however much of the file is left. Never told, it builds the whole index.
TEST(ClipIndex, BuildStopsReadingOnceToldTo) {
    const struct {
        const char* kind;
        std::string bytes;
    } cases[] = {
        {"MPEG audio walked frame by frame", layerOneFrames(12'000)},
        {"joined program stream", clip(1500) + clip(1500, 900'000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto whole = std::make_shared<test::SlowSource>(c.bytes, 1e12);
        const std::atomic<bool> never{false};
        const ClipIndex full = ClipIndex::build(whole, never);
        EXPECT_EQ(full.duration(), ClipIndex::build(whole).duration());
        EXPECT_GT(full.duration(), 0);
        const int allReads = whole->reads / 2;
        ASSERT_GT(allReads, 1);

        const auto source = std::make_shared<test::SlowSource>(c.bytes, 1e12);
        std::atomic<bool> stop{false};
        source->afterRead = [&stop](int) { stop = true; };
        ClipIndex::build(source, stop);
        EXPECT_EQ(source->reads, 1) << "of " << allReads;
    }
}

}  // namespace
}  // namespace tessaroy
