// The media graph on real media of every kind it plays, checked against the pictures
// themselves: ffmpeg's test patterns draw their own time, so the picture shown after a seek can
// be matched against the source frame at the target.
#include <glib.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "discfiles.h"
#include "platform/media/mediagraph.h"
#include "platform/media/qtvideo.h"
#include "platform/mpeg/clipindex.h"
#include "tempdir.h"
#include "videopanel.h"

namespace tessaroy {
namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int kRate = 25;
constexpr MediaTime kSecond = 10'000'000;
constexpr MediaTime kFrame = kSecond / kRate;

bool run(const std::string& command) {
    return std::system(("ffmpeg -nostdin -loglevel error -y " + command).c_str()) == 0;
}

// The source pictures of one pattern, frame by frame: ffmpeg's source `name`, or the lavfi
// graph `source`.
class Pattern {
  public:
    Pattern(const test::TempDir& dir, const std::string& name, int seconds,
            const std::string& source = {}) {
        const std::string raw = dir.file(name + ".raw");
        const std::string graph = source.empty() ? name + "=size=160x120:rate=25" : source;
        if (!run("-f lavfi -i '" + graph + "' -t " + std::to_string(seconds) +
                 " -pix_fmt bgra -f rawvideo '" + raw + "'")) {
            return;
        }
        const std::string bytes = test::readFile(raw);
        const std::size_t frameBytes = kWidth * kHeight * 4;
        for (std::size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
            frames_.push_back(QImage(reinterpret_cast<const uchar*>(bytes.data() + at), kWidth,
                                     kHeight, QImage::Format_RGB32)
                                  .copy());
        }
    }
    const std::vector<QImage>& frames() const { return frames_; }

  private:
    std::vector<QImage> frames_;
};

struct Picture {
    std::string pattern;
    int frame = -1;
};

// One clip of a file: which pattern it shows (empty for sound alone), for how long, and at how
// many pictures a second. A piece cut from a longer clip begins and lasts where ffprobe says.
struct Clip {
    const char* pattern;
    double seconds;
    double rate = kRate;
    bool cut = false;
};

struct MediaCase {
    const char* name;
    std::vector<Clip> clips;
};

// Small clips, made once: 160 x 120 at 25 frames a second, most with sound.
class Media {
  public:
    static const Media& get() {
        static const Media media;
        return media;
    }
    bool ok() const { return ok_; }
    std::string path(const std::string& name) const { return dir_.file(name); }
    // Where cut.mpg begins in the clip that it was cut from, and how long it plays, in seconds.
    double cutStart() const { return cutStart_; }
    double cutLength() const { return cutLength_; }

    // The pattern and frame that a shown picture is closest to.
    Picture identify(const QImage& shown) const {
        const QImage small =
            shown.scaled(kWidth, kHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_RGB32);
        Picture best;
        double bestDistance = 1e300;
        for (const auto& [name, pattern] : patterns_) {
            for (std::size_t i = 0; i < pattern.frames().size(); ++i) {
                const double d = distance(small, pattern.frames()[i]);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = {name, int(i)};
                }
            }
        }
        return best;
    }

