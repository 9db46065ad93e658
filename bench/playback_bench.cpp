// Time from the video window's Play command to the first frame painted in its panel, against a
// plain GStreamer playbin reaching its first frame for the same file, alternating the two and
// comparing medians. Runs on the offscreen platform with no sound device needed.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "joiner/graphplay.h"
#include "joiner/sharedstrings.h"
#include "joiner/vwindow.h"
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

double videoWindow(tessaroy::TForm3& form, const std::string& path) {
    const auto start = Clock::now();
    tessaroy::PlaySelected(form, path);
    for (;;) {
        QApplication::processEvents();
        const QWidget* window = form.Panel1->findChild<QWidget*>("videoWindow");
        if (window && window->property("framesPainted").toInt() > 0) break;
    }
    const double ms = msSince(start);
    tessaroy::ReleaseGraph();
    QApplication::processEvents();
    return ms;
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
    tessaroy::SetPlaybackServices(factory, box);
    tessaroy::TForm3 form;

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
    return 0;
}
