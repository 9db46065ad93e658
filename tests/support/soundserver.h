#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tempdir.h"

namespace tessaroy::test {

// A child process started with its output sent to a file, ended with SIGTERM and reaped when this
// goes. It is ended as well when the thread that started it dies, so that a test that crashes
// leaves no server behind. Between fork and exec only calls that are safe in a child of a
// threaded process are made.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& output) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(127);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~ChildProcess() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False once the child has ended (or never started).
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == 0) return true;
        pid_ = -1;
        return false;
    }

  private:
    pid_t pid_ = -1;
};

// How loud a stretch of recorded sound is, full scale being 1, and the frequency of its tone
// counted from its zero crossings.
struct SoundLevel {
    double rms = 0;
    double peak = 0;
    double frequency = 0;
};

// A PulseAudio server of the test's own, on a private socket in a temporary folder, whose only
// sink is a null sink that it makes the default. Everything the server and its clients keep
// (cookie, runtime files, state) stays in that folder, because this process's HOME and XDG_*
// folders point there from now on; GStreamer finds the server through PULSE_SERVER, so this has
// to come up before the first graph asks for a sound device.
class SoundServer {
  public:
    static constexpr int kRate = 44100;
    static constexpr const char* kSink = "tessaroy_test";

    SoundServer() {
        const std::string runtime = dir_.folder() + "runtime";
        for (const char* sub : {"runtime", "home", "config", "state", "cache"}) {
            std::filesystem::create_directories(dir_.path() / sub);
        }
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        socket_ = runtime + "/native";
        setenv("HOME", (dir_.folder() + "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_.folder() + "config").c_str(), 1);
        setenv("XDG_STATE_HOME", (dir_.folder() + "state").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir_.folder() + "cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
        setenv("PULSE_SINK", kSink, 1);
        start();
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool ok() const { return ok_; }
    // What the server said, for a failed start.
    std::string log() const { return readFile(dir_.file("server.log")); }

    // Records the null sink's monitor, mono, 16 bits, until it goes.
    class Recording {
      public:
        explicit Recording(const std::string& file)
            : file_(file),
              parec_({"parec", std::string("--device=") + kSink + ".monitor", "--format=s16le",
                      "--rate=" + std::to_string(kRate), "--channels=1", "--latency-msec=20"},
                     file) {}

        bool running() { return parec_.running(); }
        // 0 until the recorder has made its file.
        std::size_t samples() const {
            std::error_code ec;
            const std::uintmax_t bytes = std::filesystem::file_size(file_, ec);
            return ec ? 0 : bytes / 2;
        }

        // What has been recorded from sample `first` on, full scale being 1.
        std::vector<double> since(std::size_t first) const {
            const std::string bytes = readFile(file_);
            std::vector<double> values;
            for (std::size_t i = first; 2 * i + 1 < bytes.size(); ++i) {
                values.push_back(sample(bytes, i) / 32768.0);
            }
            return values;
        }

        // The level of the last `window` recorded.
        SoundLevel last(std::chrono::milliseconds window) const {
            const std::string bytes = readFile(file_);
            const std::size_t count = bytes.size() / 2;
            const std::size_t want = std::size_t(window.count()) * kRate / 1000;
            const std::size_t from = count > want ? count - want : 0;
            return levelOf(bytes, from, count);
        }

      private:
        static SoundLevel levelOf(const std::string& bytes, std::size_t from, std::size_t to) {
            SoundLevel level;
            if (to <= from) return level;
            double sum = 0;
            int crossings = 0;
            std::int16_t previous = sample(bytes, from);
            for (std::size_t i = from; i < to; ++i) {
                const std::int16_t s = sample(bytes, i);
                const double v = s / 32768.0;
                sum += v * v;
                level.peak = std::max(level.peak, std::abs(v));
                if ((previous < 0) != (s < 0)) ++crossings;
                previous = s;
            }
            level.rms = std::sqrt(sum / double(to - from));
            level.frequency = crossings / 2.0 / (double(to - from) / kRate);
            return level;
        }
        static std::int16_t sample(const std::string& bytes, std::size_t i) {
            return std::int16_t(std::uint16_t(std::uint8_t(bytes[2 * i])) |
                                std::uint16_t(std::uint8_t(bytes[2 * i + 1]) << 8));
        }

        std::string file_;
        ChildProcess parec_;
    };

    // Waits until the recorder has begun to receive from the monitor.
    std::unique_ptr<Recording> record() {
        const std::string file = dir_.file("monitor" + std::to_string(++recordings_) + ".raw");
        auto recording = std::make_unique<Recording>(file);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (recording->running() && recording->samples() == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!recording->running() || recording->samples() == 0) return nullptr;
        return recording;
    }

  private:
    // As root the server warns that it is meant for a user, and goes on; --system would make it
    // the machine's one server, with the machine's folders.
    void start() {
        const std::string script = dir_.write(
            "server.pa",
            "load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket_ +
                "\nload-module module-null-sink sink_name=" + kSink +
                " rate=" + std::to_string(kRate) + " channels=2\nset-default-sink " + kSink + "\n");
        server_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                     "--use-pid-file=no", "--disable-shm=yes", "-F", script},
            dir_.file("server.log"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (server_->running() && std::chrono::steady_clock::now() < deadline) {
            if (answers()) {
                ok_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    bool answers() const {
        const std::string cmd = "pactl info > '" + dir_.file("info.txt") + "' 2>&1";
        return std::system(cmd.c_str()) == 0 &&
               readFile(dir_.file("info.txt")).find(std::string("Default Sink: ") + kSink) !=
                   std::string::npos;
    }

    TempDir dir_;
    std::string socket_;
    std::unique_ptr<ChildProcess> server_;
    bool ok_ = false;
    int recordings_ = 0;
};

}  // namespace tessaroy::test