  private:
    Media() {
        const std::string d = dir_.folder();
        const std::string pattern1 = "-f lavfi -i testsrc=size=160x120:rate=25 ";
        const std::string pattern2 = "-f lavfi -i testsrc2=size=160x120:rate=25 ";
        const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
        const std::string video = "-c:v mpeg2video -q:v 2 ";
        ok_ = run(pattern1 + tone + "-t 3 -c:v mpeg1video -q:v 2 -c:a mp2 -f mpeg '" + d +
                  "mpeg1.mpg'") &&
              run(pattern1 + tone + "-t 3 " + video + "-c:a mp2 -f vob '" + d + "mpeg2.mpg'") &&
              run(pattern1 + tone + "-t 3 " + video + "-c:a ac3 -f vob '" + d + "ac3.mpg'") &&
              run(pattern1 + tone + "-t 4 " + video + "-g 300 -bf 2 -c:a mp2 -f vob '" + d +
                  "longgop.mpg'") &&
              run(pattern2 + tone + "-t 2 -c:v mpeg1video -q:v 2 -c:a mp2 -f mpeg '" + d +
                  "second.mpg'") &&
              run(pattern1 + "-t 3 " + video + "-f mpeg2video '" + d + "clip.m2v'") &&
              run(pattern2 + "-t 2 " + video + "-f mpeg2video '" + d + "second.m2v'") &&
              run(tone + "-t 3 -c:a mp2 -f mp2 '" + d + "tone.mp2'") &&
              run(pattern1 + "-t 2 -c:v mpeg1video -q:v 2 -f mpeg '" + d + "videoonly.mpg'") &&
              run(tone + "-t 2 -c:a mp2 -f mpeg '" + d + "soundonly.mpg'") &&
              run(tone + "-t 3 -c:a libmp3lame -b:a 128k -id3v2_version 3 -write_id3v1 1 " +
                  "-metadata title=cbr -f mp3 '" + d + "cbr.mp3'") &&
              run(tone + "-t 2 -c:a libmp3lame -q:a 4 -id3v2_version 3 -write_id3v1 1 " +
                  "-metadata title=vbr -f mp3 '" + d + "vbr.mp3'");
        if (!ok_) return;
        join("joined.mpg", {"mpeg1.mpg", "second.mpg"});
        join("joined-long.mpg", {"longgop.mpg", "second.mpg"});
        join("joined.m2v", {"clip.m2v", "second.m2v"});
        join("joined.mp3", {"cbr.mp3", "vbr.mp3"});
        join("joined-va.mpg", {"videoonly.mpg", "soundonly.mpg"});
        ok_ = run("-i '" + d + "mpeg2.mpg' -c copy -f mpegts '" + d + "transport.mpg'") &&
              run("-i '" + d + "second.mpg' -c copy -f mpegts '" + d + "second.ts'");
        if (!ok_) return;
        join("joined-ts.mpg", {"transport.mpg", "second.ts"});
        makeTransportFiles();
        if (!ok_) return;
        makeDiscFiles();
        if (!ok_) return;
        makeOddFiles();
        makeTrackFiles();
        if (!ok_) return;
        patterns_.emplace("testsrc", Pattern(dir_, "testsrc", 4));
        patterns_.emplace("testsrc2", Pattern(dir_, "testsrc2", 2));
        patterns_.emplace("film", Pattern(dir_, "film", 4, kFilm));
        ok_ = patterns_.at("testsrc").frames().size() == 100 &&
              patterns_.at("film").frames().size() == 96;
    }

    // The film pattern, mirrored so that it is told apart from the others' pictures.
    static constexpr const char* kFilm = "testsrc=size=160x120:rate=24000/1001,hflip";

    // What does not open with a pack header, and film: a video CD track as a mounted disc shows
    // it, alone and three joined; the second piece of a camcorder clip split by size (its
    // pictures all key pictures and no sound before them, so that the first whole picture after
    // the cut plays at its start; the sound test plays such a piece with sound); 72 pictures of
    // film with soft pulldown, as MPEG video alone and in a program stream, with time stamps and
    // without any.
    void makeTrackFiles() {
        const std::string d = dir_.folder();
        const std::string pattern = "-f lavfi -i testsrc=size=160x120:rate=25 ";
        const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=44100 ";
        ok_ = run(pattern + tone + "-t 3 -vf scale=352:288 -target pal-vcd '" + d + "vcd.mpg'") &&
              run(pattern + "-t 4 -c:v mpeg2video -q:v 2 -g 1 -f vob '" + d + "camcorder.mpg'") &&
              run("-f lavfi -i '" + std::string(kFilm) + "' -frames:v 72 -c:v mpeg2video -q:v 2 " +
                  "-bf 0 -f mpeg2video '" + d + "film.m2v'");
        const std::string track = test::vcdTrack(dir_, path("vcd.mpg"));
        ok_ = ok_ && !track.empty();
        if (!ok_) return;
        dir_.write("AVSEQ01.DAT", track);
        dir_.write("joined.dat", track + track + track);
        dir_.write("pulldown.m2v", test::softPulldown(test::readFile(path("film.m2v"))));
        ok_ = run("-fflags +genpts -i '" + d + "pulldown.m2v' -c copy -f vob '" + d +
                  "pulldown.vob'") &&
              run("-i '" + d + "pulldown.m2v' -c copy -f vob '" + d + "unstamped.vob'");
        const std::string camcorder = test::readFile(path("camcorder.mpg"));
        dir_.write("cut.mpg", camcorder.substr(camcorder.size() / 3 + 1000));
        cutStart_ = probe("start_time", "cut.mpg") - probe("start_time", "camcorder.mpg");
        cutLength_ = probe("duration", "cut.mpg");
        ok_ = cutStart_ > 0.5 && cutLength_ > 1.0;
    }

