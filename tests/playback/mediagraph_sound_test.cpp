/*
 * Plays several kinds of media file through a MediaGraph and listens at the sound server to hear
 * whether the tone arrives, after starting and again after a seek. SoundFiles makes the files once
 * with ffmpeg, SoundServer supplies the server and its recordings, and each case runs the same
 * test body on one file. Both helpers are shared by all cases, while the recording and the graph
 * are new for each.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "discfiles.h"
#include "platform/media/mediagraph.h"
#include "soundserver.h"
#include "tempdir.h"

namespace tessaroy {
namespace {

using namespace std::chrono_literals;

// Each file carries ffmpeg's sine: 440 Hz at an eighth of full scale, an RMS of about 0.09.
constexpr double kTone = 440.0;
// A third of the expected RMS: well above silence, with room for some loss on the way.
constexpr double kQuietest = 0.03;
constexpr auto kListen = 600ms;
// Twice as long as kListen, so the stretch that is measured begins about 600 ms after the start or
// the seek and does not take in sound from before it.
constexpr auto kSettle = 1200ms;

// The kinds of file that users play: 4 seconds each (a piece cut from one less), sound beginning
// before the first picture as multiplexers lay it out.
class SoundFiles {
  public:
    static const SoundFiles& get() {
        // Built on first use and kept to the end of the program, so ffmpeg runs once for all cases
        // and the folder outlives them.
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
        // One run writes all five files, so a single exit code tells whether they were made.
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
            // Two identical 2-second clips, so the time stamps start over in the middle of the
            // file.
            dir_.write("joined.mpg", part + part);
            const std::string whole = test::readFile(path("camcorder.mpg"));
            // Drops the first third and 1000 bytes more, so the file does not begin where the clip
            // did and the reader has to find its own place to start.
            dir_.write("cut.mpg", whole.substr(whole.size() / 3 + 1000));
            const std::string track = test::vcdTrack(dir_, path("vcd.mpg"));
            // An empty track means that the disc image could not be made, which counts as a
            // failure of the whole set.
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

// Without this GoogleTest would print the struct as raw bytes in its messages.
void PrintTo(const SoundCase& c, std::ostream* out) {
    *out << c.file;
}

std::string caseName(const ::testing::TestParamInfo<SoundCase>& param) {
    std::string name = param.param.file;
    // Test names may hold only letters, digits and underscores: "vcd.mpg" becomes "vcd_mpg".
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

    // A failed ASSERT here keeps the test body from running, so the body can count on the files
    // and on a recording that is not null.
    void SetUp() override {
        ASSERT_TRUE(server().ok()) << "pulseaudio did not start:\n" << server().log();
        ensureMediaRuntime();
        ASSERT_TRUE(SoundFiles::get().ok()) << "ffmpeg could not make the files";
        recording = server().record();
        ASSERT_NE(recording, nullptr) << "parec records nothing from the null sink's monitor";
    }

    // Lets the graph play for `span`, asking for its position as the program's timer does.
    static void playFor(MediaGraph& graph, std::chrono::milliseconds span) {
        // Measured on the steady clock, which does not jump when the system time is changed. At 50
        // ms a round, 1200 ms make about 24 queries, and each of them must succeed.
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            MediaTime at = 0;
            EXPECT_TRUE(graph.currentPosition(at));
            std::this_thread::sleep_for(50ms);
        }
    }

    void expectTone(const char* when) {
        const test::SoundLevel level = recording->last(kListen);
        // Loudness alone could be noise, and the frequency of silence says nothing, so both are
        // checked. The tolerance of a tenth allows 396 to 484 Hz.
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
    // In a 4-second file this jumps to second 2 and leaves more sound than the 1.2 seconds played
    // next.
    ASSERT_TRUE(graph->setPositions(length / 2));
    playFor(*graph, kSettle);
    expectTone("after a seek to the middle");
}

INSTANTIATE_TEST_SUITE_P(FileKinds, MediaGraphSoundTest, ::testing::ValuesIn(kCases), &caseName);

}  // namespace
}  // namespace tessaroy
