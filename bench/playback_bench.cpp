// Time from the video window's Play command to the first frame painted in its panel, against a
// plain GStreamer playbin reaching its first frame for the same file, alternating the two and
// comparing medians. Then the longest the window takes no input while seeks are placed (a call,
// or a pass of its event loop until the target's picture is painted, also for a drag to the end)
// on DVD-sized MPEG-2, against playbin's own accurate seeks on the same file, and the time from
// each seek to the target's picture painted, against mpv's exact seeks to the same places in the
// same run (groups of 15 and 300 pictures, one clip and two joined); and Play to the
// first sound of a two-hour joined MP3 read cold, against playbin; and the longest wait between
// pictures painted across the join of a joined program stream, and of a joined transport stream,
// against the longest inside its clips in the same run. Runs on the offscreen platform with no
// sound device needed.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <fcntl.h>
#include <unistd.h>
#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "joiner/playback/sharedstrings.h"
#include "joiner/playback/vwindow.h"
#include "mpvplayer.h"
#include "tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWarmUps = 2;
constexpr int kRuns = 15;
constexpr double kGoal = 1.2;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

class SilentBox final : public tessaroy::MessageBox {
  public:
    void show(const std::string& text, const std::string&, tessaroy::MessageIcon) override {
        std::fprintf(stderr, "playback error: %s\n", text.c_str());
    }
};

GstFlowReturn firstSample(GstAppSink*, gpointer seen) {
    *static_cast<bool*>(seen) = true;
    return GST_FLOW_OK;
}

// The yardstick: playbin with the same conversion and sink kind, from nothing to a first frame.
double plainPlaybin(const std::string& uri) {
    const auto start = Clock::now();
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    GstElement* video = gst_parse_bin_from_description(
        "videoconvert ! appsink name=out caps=video/x-raw,format=BGRx", TRUE, nullptr);
    GstElement* audio = gst_element_factory_make("fakesink", nullptr);
    g_object_set(audio, "sync", TRUE, nullptr);
    g_object_set(playbin, "uri", uri.c_str(), "video-sink", video, "audio-sink", audio, nullptr);
    GstElement* out = gst_bin_get_by_name(GST_BIN(video), "out");
    bool seen = false;
    GstAppSinkCallbacks callbacks{};
    callbacks.new_preroll = &firstSample;
    callbacks.new_sample = &firstSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(out), &callbacks, &seen, nullptr);
    gst_element_set_state(playbin, GST_STATE_PLAYING);
    while (!__atomic_load_n(&seen, __ATOMIC_ACQUIRE)) g_usleep(50);
    const double ms = msSince(start);
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(out);
    gst_object_unref(playbin);
    return ms;
}

std::string uriOf(const std::string& path) {
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    const std::string text(uri);
    g_free(uri);
    return text;
}

bool makeMedia(const std::string& args) {
    return std::system(("ffmpeg -nostdin -loglevel error -y " + args).c_str()) == 0;
}