    double probe(const char* entry, const char* name) const {
        const std::string command = "ffprobe -v error -show_entries format=" + std::string(entry) +
                                    " -of csv=p=0 '" + path(name) + "'";
        const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
        double value = 0;
        if (!pipe || std::fscanf(pipe.get(), "%lf", &value) != 1) return 0;
        return value;
    }

    // Transport streams as recorders write them: M2TS (192-byte packets, MPEG-2 video and AC-3)
    // saved as .mpg, alone and two joined, and a recording of a whole multiplex with two
    // programs, the second one's clock 3000 s ahead of the first's. Only the first program
    // (testsrc) is to play.
    void makeTransportFiles() {
        const std::string d = dir_.folder();
        const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
        const std::string m2ts =
            "-c:v mpeg2video -q:v 2 -c:a ac3 -f mpegts -mpegts_m2ts_mode 1 '" + d;
        ok_ = run("-f lavfi -i testsrc=size=160x120:rate=25 " + tone + "-t 3 " + m2ts +
                  "m2ts.mpg'") &&
              run("-f lavfi -i testsrc2=size=160x120:rate=25 " + tone + "-t 2 " + m2ts +
                  "second.m2ts'") &&
              run("-i '" + d + "second.mpg' -c copy -output_ts_offset 3000 -f mpegts '" + d +
                  "late.ts'") &&
              run("-copyts -i '" + d + "transport.mpg' -copyts -i '" + d +
                  "late.ts' -map 0 -map 1 -c copy -program st=0:st=1 -program st=2:st=3 "
                  "-f mpegts '" +
                  d + "programs.mpg'");
        if (ok_) join("joined-m2ts.mpg", {"m2ts.mpg", "second.m2ts"});
    }

    // Program streams at disc bit rates, whose last 64 KiB hold no sequence header, or not
    // even a picture's start: a DVD VOB with LPCM sound, three of them joined, and 1080 HD
    // MPEG-2 at 25 Mb/s with AC-3. Both show the small pattern scaled up. And DVD-sized MPEG-2
    // in groups of 15 with two B-pictures and MPEG audio, in which the multiplexer leaves many
    // key pictures without a stamp of their own.
    void makeDiscFiles() {
        const std::string d = dir_.folder();
        const std::string pattern = "-f lavfi -i testsrc=size=160x120:rate=25 ";
        const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
        ok_ = run(pattern + tone + "-t 3 -vf scale=720:576 -target pal-dvd -c:a pcm_s16be '" + d +
                  "dvd.vob'") &&
              run(pattern + tone + "-t 3 -vf scale=1920:1080 -c:v mpeg2video -b:v 25M " +
                  "-minrate 25M -maxrate 25M -bufsize 9781248 -c:a ac3 -f vob '" + d + "hd.mpg'") &&
              run(pattern + tone + "-t 4 -vf scale=720:576 -c:v mpeg2video -b:v 6M -bf 2 -g 15 " +
                  "-c:a mp2 -f vob '" + d + "groups.vob'");
        if (ok_) join("joined.vob", {"dvd.vob", "dvd.vob", "dvd.vob"});
    }

