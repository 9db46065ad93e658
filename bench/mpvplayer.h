// mpv as a yardstick for seeks: a paused mpv with no video or sound output, driven through its
// JSON IPC socket. A seek is timed from sending `seek <t> absolute+exact` to mpv's
// `playback-restart` event, which it sends once the picture at the target is decoded and shown.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tessaroy::bench {

class MpvPlayer {
  public:
    using Clock = std::chrono::steady_clock;

    // `groupSeconds` backs mpv's demuxer seek off by a group of pictures: in a program stream
    // it lands somewhere inside a group, mpv then decodes from the next key picture and shows
    // that one, past the target. From a group further back it decodes from the key picture
    // before the target and shows the target itself.
    MpvPlayer(const std::string& file, const std::string& socketPath, double groupSeconds) {
        ::unlink(socketPath.c_str());
        const std::vector<std::string> args = {
            "mpv",
            "--no-config",
            "--really-quiet",
            "--pause",
            "--keep-open=yes",
            "--hr-seek=yes",
            "--hr-seek-demuxer-offset=" + std::to_string(groupSeconds),
            "--vo=null",
            "--ao=null",
            "--input-ipc-server=" + socketPath,
            "--",
            file};
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (const int fd : {0, 1, 2}) {
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
        }
        if (posix_spawnp(&pid_, "mpv", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pid_ > 0 && connectTo(socketPath)) ready_ = waitFor("playback-restart");
    }

    ~MpvPlayer() {
        if (socket_ >= 0) {
            send(R"({"command":["quit"]})");
            ::close(socket_);
        }
        if (pid_ <= 0) return;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    MpvPlayer(const MpvPlayer&) = delete;
    MpvPlayer& operator=(const MpvPlayer&) = delete;

    bool ready() const { return ready_; }

    // Milliseconds from the seek command to the target's picture, or nothing when mpv did not
    // get there within five seconds.
    std::optional<double> seek(double seconds) {
        char command[128];
        std::snprintf(command, sizeof command, R"({"command":["seek",%.6f,"absolute+exact"]})",
                      seconds);
        const auto start = Clock::now();
        if (!send(command) || !waitFor("playback-restart")) return std::nullopt;
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

    // Where mpv stands, in seconds from the start of the file.
    std::optional<double> position() {
        if (!send(R"({"command":["get_property","time-pos"],"request_id":1})")) return {};
        const std::optional<std::string> reply = lineWith(R"("request_id":1)");
        if (!reply) return std::nullopt;
        const std::size_t data = reply->find(R"("data":)");
        if (data == std::string::npos) return std::nullopt;
        char* end = nullptr;
        const double value = std::strtod(reply->c_str() + data + 7, &end);
        if (end == reply->c_str() + data + 7) return std::nullopt;
        return value;
    }

  private:
    bool connectTo(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) return false;
        std::memcpy(address.sun_path, path.c_str(), path.size());
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                return true;
            }
            ::close(socket_);
            socket_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    bool send(const std::string& command) {
        const std::string line = command + "\n";
        return ::write(socket_, line.data(), line.size()) == ssize_t(line.size());
    }

    bool waitFor(const std::string& event) {
        return lineWith(R"("event":")" + event + R"(")").has_value();
    }

    // The next line from mpv that holds `text`; the lines before it are passed over.
    std::optional<std::string> lineWith(const std::string& text) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        for (;;) {
            for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                if (line.find(text) != std::string::npos) return line;
            }
            if (Clock::now() > deadline || !readMore()) return std::nullopt;
        }
    }

    bool readMore() {
        timeval wait{0, 100'000};
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buffer[4096];
        const ssize_t n = ::read(socket_, buffer, sizeof buffer);
        if (n > 0) pending_.append(buffer, std::size_t(n));
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }

    pid_t pid_ = -1;
    int socket_ = -1;
    bool ready_ = false;
    std::string pending_;  // read from mpv, not yet split into lines
};

}  // namespace tessaroy::bench
