#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "discfiles.h"
#include "platform/media/mediagraph.h"
#include "soundserver.h"
#include "tempdir.h"

namespace tessaroy {
namespace {

using namespace std::chrono_literals;

// Each file carries ffmpeg's sine: 440 Hz at an eighth of full scale, an RMS of about 0.09.
constexpr double kTone = 440.0;
constexpr double kQuietest = 0.03;
constexpr auto kListen = 600ms;
constexpr auto kSettle = 1200ms;

// The kinds of file that users play: 4 seconds each (a piece cut from one less), sound beginning
// before the first picture as multiplexers lay it out.
class SoundFiles {
  public:
    static const SoundFiles& get() {
        static const SoundFiles files;
        return files;
    }
    std::string path(const std::string& name) const { return dir_.file(name); }
    bool ok() const { return ok_; }

  private:
    SoundFiles() {
        const std::string d = dir_.folder();
        const std::string picture = " -f lavfi -i testsrc2=size=352x288:rate=25";
        const std::string tone = " -f lavfi -i sine=frequency=440:sample_rate=44100";
        const std::string camcorder =
            " -c:v mpeg2video -b:v 2M -g 12 -c:a mp2 -b:a 192k -ar 48000 -f vob";
        const std::string cmd = "ffmpeg -nostdin -loglevel error -y" + picture + tone +
                                " -map 0:v -map 1:a -t 4 -target pal-vcd '" + d + "vcd.mpg'" +
                                " -map 0:v -map 1:a -t 4 -target pal-dvd -s 352x288 '" + d +
                                "dvd.vob'" + " -map 0:v -map 1:a -t 4" + camcorder + " '" + d +
                                "camcorder.mpg'" + " -map 0:v -map 1:a -t 2" + camcorder + " '" +
                                d + "part1.mpg'" + " -map 1:a -t 4 -c:a libmp3lame -b:a 128k '" +
                                d + "tone.mp3'";
        ok_ = std::system(cmd.c_str()) == 0;
        if (ok_) {
            const std::string part = test::readFile(path("part1.mpg"));
            dir_.write("joined.mpg", part + part);
            const std::string whole = test::readFile(path("camcorder.mpg"));
            dir_.write("cut.mpg", whole.substr(whole.size() / 3 + 1000));
            const std::string track = test::vcdTrack(dir_, path("vcd.mpg"));
            ok_ = !track.empty();
            dir_.write("AVSEQ01.DAT", track);
        }
    }