    // Files that play badly or not at all: a single picture, a cut-off or damaged stream.
    void makeOddFiles() {
        const std::string d = dir_.folder();
        ok_ = run("-f lavfi -i testsrc=size=160x120:rate=25 -frames:v 1 -c:v mpeg1video -f mpeg '" +
                  d + "oneframe.mpg'") &&
              run("-f lavfi -i testsrc=size=160x120:rate=25 -frames:v 1 -c:v mpeg2video -f "
                  "mpeg2video '" +
                  d + "oneframe.m2v'");
        const std::string clip = test::readFile(path("mpeg1.mpg"));
        dir_.write("truncated.mpg", clip.substr(0, clip.size() * 2 / 5));
        std::string damaged = clip;
        for (std::size_t i = damaged.size() / 3; i < damaged.size() / 3 + 8192; ++i) {
            damaged[i] = char(i * 7919 % 251);
        }
        dir_.write("damaged.mpg", damaged);
        dir_.write("garbage.mpg", std::string("\0\0\x01\xBA", 4) + std::string(20000, 'x'));
    }

    void join(const char* name, std::initializer_list<const char*> parts) const {
        std::string bytes;
        for (const char* part : parts) bytes += test::readFile(path(part));
        dir_.write(name, bytes);
    }

    static double distance(const QImage& a, const QImage& b) {
        double sum = 0;
        for (int y = 0; y < kHeight; y += 2) {
            const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
            const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
            for (int x = 0; x < kWidth; x += 2) {
                sum += std::abs(qRed(p[x]) - qRed(q[x])) + std::abs(qGreen(p[x]) - qGreen(q[x])) +
                       std::abs(qBlue(p[x]) - qBlue(q[x]));
            }
        }
        return sum;
    }

    test::TempDir dir_;
    std::map<std::string, Pattern> patterns_;
    double cutStart_ = 0;
    double cutLength_ = 0;
    bool ok_ = false;
};

double secondsOf(const Clip& clip) {
    return clip.cut ? Media::get().cutLength() : clip.seconds;
}

// The picture the source shows at a time on the file's time line.
Picture expectedAt(const MediaCase& c, MediaTime time) {
    for (const Clip& clip : c.clips) {
        const auto length = MediaTime(secondsOf(clip) * double(kSecond));
        if (time < length || &clip == &c.clips.back()) {
            const double from = clip.cut ? Media::get().cutStart() : 0;
            const double at = from + double(std::min(time, length - 1)) / double(kSecond);
            return {clip.pattern, int(at * clip.rate)};
        }
        time -= length;
    }
    return {};
}

MediaTime totalLength(const MediaCase& c) {
    double seconds = 0;
    for (const Clip& clip : c.clips) seconds += secondsOf(clip);
    return MediaTime(seconds * double(kSecond));
}

bool hasPictures(const MediaCase& c) {
    return *c.clips.front().pattern != '\0';
}

// GLib's criticals and warnings, from GStreamer and its plugins, counted while a test runs.
class LogCount {
  public:
    LogCount() { previous_ = g_log_set_default_handler(&LogCount::onLog, this); }
    ~LogCount() { g_log_set_default_handler(previous_, nullptr); }
    LogCount(const LogCount&) = delete;
    LogCount& operator=(const LogCount&) = delete;
    const std::vector<std::string>& seen() const { return seen_; }

  private:
    static void onLog(const gchar* domain, GLogLevelFlags level, const gchar* text, gpointer self) {
        if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_ERROR)) {
            static_cast<LogCount*>(self)->seen_.push_back(std::string(domain ? domain : "") + ": " +
                                                          text);
        }
    }
    GLogFunc previous_;
    std::vector<std::string> seen_;
};

