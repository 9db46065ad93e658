// Joins 512 MiB from the main window (offscreen, real message pump) and copies the same
// files with `cat`, then prints the join's speed as a ratio of cat's, and how long input
// posted to the window waited while the join ran.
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
#include <thread>
#include <vector>

#include "joiner/xvfp.h"
#include "windows_fakes.h"

namespace {

using Clock = std::chrono::steady_clock;
using tessaroy::test::TempDir;

constexpr int kClips = 4;
constexpr std::size_t kClipBytes = std::size_t(128) << 20;
constexpr int kRounds = 9;
constexpr double kSpeedGoal = 0.8;
constexpr double kLatencyGoalMs = 50;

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

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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

// Input posted from another thread, as the window system delivers it, stamped with the
// time of posting; the wait is measured when the GUI thread gets to it.
class ProbeEvent final : public QEvent {
  public:
    static inline const Type kType = Type(QEvent::registerEventType());
    ProbeEvent() : QEvent(kType), posted(Clock::now()) {}
    Clock::time_point posted;
};

class Probe final : public QObject {
  public:
    std::vector<double> waitsMs;
    bool event(QEvent* e) override {
        if (e->type() != ProbeEvent::kType) return QObject::event(e);
        waitsMs.push_back(msSince(static_cast<ProbeEvent*>(e)->posted));
        return true;
    }
};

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
    Probe probe;
    std::atomic<bool> joining{true};
    std::thread poster([&] {
        while (joining) {
            QCoreApplication::postEvent(&probe, new ProbeEvent);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    const double cpu = selfCpuMs();
    const auto start = Clock::now();
    form.fb7Click();
    JoinRun run{{msSince(start), selfCpuMs() - cpu}, {}};
    joining = false;
    poster.join();
    QCoreApplication::sendPostedEvents(&probe);
    run.waitsMs = probe.waitsMs;
    return run;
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
    tessaroy::TForm1 form({{dir.folder(), dir.folder() + "Desktop", 1024, 768, ""},
                           box,
                           dialogs,
                           shell,
                           reader,
                           pump});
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
    return 0;
}