    test::TempDir dir_;
    bool ok_ = false;
};

struct SoundCase {
    const char* file;
    const char* kind;
};

void PrintTo(const SoundCase& c, std::ostream* out) {
    *out << c.file;
}

std::string caseName(const ::testing::TestParamInfo<SoundCase>& param) {
    std::string name = param.param.file;
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

const SoundCase kCases[] = {
    {"vcd.mpg", "MPEG-1 program stream with MPEG audio, as on a video CD"},
    {"dvd.vob", "MPEG-2 program stream with AC-3, as on a DVD"},
    {"camcorder.mpg", "MPEG-2 program stream with MPEG audio, as a camcorder records"},
    {"joined.mpg", "two camcorder clips joined byte for byte"},
    {"tone.mp3", "MPEG audio alone"},
    {"AVSEQ01.DAT", "a video CD track as a mounted disc shows it"},
    {"cut.mpg", "a camcorder clip's second piece, split by size in the middle of a pack"},
};

class MediaGraphSoundTest : public ::testing::TestWithParam<SoundCase> {
  protected:
    static test::SoundServer& server() {
        static test::SoundServer instance;
        return instance;
    }

    void SetUp() override {
        ASSERT_TRUE(server().ok()) << "pulseaudio did not start:\n" << server().log();
        ensureMediaRuntime();
        ASSERT_TRUE(SoundFiles::get().ok()) << "ffmpeg could not make the files";
        recording = server().record();
        ASSERT_NE(recording, nullptr) << "parec records nothing from the null sink's monitor";
    }

    // Lets the graph play for `span`, asking for its position as the program's timer does.
    static void playFor(MediaGraph& graph, std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            MediaTime at = 0;
            EXPECT_TRUE(graph.currentPosition(at));
            std::this_thread::sleep_for(50ms);
        }
    }

    void expectTone(const char* when) {
        const test::SoundLevel level = recording->last(kListen);
        EXPECT_GT(level.rms, kQuietest) << when << ": peak " << level.peak;
        EXPECT_NEAR(level.frequency, kTone, kTone / 10) << when << ": RMS " << level.rms;
    }

    GstMediaGraphFactory factory;
    std::unique_ptr<test::SoundServer::Recording> recording;
};

TEST_P(MediaGraphSoundTest, SoundReachesTheSoundServerOnPlayAndAfterASeek) {
    const SoundCase& c = GetParam();
    SCOPED_TRACE(c.kind);
    auto graph = factory.create();
    ASSERT_NE(graph, nullptr);
    ASSERT_TRUE(graph->renderFile(SoundFiles::get().path(c.file)));
    ASSERT_TRUE(graph->run());
    playFor(*graph, kSettle);
    expectTone("after Play");

    MediaTime length = 0;
    ASSERT_TRUE(graph->duration(length));
    ASSERT_TRUE(graph->setPositions(length / 2));
    playFor(*graph, kSettle);
    expectTone("after a seek to the middle");
}

INSTANTIATE_TEST_SUITE_P(FileKinds, MediaGraphSoundTest, ::testing::ValuesIn(kCases), &caseName);

// Clips whose sound marks its own time: a quiet 300 Hz tone throughout, and a loud 1 kHz beep for
// the 50 ms from each half second past a whole one (0.5 s, 1.5 s). Where the recording of the
// null sink's monitor hears a beep tells where in its clip the graph plays.
class MarkedSound {
  public:
    static const MarkedSound& get() {
        static const MarkedSound files;
        return files;
    }
    std::string path(const std::string& name) const { return dir_.file(name); }
    bool ok() const { return ok_; }

    static constexpr double kBeepEvery = 1.0;
    static constexpr double kFirstBeep = 0.5;

  private:
    MarkedSound() {
        const std::string marked =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
            "\"aevalsrc=0.05*sin(2*PI*300*t)+0.5*sin(2*PI*1000*t)*lt(mod(t-0.5\\,1)\\,0.05)"
            ":s=";
        const auto mp3 = [&](int rate, const std::string& name, int seconds = 2) {
            const char* bitRate = rate < 16000 ? "16k" : seconds > 2 ? "320k" : "128k";
            return std::system((marked + std::to_string(rate) + "\" -t " + std::to_string(seconds) +
                                " -c:a libmp3lame -b:a " + bitRate + " '" + dir_.file(name) + "'")
                                   .c_str()) == 0;
        };
        ok_ = mp3(8000, "low.mp3") && mp3(44100, "high.mp3") && mp3(44100, "dense.mp3", 4) &&
              mp3(44100, "longer.mp3", 30);
        if (ok_) {
            const std::string high = test::readFile(path("high.mp3"));
            dir_.write("mixed.mp3", test::readFile(path("low.mp3")) + high + high);
            dir_.write("twice.mp3", high + high);
            // Over a mebibyte: the graph starts playing these before their whole index is built.
            dir_.write("twice-then-long.mp3", high + high + test::readFile(path("longer.mp3")));
            // The second clip brings a tag larger than a mebibyte, as cover art may be: its join
            // lies beyond what the graph starts playing by, and the graph has read up to it
            // before the whole index is in.
            std::string art("ID3\x03\0\0\x00\x48\0\0", 10);  // 1,179,648 bytes after this
            art.resize(art.size() + (std::size_t(0x48) << 14), '\0');
            dir_.write("art-between.mp3", high + art + high);
            // The second clip goes on past the first mebibyte: the graph starts playing before
            // it knows that clip, and has not read up to it when the whole index is in.
            dir_.write("long-second.mp3",
                       test::readFile(path("dense.mp3")) + test::readFile(path("longer.mp3")));
        }
    }