class MediaPicturesTest : public ::testing::TestWithParam<MediaCase>, protected test::VideoPanel {
  protected:
    void SetUp() override {
        ensureMediaRuntime();
        ASSERT_TRUE(Media::get().ok()) << "ffmpeg could not make the media";
        graph = factory.create();
        ASSERT_TRUE(graph);
        ASSERT_TRUE(graph->renderFile(Media::get().path(GetParam().name)));
        if (hasPictures(GetParam())) {
            ASSERT_TRUE(graph->setOwner(owner));
            ASSERT_TRUE(graph->setWindowPosition(0, 0, 320, 240));
        }
    }
    void TearDown() override {
        graph.reset();
        EXPECT_EQ(log.seen(), std::vector<std::string>{}) << "no criticals nor warnings";
    }

    int painted() {
        QApplication::sendPostedEvents();
        return videoWindow() ? videoWindow()->property("framesPainted").toInt() : 0;
    }
    // The first picture painted once a seek has landed: seeks are placed while the window goes
    // on painting what it holds, so the picture to look at is the first one that the graph
    // stamps near the target (every target here is far from the place the seek leaves).
    Picture shownAfter(int paintedBefore, MediaTime target) {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const QVariant time = videoWindow()->property("frameTime");
                return painted() > paintedBefore && time.isValid() &&
                       std::abs(time.toLongLong() - target) <= 5 * kFrame;
            },
            3000))
            << "a picture near the target is painted";
        return Media::get().identify(videoWindow()->grab().toImage());
    }
    MediaTime position() {
        MediaTime t = -1;
        EXPECT_TRUE(graph->currentPosition(t));
        return t;
    }

    void checkSeek(int percent, MediaTime length) {
        SCOPED_TRACE(std::to_string(percent) + "%");
        checkSeekTo(length * percent / 100);
    }

    void checkSeekTo(MediaTime target) {
        SCOPED_TRACE("seek to " + std::to_string(target / 10000) + " ms");
        const int before = painted();
        ASSERT_TRUE(graph->setPositions(target));
        const Picture wanted = expectedAt(GetParam(), target);
        if (wanted.pattern.empty()) {
            EXPECT_NEAR(double(position()), double(target), double(kFrame));
            return;
        }
        const Picture shown = shownAfter(before, target);
        EXPECT_EQ(shown.pattern, wanted.pattern);
        EXPECT_NEAR(shown.frame, wanted.frame, 1) << "frame shown, against the source's";
    }

    void checkDuration() {
        MediaTime length = 0;
        ASSERT_TRUE(graph->duration(length));
        EXPECT_NEAR(double(length), double(totalLength(GetParam())),
                    double(totalLength(GetParam())) / 100);
    }

    // Back to the start as well: a seek to 0 shows the first picture.
    void checkStoppedSeeks() {
        MediaTime length = 0;
        ASSERT_TRUE(graph->duration(length));
        ASSERT_TRUE(graph->pause());
        for (const int percent : {25, 50, 75, 0}) {
            checkSeek(percent, length);
            ASSERT_TRUE(graph->pause());
        }
    }

    LogCount log;
    GstMediaGraphFactory factory;
    std::unique_ptr<MediaGraph> graph;
};

TEST_P(MediaPicturesTest, DurationIsRightFromTheStart) {
    checkDuration();
}

TEST_P(MediaPicturesTest, StoppedSeeksShowThePictureAtTheTarget) {
    checkStoppedSeeks();
}

// A transport stream demultiplexer started in the middle of a file counts its stamps from a
// place that depends on which streams' units come first there: sixteen targets through the file
// meet every kind of place. They are taken from the two halves in turn, so that each lies far
// from the place that the seek before left.
class ManyPlacesMediaPicturesTest : public MediaPicturesTest {};

TEST_P(ManyPlacesMediaPicturesTest, StoppedSeeksShowThePictureAtEachOfSixteenTargets) {
    MediaTime length = 0;
    ASSERT_TRUE(graph->duration(length));
    ASSERT_TRUE(graph->pause());
    for (int i = 0; i < 16; ++i) {
        const int place = i % 2 == 0 ? 8 + i / 2 : i / 2;
        checkSeekTo(length * (2 * place + 1) / 32);
        ASSERT_TRUE(graph->pause());
    }
}

