// Time from the video window's Play command to the first frame painted in its panel, against a
// plain GStreamer playbin reaching its first frame for the same file, alternating the two and
// comparing medians. Then the longest the window takes no input while seeks are placed (a call,
// or a pass of its event loop until the target's picture is painted, also for a drag to the end)
// on DVD-sized MPEG-2, against playbin's own accurate seeks on the same file; and Play to the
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
#include <vector>

#include "joiner/playback/graphplay.h"
#include "joiner/playback/sharedstrings.h"
#include "joiner/playback/vwindow.h"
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
    double longestWait = 0;     // the longest the window took no input: a call or an event pass
    double longestLanding = 0;  // from a seek to the target's picture painted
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

// Drags the position slider through `percents` without waiting in between (the window's
// events run after each), then lets the events run until the last target's picture is
// painted, timing each call and each pass of the event loop.
void dragTo(tessaroy::joiner::TForm3& form, std::initializer_list<int> percents,
            WindowSeeks& times) {
    const int before = framesPainted(form);
    const auto start = Clock::now();
    for (const int percent : percents) {
        const auto call = Clock::now();
        tessaroy::joiner::SeekToPercent(percent);
        times.longestWait = std::max(times.longestWait, msSince(call));
        const auto pass = Clock::now();
        QApplication::processEvents();
        times.longestWait = std::max(times.longestWait, msSince(pass));
    }
    tessaroy::MediaTime length = 0;
    tessaroy::joiner::CurrentGraph()->duration(length);
    const tessaroy::MediaTime target =
        tessaroy::joiner::PercentToTime(length, *(percents.end() - 1));
    const bool atEnd = *(percents.end() - 1) == 100;
    while (!landed(form, before, target, atEnd) && msSince(start) < 5000) {
        const auto pass = Clock::now();
        QApplication::processEvents();
        times.longestWait = std::max(times.longestWait, msSince(pass));
    }
    times.longestLanding = std::max(times.longestLanding, msSince(start));
}

// The video window, stopped, sought to each place in turn and then dragged to the end.
WindowSeeks windowSeeks(tessaroy::joiner::TForm3& form, const std::string& path) {
    tessaroy::joiner::PlaySelected(form, path);
    form.CBtn2Click();
    WindowSeeks times;
    for (const int percent : kSeekPercents) dragTo(form, {percent}, times);
    dragTo(form, {10, 30, 50, 70, 90, 100}, times);
    tessaroy::joiner::ReleaseGraph();
    return times;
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
    while (!tessaroy::joiner::CurrentGraph() ||
           !tessaroy::joiner::CurrentGraph()->currentPosition(at) || at <= 0) {
        g_usleep(200);
    }
    const double ms = msSince(start);
    tessaroy::joiner::ReleaseGraph();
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
    tessaroy::joiner::ReleaseGraph();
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
    tessaroy::joiner::ReleaseGraph();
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

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    tessaroy::ensureMediaRuntime();
    tessaroy::test::TempDir dir;
    const std::string path = dir.file("clip.mpg");
    const std::string make =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=352x240:rate=25"
        " -f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -c:v mpeg1video -b:v 1000k"
        " -c:a mp2 -b:a 128k -f mpeg '" +
        path + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    const std::string fileUri(uri);
    g_free(uri);

    tessaroy::GstMediaGraphFactory factory;
    SilentBox box;
    tessaroy::joiner::SetPlaybackServices(factory, box);
    tessaroy::joiner::TForm3 form;

    std::vector<double> ours, plain;
    for (int i = 0; i < kWarmUps + kRuns; ++i) {
        const double a = plainPlaybin(fileUri);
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

    struct SeekCase {
        const char* what;
        const char* name;
        const char* gop;
    };
    for (const SeekCase& c :
         {SeekCase{"DVD-sized MPEG-2, 15-picture groups", "dvd.mpg", "15"},
          SeekCase{"DVD-sized MPEG-2, 300-picture groups", "long.mpg", "300"}}) {
        const std::string file = dir.file(c.name);
        if (!makeMedia("-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine -t 20 "
                       "-c:v mpeg2video -b:v 6M -bf 2 -g " +
                       std::string(c.gop) + " -c:a mp2 -f vob '" + file + "'")) {
            std::fprintf(stderr, "ffmpeg could not make %s\n", c.name);
            return 1;
        }
        const double plainSeek = playbinLongestSeek(uriOf(file));
        const WindowSeeks window = windowSeeks(form, file);
        report((std::string("longest input wait in a seek, ") + c.what).c_str(), window.longestWait,
               plainSeek, 50, " ms");
        std::printf(
            "  seek to the target's picture painted: video window at most %.2f ms, "
            "playbin's accurate seek at most %.2f ms\n",
            window.longestLanding, plainSeek);
    }

    const std::string clip = dir.file("ten.mp3");
    if (!makeMedia("-f lavfi -i sine -t 10 -c:a libmp3lame -b:a 128k '" + clip + "'")) return 1;
    {
        const std::string ten = tessaroy::test::readFile(clip);
        std::string hours;
        hours.reserve(ten.size() * 720);
        for (int i = 0; i < 720; ++i) hours += ten;
        dir.write("hours.mp3", hours);
    }
    const std::string hours = dir.file("hours.mp3");
    std::vector<double> oursSound, plainSound;
    for (int i = 0; i < 5; ++i) {
        plainSound.push_back(playbinFirstSound(hours));
        oursSound.push_back(windowFirstSound(form, hours));
    }
    report("play to first sound, two-hour joined MP3 read cold (medians of 5)", median(oursSound),
           median(plainSound), 1.2, "x");

    const std::string transport = dir.file("clip.ts");
    if (!makeMedia("-i '" + path + "' -c copy -f mpegts '" + transport + "'")) return 1;
    const std::string one = tessaroy::test::readFile(path);
    dir.write("joined.mpg", one + one);
    reportJoin(form, "program", dir.file("joined.mpg"));
    const std::string oneTs = tessaroy::test::readFile(transport);
    dir.write("joined-ts.mpg", oneTs + oneTs);
    reportJoin(form, "transport", dir.file("joined-ts.mpg"));
    return 0;
}