    test::TempDir dir_;
    bool ok_ = false;
};

// Five DVD VOBs (MPEG-2 and AC-3, as ffmpeg's -target pal-dvd makes them) joined byte for byte,
// whose pictures and sound both mark their time: a white picture and a beep at 0.48 s and
// 1.48 s of each 2 s clip, a black picture and a quiet tone otherwise.
class MarkedVobs {
  public:
    static const MarkedVobs& get() {
        static const MarkedVobs files;
        return files;
    }
    std::string path() const { return dir_.file("joined.vob"); }
    bool ok() const { return ok_; }

    static constexpr int kClips = 5;

  private:
    MarkedVobs() {
        const std::string vob = dir_.file("marked.vob");
        ok_ = std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                           "\"color=c=black:s=352x288:r=25,drawbox=c=white:t=fill:"
                           "enable='eq(mod(n\\,25)\\,12)'\" -f lavfi -i "
                           "\"aevalsrc=0.05*sin(2*PI*300*t)+"
                           "0.5*sin(2*PI*1000*t)*lt(mod(t-0.48\\,1)\\,0.05):s=48000\" "
                           "-t 2 -target pal-dvd -s 352x288 '" +
                           vob + "'")
                              .c_str()) == 0;
        if (!ok_) return;
        std::string joined;
        for (int i = 0; i < kClips; ++i) joined += test::readFile(vob);
        dir_.write("joined.vob", joined);
    }

    test::TempDir dir_;
    bool ok_ = false;
};

using WallClock = std::chrono::steady_clock;

// Notes when each white picture is handed over to be shown.
class FlashOwner final : public VideoOwner {
  public:
    std::unique_ptr<VideoWindow> createVideoWindow() override {
        return std::make_unique<Window>(*this);
    }
    int clientWidth() const override { return 352; }
    int clientHeight() const override { return 288; }
    std::vector<WallClock::time_point> flashes() {
        const std::lock_guard lock(mutex_);
        return flashes_;
    }

  private:
    class Window final : public VideoWindow {
      public:
        explicit Window(FlashOwner& owner) : owner_(owner) {}
        void setVisible(bool) override {}
        void setStyle(std::uint32_t) override {}
        bool setPosition(int, int, int, int) override { return true; }
        void setGeneration(std::uint64_t) override {}
        void presentFrame(VideoFrame frame) override {
            const auto now = WallClock::now();
            const std::uint8_t* middle = frame.pixels +
                                         std::size_t(frame.height / 2) * std::size_t(frame.stride) +
                                         std::size_t(frame.width / 2) * 4;
            const bool white = middle[0] > 128 && middle[1] > 128 && middle[2] > 128;
            const std::lock_guard lock(owner_.mutex_);
            if (white && !owner_.white_) owner_.flashes_.push_back(now);
            owner_.white_ = white;
        }

      private:
        FlashOwner& owner_;
    };
    std::mutex mutex_;
    std::vector<WallClock::time_point> flashes_;
    bool white_ = false;
};

// Where the sound starts (the first sample louder than nothing), and where each beep after it
// starts, in samples of the recording.
struct Marks {
    std::size_t start = 0;
    std::vector<std::size_t> beeps;
};

Marks marksIn(const std::vector<double>& sound) {
    Marks marks;
    std::size_t i = 0;
    while (i < sound.size() && std::abs(sound[i]) < 0.02) ++i;
    marks.start = i;
    const std::size_t quiet = test::SoundServer::kRate / 5;
    while (i < sound.size()) {
        if (std::abs(sound[i]) > 0.25) {
            marks.beeps.push_back(i);
            i += quiet;
        } else {
            ++i;
        }
    }
    return marks;
}