// A seek decodes from the key picture that starts the target's group, and where the multiplexer
// left that picture without a stamp (or the stream has none at all), a decoder started there
// would stamp it and the pictures after it by a guess: each seek to just after a key picture
// has to show that picture all the same.
class GroupStartsMediaPicturesTest : public MediaPicturesTest {};

TEST_P(GroupStartsMediaPicturesTest, StoppedSeeksShowEachKeyPicture) {
    constexpr std::int64_t kNsPerUnit = 100;
    constexpr std::int64_t kStep = 100'000'000;
    const ClipIndex index = ClipIndex::build(Media::get().path(GetParam().name));
    std::set<std::int64_t> keys;
    for (std::int64_t time = 0; time < index.duration(); time += kStep) {
        if (const auto key = index.keyPictureBefore(time, time)) keys.insert(key->time);
    }
    ASSERT_GT(keys.size(), 4u);
    ASSERT_TRUE(graph->pause());
    for (const std::int64_t key : keys) {
        checkSeekTo(key / kNsPerUnit + kFrame / 4);
        ASSERT_TRUE(graph->pause());
    }
}

// 1080 pictures at 25 Mb/s decode slower than they play on a busy machine: such a clip is
// checked standing still only.
class StoppedMediaPicturesTest : public MediaPicturesTest {};

TEST_P(StoppedMediaPicturesTest, DurationIsRightFromTheStart) {
    checkDuration();
}

TEST_P(StoppedMediaPicturesTest, StoppedSeeksShowThePictureAtTheTarget) {
    checkStoppedSeeks();
}

TEST_P(MediaPicturesTest, PlayingSeeksShowThePictureAtTheTargetAndPlayToTheEnd) {
    MediaTime length = 0;
    ASSERT_TRUE(graph->duration(length));
    ASSERT_TRUE(graph->run());
    QTest::qWait(200);
    for (const int percent : {75, 25, 50}) checkSeek(percent, length);
    ASSERT_TRUE(graph->setPositions(length * 9 / 10));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            MediaTime end = 0;
            return graph->duration(end) && position() == end;
        },
        3000))
        << "the end is reached";
}

// After standing at its end, a graph sought back plays on from the target at normal speed
// (its running time went on while it stood there); sound alone is still readable after a seek to
// its very end, and seeks after that still land.
TEST_P(MediaPicturesTest, SeeksFromThePlayedOutEndPlayOnAtNormalSpeed) {
    MediaTime length = 0;
    ASSERT_TRUE(graph->duration(length));
    ASSERT_TRUE(graph->run());
    ASSERT_TRUE(graph->setPositions(length));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            MediaTime end = 0;
            return graph->duration(end) && position() == end;
        },
        3000));
    QTest::qWait(1000);
    const MediaTime target = length * 3 / 4;
    ASSERT_TRUE(graph->setPositions(target));
    // The seek itself takes its own time, more in a sanitizer build and on a large picture: the
    // speed is measured from the moment playing has gone on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return position() > target; }, 2000)) << "plays on";
    const MediaTime from = position();
    const auto start = std::chrono::steady_clock::now();
    QTest::qWait(400);
    const MediaTime moved = position() - from;
    const MediaTime elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count() /
                              100;
    EXPECT_NEAR(double(moved), double(elapsed), double(4 * kFrame))
        << "played " << moved / 10000 << " ms in " << elapsed / 10000 << " ms";
}

// Stop, seeks to the start, middle and end and play again, on files that play badly or not at
// all: nothing crashes, and GLib hears no critical nor warning.
TEST(OddMedia, NoCriticalsOnAnyFile) {
    ensureMediaRuntime();
    ASSERT_TRUE(Media::get().ok());
    QWidget panel;
    panel.resize(320, 240);
    QtVideoOwner owner{&panel};
    GstMediaGraphFactory factory;
    for (const char* name : {"oneframe.m2v", "oneframe.mpg", "truncated.mpg", "damaged.mpg",
                             "transport.mpg", "garbage.mpg"}) {
        SCOPED_TRACE(name);
        const LogCount log;
        auto graph = factory.create();
        ASSERT_TRUE(graph);
        if (graph->renderFile(Media::get().path(name))) {
            graph->setOwner(owner);
            graph->run();
            QTest::qWait(200);
            graph->stop();
            graph->setPositions(0);
            graph->pause();
            MediaTime length = 0;
            graph->duration(length);
            graph->setPositions(length / 2);
            graph->setPositions(length);
            graph->run();
            QTest::qWait(200);
        }
        graph.reset();
        EXPECT_EQ(log.seen(), std::vector<std::string>{});
    }
}