// Drops the file's pages from the page cache, so that the next read comes from the disk.
void evict(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

constexpr int kSeekPercents[] = {10, 35, 60, 85, 100, 50, 20, 95, 70, 5};

// The longest accurate seek of a plain playbin, paused, at the same places.
double playbinLongestSeek(const std::string& uri) {
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    GstElement* audio = gst_element_factory_make("fakesink", nullptr);
    GstElement* video = gst_element_factory_make("fakesink", nullptr);
    g_object_set(playbin, "uri", uri.c_str(), "video-sink", video, "audio-sink", audio, nullptr);
    gst_element_set_state(playbin, GST_STATE_PAUSED);
    gst_element_get_state(playbin, nullptr, nullptr, GST_CLOCK_TIME_NONE);
    gint64 length = 0;
    gst_element_query_duration(playbin, GST_FORMAT_TIME, &length);
    double longest = 0;
    for (const int percent : kSeekPercents) {
        const auto start = Clock::now();
        gst_element_seek_simple(playbin, GST_FORMAT_TIME,
                                GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                length * percent / 100);
        gst_element_get_state(playbin, nullptr, nullptr, GST_CLOCK_TIME_NONE);
        longest = std::max(longest, msSince(start));
    }
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    return longest;
}

struct WindowSeeks {
    double longestWait = 0;        // the longest the window took no input: a call or an event pass
    double longestLanding = 0;     // from a seek to the target's picture painted
    std::vector<double> landings;  // of each seek of kSeekPercents, in turn
    tessaroy::MediaTime length = 0;
};

// Whether the video window has painted, since `paintedBefore`, a picture within two frames of
// `target`; at the end, the last picture, which may be some frames before the estimated duration.
bool landed(tessaroy::joiner::TForm3& form, int paintedBefore, tessaroy::MediaTime target,
            bool atEnd) {
    constexpr qlonglong kFrame = 400'000;
    const QWidget* window = form.Panel1->findChild<QWidget*>("videoWindow");
    if (!window || window->property("framesPainted").toInt() <= paintedBefore) return false;
    const qlonglong shown = window->property("frameTime").toLongLong();
    return std::abs(shown - target) <= 2 * kFrame ||
           (atEnd && shown <= target && shown >= target - 10 * kFrame);
}

int framesPainted(tessaroy::joiner::TForm3& form) {
    const QWidget* window = form.Panel1->findChild<QWidget*>("videoWindow");
    return window ? window->property("framesPainted").toInt() : 0;
}

// A window waits for its events asleep; polling them without a pause would take a processor
// that the decoder needs on a two-core machine, which mpv, in a process of its own, has.
constexpr auto kIdlePass = std::chrono::microseconds(200);

// Drags the position slider through `percents` without waiting in between (the window's
// events run after each), then lets the events run until the last target's picture is
// painted, timing each call and each pass of the event loop.
void dragTo(tessaroy::joiner::TForm3& form, std::initializer_list<int> percents,
            WindowSeeks& times) {
    const int before = framesPainted(form);
    const auto start = Clock::now();
    for (const int percent : percents) {
        const auto call = Clock::now();
        form.engine().SeekToPercent(percent);
        times.longestWait = std::max(times.longestWait, msSince(call));
        const auto pass = Clock::now();
        QApplication::processEvents();
        times.longestWait = std::max(times.longestWait, msSince(pass));
    }
    tessaroy::MediaTime length = 0;
    form.engine().CurrentGraph()->duration(length);
    const tessaroy::MediaTime target =
        tessaroy::joiner::PercentToTime(length, *(percents.end() - 1));
    const bool atEnd = *(percents.end() - 1) == 100;
    while (!landed(form, before, target, atEnd) && msSince(start) < 5000) {
        const auto pass = Clock::now();
        QApplication::processEvents();
        times.longestWait = std::max(times.longestWait, msSince(pass));
        std::this_thread::sleep_for(kIdlePass);
    }
    const double landing = msSince(start);
    times.longestLanding = std::max(times.longestLanding, landing);
    if (percents.size() == 1) times.landings.push_back(landing);
}

// The video window, stopped, sought to each place in turn and then dragged to the end.
WindowSeeks windowSeeks(tessaroy::joiner::TForm3& form, const std::string& path) {
    tessaroy::joiner::PlaySelected(form, path);
    form.CBtn2Click();
    WindowSeeks times;
    form.engine().CurrentGraph()->duration(times.length);
    for (const int percent : kSeekPercents) dragTo(form, {percent}, times);
    dragTo(form, {10, 30, 50, 70, 90, 100}, times);
    form.engine().ReleaseGraph();
    return times;
}

// mpv on one clip, seeking where the video window seeks. In a byte-joined file the second clip's
// clock starts again and mpv, which goes by the clock, cannot reach it: the window's seeks into
// the second clip are matched by mpv's to the same place in the clip on its own.
struct MpvSeeks {
    std::string clip;
    std::string socket;
    double groupSeconds;

    std::vector<double> times(tessaroy::MediaTime length, tessaroy::MediaTime clipLength) const {
        constexpr double kUnitsPerSecond = 1e7;
        constexpr double kTwoFrames = 0.08;
        tessaroy::bench::MpvPlayer mpv(clip, socket, groupSeconds);
        std::vector<double> times;
        for (const int percent : kSeekPercents) {
            tessaroy::MediaTime target = tessaroy::joiner::PercentToTime(length, percent);
            if (target > clipLength) target -= clipLength;
            const double seconds = double(target) / kUnitsPerSecond;
            const std::optional<double> ms = mpv.ready() ? mpv.seek(seconds) : std::nullopt;
            if (!ms) {
                std::fprintf(stderr, "mpv did not seek to %.3f s in %s\n", seconds, clip.c_str());
                return {};
            }
            times.push_back(*ms);
            const std::optional<double> at = mpv.position();
            if (!at || std::abs(*at - seconds) > kTwoFrames) {
                std::printf("  mpv shows %.3f s for a seek to %.3f s\n", at.value_or(-1), seconds);
            }
        }
        return times;
    }
};

// Each seek's time as the median of its rounds, so that a moment's load on a busy machine does
// not stand for a seek. Each round starts afresh (a new graph, a new mpv), so nothing that one
// learns of the file carries over to the next.
std::vector<double> medianOfRounds(const std::function<std::vector<double>()>& round) {
    constexpr int kRounds = 3;
    std::vector<std::vector<double>> rounds;
    for (int i = 0; i < kRounds; ++i) {
        rounds.push_back(round());
        if (rounds.back().size() != std::size(kSeekPercents)) return {};
    }
    std::vector<double> medians;
    for (std::size_t seek = 0; seek < std::size(kSeekPercents); ++seek) {
        std::vector<double> times;
        for (const std::vector<double>& r : rounds) times.push_back(r[seek]);
        medians.push_back(median(times));
    }
    return medians;
}

void reportAgainstMpv(const std::string& what, const std::vector<double>& ours,
                      const std::vector<double>& mpv) {
    if (ours.empty() || mpv.empty()) {
        std::printf("seek to the target's picture, %s: not measured\n  goal at most 1.5x: MISSED\n",
                    what.c_str());
        return;
    }
    const double longest = *std::max_element(ours.begin(), ours.end());
    const double mpvLongest = *std::max_element(mpv.begin(), mpv.end());
    const double ratio = longest / mpvLongest;
    std::printf(
        "seek to the target's picture, %s (medians of 3 rounds): video window longest %.2f ms "
        "(median %.2f), mpv longest %.2f ms (median %.2f), ratio %.3f\n",
        what.c_str(), longest, median(ours), mpvLongest, median(mpv), ratio);
    std::printf("  each seek, video window / mpv ms:");
    for (std::size_t seek = 0; seek < ours.size(); ++seek) {
        std::printf(" %d%% %.0f/%.0f", kSeekPercents[seek], ours[seek], mpv[seek]);
    }
    std::printf("\n  goal at most 1.5x: %s\n", ratio <= 1.5 ? "met" : "MISSED");
}

double playbinFirstSound(const std::string& path) {
    evict(path);
    const auto start = Clock::now();
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    GstElement* audio = gst_element_factory_make("fakesink", nullptr);
    g_object_set(audio, "sync", TRUE, nullptr);
    g_object_set(playbin, "uri", uriOf(path).c_str(), "audio-sink", audio, nullptr);
    gst_element_set_state(playbin, GST_STATE_PLAYING);
    gint64 at = 0;
    while (!gst_element_query_position(playbin, GST_FORMAT_TIME, &at) || at <= 0) g_usleep(200);
    const double ms = msSince(start);
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    return ms;
}

double windowFirstSound(tessaroy::joiner::TForm3& form, const std::string& path) {
    evict(path);
    const auto start = Clock::now();
    tessaroy::joiner::PlaySelected(form, path);
    tessaroy::MediaTime at = 0;
    while (!form.engine().CurrentGraph() || !form.engine().CurrentGraph()->currentPosition(at) ||
           at <= 0) {
        g_usleep(200);
    }
    const double ms = msSince(start);
    form.engine().ReleaseGraph();
    return ms;
}

void report(const char* what, double ours, double plain, double goal, const char* unit) {
    const double ratio = ours / plain;
    std::printf("%s: video window %.2f ms, plain playbin %.2f ms, ratio %.3f\n", what, ours, plain,
                ratio);
    std::printf("  goal %s %.1f%s: %s\n", "at most", goal, unit,
                (unit[0] == 'x' ? ratio : ours) <= goal ? "met" : "MISSED");
}

double videoWindow(tessaroy::joiner::TForm3& form, const std::string& path) {
    const auto start = Clock::now();
    tessaroy::joiner::PlaySelected(form, path);
    for (;;) {
        QApplication::processEvents();
        const QWidget* window = form.Panel1->findChild<QWidget*>("videoWindow");
        if (window && window->property("framesPainted").toInt() > 0) break;
    }
    const double ms = msSince(start);
    form.engine().ReleaseGraph();
    QApplication::processEvents();
    return ms;
}

struct PictureGaps {
    double atJoin = 0;  // the longest wait between two pictures painted across the join
    double inClip = 0;  // the longest wait between two pictures painted inside a clip
};

// Plays a file of two joined clips through the video window and times, as its event loop sees
// them, the waits between pictures painted in turn: across the join (`join` on the file's time
// line), and inside the clips, away from the start, the join and the end.
PictureGaps pictureGaps(tessaroy::joiner::TForm3& form, const std::string& path, qlonglong join,
                        qlonglong length) {
    constexpr qlonglong kAway = 5'000'000;
    tessaroy::joiner::PlaySelected(form, path);
    PictureGaps gaps;
    int painted = 0;
    qlonglong lastTime = -1;
    auto lastPaint = Clock::now();
    const auto start = Clock::now();
    while (lastTime < length - kAway && msSince(start) < 3 * length / 10'000) {
        QApplication::processEvents();
        const QWidget* window = form.Panel1->findChild<QWidget*>("videoWindow");
        if (!window || window->property("framesPainted").toInt() == painted) continue;
        painted = window->property("framesPainted").toInt();
        const qlonglong time = window->property("frameTime").toLongLong();
        const double gap = msSince(lastPaint);
        lastPaint = Clock::now();
        if (lastTime >= 0 && lastTime < join && time >= join) {
            gaps.atJoin = std::max(gaps.atJoin, gap);
        } else if (lastTime >= kAway && std::abs(time - join) > kAway && time < length - kAway) {
            gaps.inClip = std::max(gaps.inClip, gap);
        }
        lastTime = time;
    }
    form.engine().ReleaseGraph();
    QApplication::processEvents();
    return gaps;
}

// Reports the longest waits between pictures while a file of two joined three-second clips plays
// (medians of 3), across the join against inside a clip.
void reportJoin(tessaroy::joiner::TForm3& form, const char* kind, const std::string& path) {
    std::vector<double> atJoin, inClip;
    for (int i = 0; i < 3; ++i) {
        const PictureGaps gaps = pictureGaps(form, path, 30'000'000, 60'000'000);
        atJoin.push_back(gaps.atJoin);
        inClip.push_back(gaps.inClip);
    }
    const double joinRatio = median(atJoin) / median(inClip);
    std::printf(
        "longest wait between pictures while playing a joined %s stream (medians of 3): "
        "across the join %.2f ms, inside a clip %.2f ms, ratio %.3f\n",
        kind, median(atJoin), median(inClip), joinRatio);
    std::printf("  goal at most 1.0x: %s\n", joinRatio <= 1.0 ? "met" : "MISSED");
}

// A three-second MPEG-1 program stream with sound.
bool makeClip(const std::string& path) {
    return makeMedia(
        "-f lavfi -i testsrc=size=352x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100"
        " -t 3 -c:v mpeg1video -b:v 1000k -c:a mp2 -b:a 128k -f mpeg '" +
        path + "'");
}

bool firstFrame(tessaroy::joiner::TForm3& form, const tessaroy::test::TempDir& dir) {
    const std::string path = dir.file("clip.mpg");
    if (!makeClip(path)) return false;
    std::vector<double> ours, plain;
    for (int i = 0; i < kWarmUps + kRuns; ++i) {
        const double a = plainPlaybin(uriOf(path));
        const double b = videoWindow(form, path);
        if (i < kWarmUps) continue;
        plain.push_back(a);
        ours.push_back(b);
    }
    const double ratio = median(ours) / median(plain);
    std::printf(
        "play to first frame: video window %.2f ms, plain playbin %.2f ms (medians of %d)\n",
        median(ours), median(plain), kRuns);
    std::printf("ratio %.3f (goal at most %.1f): %s\n", ratio, kGoal,
                ratio <= kGoal ? "met" : "MISSED");
    return true;
}

// Stopped seeks on DVD-sized MPEG-2 with short and long groups of pictures, in one clip and in
// two clips joined: the window's longest wait for input against playbin's accurate seeks, and
// the time to the target's picture against mpv's.
bool seeks(tessaroy::joiner::TForm3& form, const tessaroy::test::TempDir& dir) {
    struct SeekCase {
        const char* what;
        const char* name;
        int group;  // pictures
    };
    for (const SeekCase& c : {SeekCase{"DVD-sized MPEG-2, 15-picture groups", "dvd.mpg", 15},
                              SeekCase{"DVD-sized MPEG-2, 300-picture groups", "long.mpg", 300}}) {
        const std::string file = dir.file(c.name);
        if (!makeMedia("-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine -t 20 "
                       "-c:v mpeg2video -b:v 6M -bf 2 -g " +
                       std::to_string(c.group) + " -c:a mp2 -f vob '" + file + "'")) {
            return false;
        }
        const double plainSeek = playbinLongestSeek(uriOf(file));
        const WindowSeeks window = windowSeeks(form, file);
        report((std::string("longest input wait in a seek, ") + c.what).c_str(), window.longestWait,
               plainSeek, 50, " ms");
        std::printf(
            "  seek to the target's picture painted: video window at most %.2f ms, "
            "playbin's accurate seek at most %.2f ms\n",
            window.longestLanding, plainSeek);
        const MpvSeeks mpv{file, dir.file("mpv.sock"), c.group / 25.0};
        const tessaroy::MediaTime length = window.length;
        reportAgainstMpv(std::string(c.what) + ", one clip",
                         medianOfRounds([&] { return windowSeeks(form, file).landings; }),
                         medianOfRounds([&] { return mpv.times(length, length); }));
        const std::string one = tessaroy::test::readFile(file);
        const std::string joined = dir.write("joined-" + std::string(c.name), one + one);
        const tessaroy::MediaTime joinedLength = windowSeeks(form, joined).length;
        reportAgainstMpv(std::string(c.what) + ", two clips joined",
                         medianOfRounds([&] { return windowSeeks(form, joined).landings; }),
                         medianOfRounds([&] { return mpv.times(joinedLength, length); }));
    }
    return true;
}

bool firstSound(tessaroy::joiner::TForm3& form, const tessaroy::test::TempDir& dir) {
    const std::string clip = dir.file("ten.mp3");
    if (!makeMedia("-f lavfi -i sine -t 10 -c:a libmp3lame -b:a 128k '" + clip + "'")) {
        return false;
    }
    const std::string ten = tessaroy::test::readFile(clip);
    std::string hours;
    hours.reserve(ten.size() * 720);
    for (int i = 0; i < 720; ++i) hours += ten;
    const std::string path = dir.write("hours.mp3", hours);
    std::vector<double> oursSound, plainSound;
    for (int i = 0; i < 5; ++i) {
        plainSound.push_back(playbinFirstSound(path));
        oursSound.push_back(windowFirstSound(form, path));
    }
    report("play to first sound, two-hour joined MP3 read cold (medians of 5)", median(oursSound),
           median(plainSound), 1.2, "x");
    return true;
}

bool joins(tessaroy::joiner::TForm3& form, const tessaroy::test::TempDir& dir) {
    const std::string path = dir.file("clip.mpg");
    const std::string transport = dir.file("clip.ts");
    if (!makeClip(path) || !makeMedia("-i '" + path + "' -c copy -f mpegts '" + transport + "'")) {
        return false;
    }
    const std::string one = tessaroy::test::readFile(path);
    reportJoin(form, "program", dir.write("joined.mpg", one + one));
    const std::string oneTs = tessaroy::test::readFile(transport);
    reportJoin(form, "transport", dir.write("joined-ts.mpg", oneTs + oneTs));
    return true;
}

}  // namespace

// With no arguments every part runs; otherwise the parts named (first-frame, seeks,
// first-sound, joins).
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    tessaroy::ensureMediaRuntime();
    tessaroy::test::TempDir dir;
    tessaroy::GstMediaGraphFactory factory;
    SilentBox box;
    tessaroy::joiner::PlaybackEngine engine(factory, box);
    tessaroy::joiner::TForm3 form(engine);
    using Part = bool (*)(tessaroy::joiner::TForm3&, const tessaroy::test::TempDir&);
    const std::pair<const char*, Part> parts[] = {
        {"first-frame", &firstFrame},
        {"seeks", &seeks},
        {"first-sound", &firstSound},
        {"joins", &joins},
    };
    const std::vector<std::string> wanted(argv + 1, argv + argc);
    for (const auto& [name, part] : parts) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), name) == wanted.end()) {
            continue;
        }
        if (!part(form, dir)) {
            std::fprintf(stderr, "ffmpeg could not make the media for %s\n", name);
            return 1;
        }
    }
    return 0;
}