// The sound after a seek is the target's, and each clip's sound follows on at its own time,
// when the clips' encoders left a delay before it (MP3 from LAME: 25 ms at 44.1 kHz, 138 ms at
// 8 kHz) and padding after it: an 8 kHz clip alone, and joined to two at 44.1 kHz. (Where the
// rate changes, the sound server starts a new stream, whose start is its own.) A file long
// enough to start playing by the index of its head seeks by the whole file's. Some targets lie on
// a frame (72 ms at 8 kHz, 26 ms at 44.1 kHz), others inside one, whose sound before the target
// is not played. The graph stands paused at its target for a second before Play, and the sound
// server still gets the target's sound at once, not a second's silence first.
TEST_F(MediaGraphSoundTest, Mp3SeeksAndJoinsPlayEachClipsSoundAtItsTime) {
    ASSERT_TRUE(MarkedSound::get().ok()) << "ffmpeg could not make the files";
    const double lowLead = 1105.0 / 8000;  // the encoder's delay and the decoder's
    const double highLead = 1105.0 / 44100;
    const struct {
        const char* file;
        double target;
        std::size_t beeps;  // heard from the target on, a second apart
        double slack;       // seconds; the sound server resamples 8 kHz to its 44.1 kHz
    } cases[] = {
        {"low.mp3", 10 * 576.0 / 8000 - lowLead, 1, 0.015},
        {"mixed.mp3", 2.0 + 12 * 1152.0 / 44100 - highLead, 3, 0.008},
        {"twice-then-long.mp3", 2.0 + 12 * 1152.0 / 44100 - highLead, 2, 0.008},
        {"dense.mp3", 1.2, 2, 0.008},
        {"long-second.mp3", 2.2, 2, 0.008},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto graph = factory.create();
        ASSERT_NE(graph, nullptr);
        ASSERT_TRUE(graph->renderFile(MarkedSound::get().path(c.file)));
        ASSERT_TRUE(graph->pause());
        ASSERT_TRUE(graph->setPositions(MediaTime(c.target * 1e7)));
        playFor(*graph, 1000ms);
        const std::size_t before = recording->samples();
        ASSERT_TRUE(graph->run());
        playFor(*graph, 3000ms);
        graph.reset();
        const Marks marks = marksIn(recording->since(before));
        ASSERT_GE(marks.beeps.size(), c.beeps) << "beeps";
        const double rate = test::SoundServer::kRate;
        EXPECT_LT(double(marks.start) / rate, 0.1) << "the sound begins as Play is asked for";
        const double firstBeep = std::ceil(c.target - 0.5) + 0.5;
        EXPECT_NEAR(double(marks.beeps[0] - marks.start) / rate, firstBeep - c.target, c.slack)
            << "the first beep after the target";
        for (std::size_t i = 1; i < c.beeps; ++i) {
            EXPECT_NEAR(double(marks.beeps[i] - marks.beeps[i - 1]) / rate, 1.0, c.slack)
                << "beep " << i << " (in mixed.mp3 the last is across the join)";
        }
    }
}