// Records each picture the graph presents with the time it carries, as painted in order.
class RecordingOwner final : public VideoOwner {
  public:
    struct Shown {
        MediaTime time;
        QImage image;
    };
    std::unique_ptr<VideoWindow> createVideoWindow() override {
        return std::make_unique<Window>(*this);
    }
    int clientWidth() const override { return kWidth; }
    int clientHeight() const override { return kHeight; }
    std::vector<Shown> shown() {
        const std::lock_guard lock(mutex_);
        return shown_;
    }

  private:
    class Window final : public VideoWindow {
      public:
        explicit Window(RecordingOwner& owner) : owner_(owner) {}
        void setVisible(bool) override {}
        void setStyle(std::uint32_t) override {}
        bool setPosition(int, int, int, int) override { return true; }
        void setGeneration(std::uint64_t) override {}
        void presentFrame(VideoFrame frame) override {
            const QImage image(frame.pixels, frame.width, frame.height, frame.stride,
                               QImage::Format_RGB32);
            const std::lock_guard lock(owner_.mutex_);
            owner_.shown_.push_back({frame.time, image.copy()});
        }

      private:
        RecordingOwner& owner_;
    };
    std::mutex mutex_;
    std::vector<Shown> shown_;
};

class JoinTest : public ::testing::TestWithParam<MediaCase> {};

// Played from a second before the join to a second after it, the pictures follow on one frame
// apart, each the source's picture at its time: no picture of the second clip waits for a gap
// after the last of the first, nor is any shown twice or left out.
TEST_P(JoinTest, PicturesFollowOnOneFrameApartAcrossTheJoin) {
    ensureMediaRuntime();
    ASSERT_TRUE(Media::get().ok());
    const MediaCase& c = GetParam();
    const auto join = MediaTime(c.clips.front().seconds * double(kSecond));
    RecordingOwner owner;
    GstMediaGraphFactory factory;
    auto graph = factory.create();
    ASSERT_TRUE(graph);
    ASSERT_TRUE(graph->renderFile(Media::get().path(c.name)));
    ASSERT_TRUE(graph->setOwner(owner));
    ASSERT_TRUE(graph->setPositions(join - kSecond));
    ASSERT_TRUE(graph->run());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto shown = owner.shown();
            return !shown.empty() && shown.back().time >= join + kSecond;
        },
        5000))
        << "played past the join";
    graph.reset();
    const auto shown = owner.shown();
    std::size_t checked = 0;
    for (std::size_t i = 1; i < shown.size(); ++i) {
        if (std::abs(shown[i].time - join) > kSecond / 2) continue;
        SCOPED_TRACE("picture at " + std::to_string(shown[i].time / 10000) + " ms");
        EXPECT_NEAR(double(shown[i].time - shown[i - 1].time), double(kFrame), double(kFrame / 4));
        const Picture wanted = expectedAt(c, shown[i].time);
        const Picture seen = Media::get().identify(shown[i].image);
        EXPECT_EQ(seen.pattern, wanted.pattern);
        EXPECT_NEAR(seen.frame, wanted.frame, 1) << "frame shown, against the source's";
        ++checked;
    }
    EXPECT_GE(checked, std::size_t(kRate - 2)) << "pictures around the join";
}

