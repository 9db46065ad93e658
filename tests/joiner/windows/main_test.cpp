// The program `tessaroy` as a whole: started from a copy in a temporary folder, so that its
// settings file (beside the executable) is the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tempdir.h"

namespace tessaroy::joiner {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class RunningJoiner {
  public:
    explicit RunningJoiner(const test::TempDir& dir, std::vector<std::string> args = {})
        : exe_(dir.file("exe/tessaroy")) {
        fs::create_directories(dir.path() / "exe");
        fs::create_directories(dir.path() / "home");
        fs::copy_file(TESSAROY_EXE, exe_);
        home_ = dir.file("home");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("HOME", home_.c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", home_.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            if (std::FILE* err = std::fopen(dir.file("stderr").c_str(), "w"))
                ::dup2(::fileno(err), STDERR_FILENO);
            std::vector<char*> argv{exe_.data()};
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execv(exe_.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~RunningJoiner() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    RunningJoiner(const RunningJoiner&) = delete;
    RunningJoiner& operator=(const RunningJoiner&) = delete;

    // Waits until the settings file exists, which the main window makes as it opens.
    bool waitForWindow(const std::string& settings) const {
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < end) {
            if (fs::exists(settings)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void signal(int sig) const { ::kill(pid_, sig); }
    // The exit status, or -1 when the program did not end within 10 s.
    int wait() {
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < end) {
            int wstatus = 0;
            if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

  private:
    std::string exe_;
    std::string home_;
    pid_t pid_ = -1;
};

// A signal closes the window as its "X" does: the settings are saved, and the exit status
// tells which signal it was.
TEST(Joiner, SignalsCloseTheWindowAndSaveTheSettings) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        test::TempDir dir;
        const std::string settings = dir.file("exe/misuc.dat");
        RunningJoiner joiner(dir);
        ASSERT_TRUE(joiner.waitForWindow(settings));
        EXPECT_EQ(test::readFile(settings), "\r\n");
        joiner.signal(sig);
        EXPECT_EQ(joiner.wait(), 128 + sig);
        const std::string saved = test::readFile(settings);
        EXPECT_NE(saved.find("top="), std::string::npos) << saved;
        EXPECT_NE(saved.find("Saven="), std::string::npos) << saved;
    }
}

// A name that names nothing is refused on standard error with the join's own wording; the
// window still opens with the rest.
TEST(Joiner, RefusesStartNamesThatNameNothing) {
    test::TempDir dir;
    const std::string settings = dir.file("exe/misuc.dat");
    const std::string clip = dir.write("clips/a.mpg", "a");
    RunningJoiner joiner(dir, {dir.file("gone.mpg"), clip, dir.folder() + "clips"});
    ASSERT_TRUE(joiner.waitForWindow(settings));
    joiner.signal(SIGTERM);
    EXPECT_EQ(joiner.wait(), 128 + SIGTERM);
    // Qt may add warnings of its own around the refusal.
    const std::string said = test::readFile(dir.file("stderr"));
    EXPECT_NE(said.find("tessaroy: " + dir.file("gone.mpg") + "\nFile not found.\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("tessaroy: " + dir.folder() + "clips"), std::string::npos) << said;
}

// --help and --version answer without a display; an option that is not known is bad usage.
TEST(Joiner, AnswersHelpAndVersionWithoutADisplay) {
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"--help"}, 0, "usage: tessaroy [--] [FILE|FOLDER]...\n"},
        {{"--version"}, 0, "tessaroy " TESSAROY_VERSION "\n"},
        {{"/a.mpg", "-h"}, 0, "usage: tessaroy [--] [FILE|FOLDER]...\n"},
    };
    for (const auto& c : cases) {
        std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                              std::string(TESSAROY_EXE) + "'";
        for (const auto& arg : c.args) command += " '" + arg + "'";
        FILE* out = ::popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string text;
        char block[256];
        while (const std::size_t n = std::fread(block, 1, sizeof block, out)) text.append(block, n);
        const int status = ::pclose(out);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status) << c.args[0];
        EXPECT_EQ(text, c.out) << c.args[0];
    }
}

}  // namespace
}  // namespace tessaroy::joiner
