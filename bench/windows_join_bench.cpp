// Joins 512 MiB from the main window (offscreen, real message pump) and copies the same
// files with `cat`, then prints the join's speed as a ratio of cat's, and how long input
// posted to the window waited while the join ran. Then joins six clips of 1.2 MB from a
// device of 1 MB/s, as a throttled loop device is, and prints the longest wait of input
// there and the longest that the join's own reads waited on the device.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cachedslowdevice.h"
#include "inputprobe.h"
#include "joiner/windows/xvfp.h"
#include "windows_fakes.h"

namespace {

using tessaroy::bench::Clock;
using tessaroy::bench::msSince;
using tessaroy::test::TempDir;

constexpr int kClips = 4;
constexpr std::size_t kClipBytes = std::size_t(128) << 20;
constexpr int kRounds = 9;
constexpr double kSpeedGoal = 0.95;
constexpr double kLatencyGoalMs = 50;
constexpr int kSlowClips = 6;
constexpr std::size_t kSlowClipBytes = 1'200'000;
constexpr double kSlowDiskBytesPerSecond = 1e6;
// What the system reads ahead of a sequential read that misses, in the same go.
constexpr std::size_t kSlowDiskWindow = std::size_t(1) << 20;
constexpr double kSlowLatencyGoalMs = 50;

double cpuMs(const rusage& u) {
    const auto ms = [](const timeval& t) {
        return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3;
    };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

double selfCpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return cpuMs(u);
}

// Wall time and CPU time of one run. The machine may be shared: CPU time shows the work
// itself, wall time what a user waits.
struct Timing {
    double wallMs = 0;
    double cpuMs = 0;
};

Timing best(const Timing& a, const Timing& b) {
    return {std::min(a.wallMs, b.wallMs), std::min(a.cpuMs, b.cpuMs)};
}

std::vector<std::string> makeClips(const TempDir& dir) {
    std::vector<char> block(1 << 20);
    std::vector<std::string> clips;
    for (int c = 0; c < kClips; ++c) {
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = char((i * 31 + c * 7) & 0xFF);
        const std::string path = dir.file("clip" + std::to_string(c) + ".mpg");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (std::size_t done = 0; done < kClipBytes; done += block.size()) {
            if (::write(fd, block.data(), block.size()) != ssize_t(block.size())) std::abort();
        }
        ::close(fd);
        clips.push_back(path);
    }
    return clips;
}

// The yardstick: /bin/cat with the clips as arguments and the output as its stdout.
// Each contender starts from the same state: no output file, nothing left to write back.
void settleDisk(const std::string& out) {
    ::unlink(out.c_str());
    ::sync();
}

Timing catRun(const std::vector<std::string>& clips, const std::string& out) {
    settleDisk(out);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        std::vector<char*> argv{const_cast<char*>("cat")};
        for (const std::string& c : clips) argv.push_back(const_cast<char*>(c.c_str()));
        argv.push_back(nullptr);
        ::execv("/bin/cat", argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    return {msSince(start), cpuMs(usage)};
}

struct JoinRun {
    Timing time;
    std::vector<double> waitsMs;
};

// The same join with no window at all: what the window adds is the difference.
Timing bareJoin(const std::vector<std::string>& clips, const std::string& out) {
    settleDisk(out);
    tessaroy::joiner::ClipList list;
    for (const std::string& c : clips) list.append(c);
    struct Name final : tessaroy::joiner::OutputNameSource {
        std::string name;
        std::string outputName() const override { return name; }
    } name;
    name.name = out;
    tessaroy::RangeOnlyProgressBar overall;
    tessaroy::RangeOnlyProgressBar perFile;
    tessaroy::test::RecordingBox box;
    tessaroy::NoMessagePump pump;
    tessaroy::joiner::JoinEngine engine({list, name, overall, perFile, box, pump});
    const double cpu = selfCpuMs();
    const auto start = Clock::now();
    engine.fb7Click();
    return {msSince(start), selfCpuMs() - cpu};
}

// The kernel's copy alone, the way cat makes it, from this process: what the join costs
// beyond the copy itself, and what running in a long-lived process with a window costs.
Timing plainCopy(const std::vector<std::string>& clips, const std::string& out) {
    settleDisk(out);
    const double cpu = selfCpuMs();
    const auto start = Clock::now();
    const int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (const std::string& c : clips) {
        const int from = ::open(c.c_str(), O_RDONLY);
        while (::copy_file_range(from, nullptr, to, nullptr, std::size_t(1) << 30, 0) > 0) {
        }
        ::close(from);
    }
    ::close(to);
    return {msSince(start), selfCpuMs() - cpu};
}

JoinRun joinFromWindow(tessaroy::joiner::TForm1& form, const std::string& out) {
    settleDisk(out);
    tessaroy::bench::InputProbe probe;
    const double cpu = selfCpuMs();
    const auto start = Clock::now();
    form.fb7Click();
    JoinRun run{{msSince(start), selfCpuMs() - cpu}, {}};
    run.waitsMs = probe.finish();
    return run;
}

// The slow device sits behind the engine's seam with a page cache in front of it: a loop
// device throttled by a cgroup's io.max or by dm-delay would need the io controller or the
// device mapper, which this kind of machine (a container) lacks.
std::string slowDiskMethod() {
    const bool io = std::ifstream("/sys/fs/cgroup/cgroup.controllers").good();
    const bool mapper = std::ifstream("/sys/module/dm_delay/initstate").good();
    return std::string("the engine's seam, a page cache in front of a device that sleeps (") +
           (io ? "" : "no cgroup v2 io controller, ") + (mapper ? "" : "no dm-delay, ") +
           "so no throttled loop device)";
}

std::vector<std::string> makeSlowClips(const TempDir& dir) {
    std::vector<std::string> clips;
    const std::string bytes(kSlowClipBytes, 's');
    for (int c = 0; c < kSlowClips; ++c) {
        clips.push_back(dir.file("slow" + std::to_string(c) + ".mpg"));
        std::ofstream(clips.back(), std::ios::binary) << bytes;
    }
    return clips;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    tessaroy::test::TempHome home;
    TempDir dir;
    const std::vector<std::string> clips = makeClips(dir);
    const std::string out = dir.file("joined.mpg");

    tessaroy::test::FakeDialogs dialogs;
    tessaroy::test::FakeShell shell;
    tessaroy::test::RecordingBox box;
    tessaroy::joiner::Form1Pump pump;
    tessaroy::joiner::PosixDirectoryReader reader;
    tessaroy::test::CachedSlowDevice slowDevice(kSlowDiskBytesPerSecond, kSlowDiskWindow);
    tessaroy::joiner::TForm1 form({{dir.folder(), dir.folder() + "Desktop", 1024, 768, "", "", ""},
                                   box,
                                   dialogs,
                                   shell,
                                   reader,
                                   pump});
    tessaroy::joiner::TForm1 slowForm(
        {{dir.folder(), dir.folder() + "Desktop", 1024, 768, "", "", ""},
         box,
         dialogs,
         shell,
         reader,
         pump,
         &slowDevice});
    dialogs.openAnswers = {clips};
    form.fb1Click();
    form.setOutputName(out);
    form.show();
    QCoreApplication::processEvents();

    catRun(clips, out);  // brings the clips into the page cache for all contenders
    const Timing none{1e300, 1e300};
    Timing cat = none;
    Timing bare = none;
    Timing plain = none;
    Timing window = none;
    std::vector<double> waits;
    for (int round = 0; round < kRounds; ++round) {
        cat = best(cat, catRun(clips, out));
        bare = best(bare, bareJoin(clips, out));
        plain = best(plain, plainCopy(clips, out));
        JoinRun run = joinFromWindow(form, out);
        window = best(window, run.time);
        waits.insert(waits.end(), run.waitsMs.begin(), run.waitsMs.end());
    }
    if (!box.shown.empty()) {
        std::printf("join failed: %s\n", box.shown.front().text.c_str());
        return 1;
    }

    const double mib = double(kClips * kClipBytes) / double(1 << 20);
    const auto line = [mib](const char* name, const Timing& t) {
        std::printf("%-12s wall %7.1f ms (%6.0f MiB/s)  cpu %7.1f ms\n", name, t.wallMs,
                    mib / t.wallMs * 1000, t.cpuMs);
    };
    std::printf("data: %d clips, %.0f MiB; best of %d rounds each\n", kClips, mib, kRounds);
    line("cat", cat);
    line("plain copy", plain);
    line("bare join", bare);
    line("window join", window);
    const double ratio = cat.wallMs / window.wallMs;
    std::printf("plain copy in this process / cat speed: wall %.2f, cpu %.2f\n",
                cat.wallMs / plain.wallMs, cat.cpuMs / plain.cpuMs);
    std::printf("window join / bare join speed: wall %.2f, cpu %.2f\n", bare.wallMs / window.wallMs,
                bare.cpuMs / window.cpuMs);
    std::printf("window join / cat speed: wall %.2f, cpu %.2f (goal >= %.2f) %s\n", ratio,
                cat.cpuMs / window.cpuMs, kSpeedGoal, ratio >= kSpeedGoal ? "met" : "MISSED");
    const double worst = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());
    std::printf(
        "input wait during joins: %zu samples, median %.2f ms, p99 %.2f ms, max %.2f ms "
        "(goal <= %.0f ms) %s\n",
        waits.size(), percentile(waits, 0.5), percentile(waits, 0.99), worst, kLatencyGoalMs,
        worst <= kLatencyGoalMs ? "met" : "MISSED");

    dialogs.openAnswers = {makeSlowClips(dir)};
    slowForm.fb1Click();
    slowForm.setOutputName(out);
    slowForm.show();
    QCoreApplication::processEvents();
    const JoinRun slow = joinFromWindow(slowForm, out);
    if (!box.shown.empty()) {
        std::printf("slow join failed: %s\n", box.shown.front().text.c_str());
        return 1;
    }
    const double slowWorst =
        slow.waitsMs.empty() ? 0 : *std::max_element(slow.waitsMs.begin(), slow.waitsMs.end());
    std::printf(
        "slow device (%.0f MB/s, reading %zu KiB ahead of a miss, through %s): "
        "%d clips of %.1f MB in %.0f ms\n",
        kSlowDiskBytesPerSecond / 1e6, kSlowDiskWindow >> 10, slowDiskMethod().c_str(), kSlowClips,
        double(kSlowClipBytes) / 1e6, slow.time.wallMs);
    std::printf("the join's own reads that waited on the device: %d, the longest %.1f ms\n",
                slowDevice.metOnDevice.load(), slowDevice.longestWaitMs.load());
    std::printf(
        "input wait on the slow device: %zu samples, median %.2f ms, p99 %.2f ms, max %.2f ms "
        "(goal <= %.0f ms) %s; fast disk: speed %.2f of cat, max wait %.2f ms\n",
        slow.waitsMs.size(), percentile(slow.waitsMs, 0.5), percentile(slow.waitsMs, 0.99),
        slowWorst, kSlowLatencyGoalMs, slowWorst <= kSlowLatencyGoalMs ? "met" : "MISSED", ratio,
        worst);
    return 0;
}