const MediaCase kCases[] = {
    {"mpeg1.mpg", {{"testsrc", 3}}},
    {"mpeg2.mpg", {{"testsrc", 3}}},
    {"ac3.mpg", {{"testsrc", 3}}},
    {"longgop.mpg", {{"testsrc", 4}}},
    {"dvd.vob", {{"testsrc", 3}}},
    {"clip.m2v", {{"testsrc", 3}}},
    {"joined.mpg", {{"testsrc", 3}, {"testsrc2", 2}}},
    {"joined-long.mpg", {{"testsrc", 4}, {"testsrc2", 2}}},
    {"joined.vob", {{"testsrc", 3}, {"testsrc", 3}, {"testsrc", 3}}},
    {"joined.m2v", {{"testsrc", 3}, {"testsrc2", 2}}},
    {"joined-va.mpg", {{"testsrc", 2}, {"", 2}}},
    {"transport.mpg", {{"testsrc", 3}}},
    {"joined-ts.mpg", {{"testsrc", 3}, {"testsrc2", 2}}},
    {"m2ts.mpg", {{"testsrc", 3}}},
    {"joined-m2ts.mpg", {{"testsrc", 3}, {"testsrc2", 2}}},
    {"programs.mpg", {{"testsrc", 3}}},
    {"tone.mp2", {{"", 3}}},
    {"cbr.mp3", {{"", 3}}},
    {"vbr.mp3", {{"", 2}}},
    {"joined.mp3", {{"", 3}, {"", 2}}},
    {"AVSEQ01.DAT", {{"testsrc", 3}}},
    {"joined.dat", {{"testsrc", 3}, {"testsrc", 3}, {"testsrc", 3}}},
    {"cut.mpg", {{"testsrc", 0, kRate, true}}},
    {"pulldown.m2v", {{"film", 72 * 1.001 / 24, 24 / 1.001}}},
    {"pulldown.vob", {{"film", 72 * 1.001 / 24, 24 / 1.001}}},
};

std::string caseName(const ::testing::TestParamInfo<MediaCase>& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, MediaPicturesTest, ::testing::ValuesIn(kCases), caseName);

const MediaCase kStoppedCases[] = {
    {"hd.mpg", {{"testsrc", 3}}},
};

const MediaCase kManyPlacesCases[] = {
    {"transport.mpg", {{"testsrc", 3}}}, {"joined-ts.mpg", {{"testsrc", 3}, {"testsrc2", 2}}},
    {"m2ts.mpg", {{"testsrc", 3}}},      {"joined-m2ts.mpg", {{"testsrc", 3}, {"testsrc2", 2}}},
    {"programs.mpg", {{"testsrc", 3}}},
};

INSTANTIATE_TEST_SUITE_P(TransportStreams, ManyPlacesMediaPicturesTest,
                         ::testing::ValuesIn(kManyPlacesCases), caseName);

const MediaCase kUnstampedKeyCases[] = {
    {"groups.vob", {{"testsrc", 4}}},
    {"unstamped.vob", {{"film", 72 * 1.001 / 24, 24 / 1.001}}},
};

INSTANTIATE_TEST_SUITE_P(UnstampedKeyPictures, GroupStartsMediaPicturesTest,
                         ::testing::ValuesIn(kUnstampedKeyCases), caseName);
INSTANTIATE_TEST_SUITE_P(UnstampedPictures, ManyPlacesMediaPicturesTest,
                         ::testing::Values(kUnstampedKeyCases[0]), caseName);

INSTANTIATE_TEST_SUITE_P(HighBitRates, StoppedMediaPicturesTest, ::testing::ValuesIn(kStoppedCases),
                         caseName);

const MediaCase kJoinedCases[] = {
    {"joined.mpg", {{"testsrc", 3}, {"testsrc2", 2}}},
    {"joined-long.mpg", {{"testsrc", 4}, {"testsrc2", 2}}},
    {"joined.m2v", {{"testsrc", 3}, {"testsrc2", 2}}},
    {"joined-ts.mpg", {{"testsrc", 3}, {"testsrc2", 2}}},
};

INSTANTIATE_TEST_SUITE_P(Joins, JoinTest, ::testing::ValuesIn(kJoinedCases), caseName);

}  // namespace
}  // namespace tessaroy
