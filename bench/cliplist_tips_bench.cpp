// Fills the clip list from a folder of 10,000 clips (links to clips made by ffmpeg) as "Add
// Folder" does, shown in a list view whose model describes every clip for its tip, and prints:
// the scan's time against the same scan into a list that no view shows (the yardstick), how
// long input posted to the window waited while the list filled and the descriptions arrived,
// and when the last description arrived.
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QTreeView>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "inputprobe.h"
#include "joiner/windows/cliplistview.h"
#include "platform/widgets/qtpump.h"
#include "tempdir.h"

namespace {

using tessaroy::bench::Clock;
using tessaroy::bench::msSince;

constexpr int kClips = 10'000;
constexpr double kLatencyGoalMs = 50;
const char* const kKinds[] = {"a.mpg", "b.mpg", "c.mp3", "d.mp2"};

void makeClips(const tessaroy::test::TempDir& dir) {
    const std::string d = dir.folder();
    const std::string cmd =
        "ffmpeg -nostdin -loglevel error -y -t 5 -f lavfi -i testsrc=size=352x288:rate=25"
        " -t 5 -f lavfi -i sine=frequency=440:sample_rate=44100"
        " -c:v mpeg1video -b:v 1M -c:a mp2 -f mpeg '" +
        d + "a.mpg' -c:v mpeg2video -b:v 1M -c:a mp2 -f vob '" + d +
        "b.mpg' -vn -c:a libmp3lame -f mp3 '" + d + "c.mp3' -vn -c:a mp2 -f mp2 '" + d + "d.mp2'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("ffmpeg failed");
    std::filesystem::create_directory(dir.path() / "clips");
    for (int i = 0; i < kClips; ++i) {
        const char* kind = kKinds[i % std::size(kKinds)];
        std::filesystem::create_hard_link(dir.path() / kind,
                                          dir.path() / "clips" / (std::to_string(i) + kind));
    }
}

double scanBare(const std::string& folder) {
    tessaroy::joiner::ClipList list;
    tessaroy::joiner::NoClipDialogs dialogs;
    tessaroy::joiner::PosixDirectoryReader reader;
    tessaroy::QtMessagePump pump;
    tessaroy::joiner::ClipListCommands commands(list, dialogs, reader, pump);
    const auto start = Clock::now();
    commands.searchnews(folder);
    return msSince(start);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::size_t(p * double(v.size() - 1))];
}

int run() {
    const tessaroy::test::TempDir dir;
    makeClips(dir);
    const std::string folder = dir.folder() + "clips/";
    const double bare = scanBare(folder);

    tessaroy::joiner::ClipList list;
    tessaroy::joiner::NoClipDialogs dialogs;
    tessaroy::joiner::PosixDirectoryReader reader;
    tessaroy::QtMessagePump pump;
    tessaroy::joiner::ClipListCommands commands(list, dialogs, reader, pump);
    tessaroy::joiner::ClipListModel model(list, commands);
    QTreeView view;
    view.setModel(&model);
    view.resize(500, 400);
    view.show();
    tessaroy::bench::InputProbe probe;
    const auto start = Clock::now();
    commands.searchnews(folder);
    const double scan = msSince(start);
    // Rows are described in list order, so the list is described once the last row is.
    // Reading a tip would put its row first; the descriptions are looked at instead.
    const auto described = [&](int row) {
        return model.clipInfos().find(list.path(std::size_t(row))).has_value();
    };
    while (!described(model.rowCount() - 1)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double all = msSince(start);
    const std::vector<double>& waitsMs = probe.finish();
    int describedRows = 0;
    for (int row = 0; row < model.rowCount(); ++row) describedRows += described(row);
    const double worst = waitsMs.empty() ? 0 : *std::max_element(waitsMs.begin(), waitsMs.end());
    std::printf(
        "scan of %d clips: %.0f ms into the shown list, %.0f ms into a list without a view; "
        "ratio %.2f\n"
        "%d of %d described after %.0f ms\n"
        "input wait: %zu samples, median %.2f ms, p99 %.2f ms, max %.2f ms (goal <= %.0f ms) "
        "%s\n",
        model.rowCount(), scan, bare, scan / bare, describedRows, model.rowCount(), all,
        waitsMs.size(), percentile(waitsMs, 0.5), percentile(waitsMs, 0.99), worst, kLatencyGoalMs,
        worst <= kLatencyGoalMs ? "met" : "MISSED");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    try {
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cliplist_tips_bench: %s\n", e.what());
        return 1;
    }
}
