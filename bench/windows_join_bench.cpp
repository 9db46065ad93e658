// Joins 512 MiB from the main window (offscreen, real message pump) and copies the same
// files with `cat`, then prints the join's speed as a ratio of cat's, and how long input
// posted to the window waited while the join ran. Then joins again from a source slowed
// to about 20 MB/s, as a USB stick is, and prints the longest wait of input there.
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
constexpr double kSpeedGoal = 0.8;
constexpr double kLatencyGoalMs = 50;
constexpr double kSlowDiskBytesPerSecond = 20e6;
constexpr std::size_t kSlowClipBytes = std::size_t(24) << 20;
constexpr double kSlowLatencyGoalMs = 20;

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
    tessaroy::ClipList list;
    for (const std::string& c : clips) list.append(c);
    struct Name final : tessaroy::OutputNameSource {
        std::string name;
        std::string outputName() const override { return name; }
    } name;
    name.name = out;
    tessaroy::RangeOnlyProgressBar overall;
    tessaroy::RangeOnlyProgressBar perFile;
    tessaroy::test::RecordingBox box;
    tessaroy::NoMessagePump pump;
    tessaroy::JoinEngine engine({list, name, overall, perFile, box, pump});
    const double cpu = selfCpuMs();
    const auto start = Clock::now();
    engine.fb7Click();
    return {msSince(start), selfCpuMs() - cpu};
}

JoinRun joinFromWindow(tessaroy::TForm1& form, const std::string& out) {
    settleDisk(out);
    tessaroy::bench::InputProbe probe;
    const double cpu = selfCpuMs();
    const auto start = Clock::now();
    form.fb7Click();
    JoinRun run{{msSince(start), selfCpuMs() - cpu}, {}};
    run.waitsMs = probe.finish();
    return run;
}

// The clips' disk at about 20 MB/s: every read of a clip (or copy from it) takes as long as
// such a disk would take for its bytes. Writes to the output are not slowed.
class SlowSource final : public tessaroy::JoinIo {
  public:
    ssize_t read(int fd, char* data, std::size_t size) override {
        return slow(JoinIo::read(fd, data, size));
    }
    ssize_t copyFileRange(int in, int out, std::size_t size) override {
        return slow(JoinIo::copyFileRange(in, out, size));
    }

  private:
    static ssize_t slow(ssize_t n) {
        if (n > 0) {
            std::this_thread::sleep_for(
                std::chrono::duration<double>(double(n) / kSlowDiskBytesPerSecond));
        }
        return n;
    }
};

// A cgroup v2 io.max limit on a loop device would slow a real disk; it needs the io
// controller in the unified hierarchy, which many machines (containers) lack.
std::string slowDiskMethod() {
    for (const char* controllers :
         {"/sys/fs/cgroup/cgroup.controllers", "/sys/fs/cgroup/unified/cgroup.controllers"}) {
        std::ifstream in(controllers);
        std::string word;
        while (in >> word) {
            if (word == "io") {
                return "the engine's seam (the cgroup v2 io controller is there, but this "
                       "benchmark does not set up loop devices)";
            }
        }
    }
    return "the engine's seam (no cgroup v2 io controller on this machine)";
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
    tessaroy::Form1Pump pump;
    tessaroy::PosixDirectoryReader reader;
    SlowSource slowSource;
    tessaroy::TForm1 form({{dir.folder(), dir.folder() + "Desktop", 1024, 768, "", "", ""},
                           box,
                           dialogs,
                           shell,
                           reader,
                           pump});
    tessaroy::TForm1 slowForm({{dir.folder(), dir.folder() + "Desktop", 1024, 768, "", "", ""},
                               box,
                               dialogs,
                               shell,
                               reader,
                               pump,
                               &slowSource});
    dialogs.openAnswers = {clips};
    form.fb1Click();
    form.setOutputName(out);
    form.show();
    QCoreApplication::processEvents();

    catRun(clips, out);  // brings the clips into the page cache for all contenders
    const Timing none{1e300, 1e300};
    Timing cat = none;
    Timing bare = none;
    Timing window = none;
    std::vector<double> waits;
    for (int round = 0; round < kRounds; ++round) {
        cat = best(cat, catRun(clips, out));
        bare = best(bare, bareJoin(clips, out));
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
    line("bare join", bare);
    line("window join", window);
    const double ratio = cat.wallMs / window.wallMs;
    std::printf("window join / bare join speed: wall %.2f, cpu %.2f\n", bare.wallMs / window.wallMs,
                bare.cpuMs / window.cpuMs);
    std::printf("window join / cat speed: wall %.2f, cpu %.2f (goal >= %.1f) %s\n", ratio,
                cat.cpuMs / window.cpuMs, kSpeedGoal, ratio >= kSpeedGoal ? "met" : "MISSED");
    const double worst = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());
    std::printf(
        "input wait during joins: %zu samples, median %.2f ms, p99 %.2f ms, max %.2f ms "
        "(goal <= %.0f ms) %s\n",
        waits.size(), percentile(waits, 0.5), percentile(waits, 0.99), worst, kLatencyGoalMs,
        worst <= kLatencyGoalMs ? "met" : "MISSED");

    // The slow source: a third of one clip, so that the join takes about a second.
    if (::truncate(clips.front().c_str(), off_t(kSlowClipBytes)) != 0) return 1;
    dialogs.openAnswers = {{clips.front(), clips[1]}};
    if (::truncate(clips[1].c_str(), off_t(1 << 20)) != 0) return 1;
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
    const double slowMib = double(kSlowClipBytes + (1 << 20)) / double(1 << 20);
    std::printf("slow source (%.0f MB/s, through %s): %.0f MiB in %.0f ms\n",
                kSlowDiskBytesPerSecond / 1e6, slowDiskMethod().c_str(), slowMib, slow.time.wallMs);
    std::printf(
        "input wait on the slow source: %zu samples, median %.2f ms, p99 %.2f ms, max %.2f ms "
        "(goal <= %.0f ms) %s; fast disk: speed %.2f of cat, max wait %.2f ms\n",
        slow.waitsMs.size(), percentile(slow.waitsMs, 0.5), percentile(slow.waitsMs, 0.99),
        slowWorst, kSlowLatencyGoalMs, slowWorst <= kSlowLatencyGoalMs ? "met" : "MISSED", ratio,
        worst);
    return 0;
}