// Played from the very start, with no seek before, joined MP3 clips leave out their encoders'
// delay and padding too: the beeps follow on a second apart across the join (1.5 s to 2.5 s).
// So do they in files long enough to start playing before their whole index has been built,
// also where the join lies beyond the part the graph starts playing by.
TEST_F(MediaGraphSoundTest, Mp3PlayedFromTheStartPlaysEachClipsSoundAtItsTime) {
    ASSERT_TRUE(MarkedSound::get().ok()) << "ffmpeg could not make the files";
    const struct {
        const char* file;
        std::size_t beeps;  // heard a second apart, a join between two of them
    } cases[] = {{"twice.mp3", 4},
                 {"twice-then-long.mp3", 4},
                 {"art-between.mp3", 4},
                 {"long-second.mp3", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto graph = factory.create();
        ASSERT_NE(graph, nullptr);
        const std::size_t before = recording->samples();
        ASSERT_TRUE(graph->renderFile(MarkedSound::get().path(c.file)));
        ASSERT_TRUE(graph->run());
        playFor(*graph, std::chrono::milliseconds(c.beeps * 1000 + 500));
        graph.reset();
        const Marks marks = marksIn(recording->since(before));
        ASSERT_GE(marks.beeps.size(), c.beeps) << "beeps";
        const double rate = test::SoundServer::kRate;
        EXPECT_NEAR(double(marks.beeps[0] - marks.start) / rate, MarkedSound::kFirstBeep, 0.008)
            << "the clip's sound plays whole from its start";
        for (std::size_t i = 1; i < c.beeps; ++i) {
            EXPECT_NEAR(double(marks.beeps[i] - marks.beeps[i - 1]) / rate, 1.0, 0.008)
                << "beep " << i;
        }
    }
}

// Played through all five clips, each white picture is shown as far from its beep as the first
// one: sound and pictures do not part at the joins. The beeps are placed on the system clock by
// when the recorder had received how much.
TEST_F(MediaGraphSoundTest, FiveJoinedVobsKeepSoundAndPicturesTogether) {
    ASSERT_TRUE(MarkedVobs::get().ok()) << "ffmpeg could not make the files";
    FlashOwner owner;
    auto graph = factory.create();
    ASSERT_NE(graph, nullptr);
    ASSERT_TRUE(graph->renderFile(MarkedVobs::get().path()));
    ASSERT_TRUE(graph->setOwner(owner));
    const std::size_t before = recording->samples();
    const auto recorded = WallClock::now();
    ASSERT_TRUE(graph->run());
    playFor(*graph, std::chrono::milliseconds(MarkedVobs::kClips * 2000 + 500));
    graph.reset();
    const Marks marks = marksIn(recording->since(before));
    const auto flashes = owner.flashes();
    ASSERT_EQ(flashes.size(), std::size_t(2 * MarkedVobs::kClips)) << "white pictures";
    ASSERT_EQ(marks.beeps.size(), flashes.size()) << "beeps";
    std::vector<double> apart;
    for (std::size_t i = 0; i < flashes.size(); ++i) {
        const double beep = double(marks.beeps[i]) / test::SoundServer::kRate;
        const double flash = std::chrono::duration<double>(flashes[i] - recorded).count();
        apart.push_back(beep - flash);
    }
    for (std::size_t i = 1; i < apart.size(); ++i) {
        EXPECT_NEAR(apart[i], apart[0], 0.020)
            << "beep " << i << " of clip " << i / 2 + 1 << ", against the first";
    }
}

// Each beep is as far from its white picture when Play comes a second after the file was opened
// as when it comes at once: the sound does not start late by the wait.
TEST_F(MediaGraphSoundTest, PlayAfterAWaitKeepsSoundAndPicturesTogether) {
    ASSERT_TRUE(MarkedVobs::get().ok()) << "ffmpeg could not make the files";
    const auto beepAfterFlash = [&](std::chrono::milliseconds wait) {
        FlashOwner owner;
        auto graph = factory.create();
        EXPECT_NE(graph, nullptr);
        if (!graph || !graph->renderFile(MarkedVobs::get().path()) || !graph->setOwner(owner)) {
            return std::vector<double>{};
        }
        playFor(*graph, wait);
        const std::size_t before = recording->samples();
        const auto recorded = WallClock::now();
        EXPECT_TRUE(graph->run());
        playFor(*graph, 2500ms);
        graph.reset();
        const Marks marks = marksIn(recording->since(before));
        const auto flashes = owner.flashes();
        std::vector<double> apart;
        for (std::size_t i = 0; i < std::min(flashes.size(), marks.beeps.size()); ++i) {
            const double beep = double(marks.beeps[i]) / test::SoundServer::kRate;
            apart.push_back(beep - std::chrono::duration<double>(flashes[i] - recorded).count());
        }
        return apart;
    };
    const std::vector<double> atOnce = beepAfterFlash(0ms);
    const std::vector<double> afterWait = beepAfterFlash(1000ms);
    ASSERT_GE(atOnce.size(), 2u) << "white pictures and beeps, Play at once";
    ASSERT_GE(afterWait.size(), 2u) << "white pictures and beeps, Play after a second";
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NEAR(afterWait[i], atOnce[i], 0.020) << "beep " << i;
    }
}

}  // namespace
}  // namespace tessaroy
