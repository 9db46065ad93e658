#include "installer/core/selfremoval.h"

#include <gtest/gtest.h>
#include <pwd.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "tempdir.h"

namespace tessaroy::installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

// Names that would run something, split into words or expand if a quote were missed.
const char* const kAwkwardNames[] = {
    "plain",
    "with blanks  and\ttab",
    "it's \"quoted\"",
    "$HOME $(touch pwned) `touch pwned` ${IFS}",
    "'; touch pwned; '",
    "back\\slash\\",
    "new\nline",
    "-dash",
    "*?[a]",
};

// The output of sh printing the one word `quoted`.
std::string shellEcho(const std::string& quoted) {
    const std::string command = "printf '%s' " + quoted;
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return "<pipe failed>";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        execv("/bin/sh", const_cast<char* const*>(argv));
        _exit(127);
    }
    close(pipeFds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    close(pipeFds[0]);
    waitpid(pid, nullptr, 0);
    return out;
}

TEST(ShellQuote, ShKeepsEveryNameAsOneWordUnchanged) {
    const TempDir dir;
    const auto previous = fs::current_path();
    fs::current_path(dir.path());
    for (const std::string name : kAwkwardNames) {
        EXPECT_EQ(shellEcho(shellQuote(name)), name) << name;
    }
    fs::current_path(previous);
    EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
}

TEST(SelfRemovalScriptPath, IsBesideTheProgram) {
    const struct {
        std::string program;
        std::string script;
    } cases[] = {
        {"/opt/Tessaroy/install.exe", "/opt/Tessaroy/$$a$$.bat"},
        {"/install", "/$$a$$.bat"},
        {"/a b/it's/install", "/a b/it's/$$a$$.bat"},
    };
    for (const auto& c : cases) EXPECT_EQ(selfRemovalScriptPath(c.program), c.script);
}

TEST(ShortPath, IsThePathItself) {
    for (const std::string name : kAwkwardNames) EXPECT_EQ(ShortPath("/x/" + name), "/x/" + name);
}

// A stand-in for the installer: a copy of sleep whose command name holds ") " as the
// installer's might, run as a child of the test so the test decides when it ends.
class StandIn {
  public:
    explicit StandIn(const TempDir& dir) {
        const std::string copy = dir.file("a) b) c");
        fs::copy_file("/bin/sleep", copy);
        fs::permissions(copy, fs::perms::owner_all);
        pid_ = fork();
        if (pid_ == 0) {
            execl(copy.c_str(), copy.c_str(), "30", static_cast<char*>(nullptr));
            _exit(127);
        }
        // The identity is only meaningful once the child runs the copy.
        const auto limit = std::chrono::steady_clock::now() + 5s;
        while (processName().find("(a) b) c)") == std::string::npos &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(1ms);
        }
    }
    ~StandIn() {
        end();
        reap();
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    pid_t pid() const { return pid_; }
    void end() const {
        if (pid_ > 0) kill(pid_, SIGKILL);
    }
    // Until reaped, an ended child stays a zombie with its id and start time.
    void reap() {
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    std::string processName() const {
        return test::readFile("/proc/" + std::to_string(pid_) + "/stat");
    }
    pid_t pid_ = -1;
};

// Waits for a path to vanish, for at most `limit`.
bool vanishes(const std::string& path, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (fs::exists(fs::symlink_status(path))) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool appears(const std::string& path, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The installer's file and its neighbours, which must survive its removal.
struct Folder {
    TempDir dir;
    std::string program = dir.write("in$tall 'it' $(touch pwned) `x`.exe", "program");
    std::string script = selfRemovalScriptPath(program);
    std::vector<std::string> neighbours = {
        dir.write("in$tall", "n"),     dir.write("it", "n"),
        dir.write("x", "n"),           dir.write("in", "n"),
        dir.write("install.exe", "n"), dir.write("sub/in$tall 'it'", "n"),
    };

    void writeScript(const std::string& target, const ProcessIdentity& installer) {
        ASSERT_EQ(
            writeSelfRemovalScript(script, selfRemovalScript(target, script, installer), written)
                .code,
            0);
    }
    PosixFile written;
    void expectNeighboursKept() const {
        for (const auto& n : neighbours) EXPECT_TRUE(fs::exists(n)) << n;
        EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
        EXPECT_FALSE(fs::exists("pwned"));
    }
};

TEST(SelfRemovalScript, DeletesTheInstallerOnlyAfterItEndedThenItself) {
    Folder f;
    StandIn installer(f.dir);
    f.writeScript(ShortPath(f.program), processIdentity(installer.pid()));
    const pid_t script = startSelfRemovalScript(f.written);
    ASSERT_GT(script, 0);

    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(fs::exists(f.program)) << "deleted while the installer still ran";
    EXPECT_TRUE(fs::exists(f.script));

    installer.end();
    installer.reap();
    EXPECT_TRUE(vanishes(f.script));
    waitpid(script, nullptr, 0);
    EXPECT_FALSE(fs::exists(f.program));
    f.expectNeighboursKept();
}

TEST(SelfRemovalScript, TakesAnUnreapedInstallerAsEnded) {
    Folder f;
    StandIn installer(f.dir);
    f.writeScript(f.program, processIdentity(installer.pid()));
    installer.end();
    const pid_t script = startSelfRemovalScript(f.written);
    ASSERT_GT(script, 0);
    EXPECT_TRUE(vanishes(f.script));
    waitpid(script, nullptr, 0);
    EXPECT_FALSE(fs::exists(f.program));
    f.expectNeighboursKept();
}

// Once the installer has ended, another process may get its id: the script must not wait
// for that one. Here the id is alive (the test itself) but its start time differs.
TEST(SelfRemovalScript, DoesNotWaitForAProcessThatReusedTheId) {
    Folder f;
    f.writeScript(f.program, {getpid(), "1"});
    const pid_t script = startSelfRemovalScript(f.written);
    ASSERT_GT(script, 0);
    EXPECT_TRUE(vanishes(f.script));
    waitpid(script, nullptr, 0);
    EXPECT_FALSE(fs::exists(f.program));
}

TEST(SelfRemovalScript, WithoutAShortPathDeletesNothingButItself) {
    Folder f;
    f.writeScript("", {getpid(), "1"});
    const pid_t script = startSelfRemovalScript(f.written);
    ASSERT_GT(script, 0);
    EXPECT_TRUE(vanishes(f.script));
    waitpid(script, nullptr, 0);
    EXPECT_TRUE(fs::exists(f.program));
    f.expectNeighboursKept();
}

TEST(ProcessIdentity, TellsProcessesApartAndNamesNoneForAMissingOne) {
    const ProcessIdentity self = currentProcess();
    EXPECT_EQ(self.pid, getpid());
    ASSERT_FALSE(self.startTime.empty());
    EXPECT_EQ(self.startTime.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(processIdentity(getpid()).startTime, self.startTime);

    const TempDir dir;
    std::this_thread::sleep_for(20ms);  // past one clock tick, so start times differ
    StandIn child(dir);
    const pid_t childPid = child.pid();
    const ProcessIdentity other = processIdentity(childPid);
    EXPECT_FALSE(other.startTime.empty());
    EXPECT_NE(other.startTime, self.startTime);

    child.end();
    child.reap();
    EXPECT_TRUE(processIdentity(childPid).startTime.empty());
}

TEST(WriteSelfRemovalScript, ReplacesAnOldFileAndFollowsNoLink) {
    const TempDir dir;
    const std::string script = dir.file("$$a$$.bat");
    const std::string victim = dir.write("victim", "keep me");

    PosixFile written;
    dir.write("$$a$$.bat", "an old script that is much longer than the new one");
    ASSERT_EQ(writeSelfRemovalScript(script, "new", written).code, 0);
    EXPECT_EQ(test::readFile(script), "new");

    fs::remove(script);
    fs::create_symlink(victim, script);
    ASSERT_EQ(writeSelfRemovalScript(script, "new", written).code, 0);
    EXPECT_FALSE(fs::is_symlink(script));
    EXPECT_EQ(test::readFile(script), "new");
    EXPECT_EQ(test::readFile(victim), "keep me");
}

TEST(WriteSelfRemovalScript, ReportsTheRunTimesErrors) {
    const TempDir dir;
    dir.write("busy/$$a$$.bat/inside", "x");
    const struct {
        std::string path;
        int code;
        const char* message;
    } cases[] = {
        {dir.file("missing/$$a$$.bat"), kInvalidFilename, "Invalid filename"},
        {dir.file("busy/$$a$$.bat"), kAccessDenied, "File access denied"},
    };
    for (const auto& c : cases) {
        PosixFile written;
        const FileError e = writeSelfRemovalScript(c.path, "x", written);
        EXPECT_FALSE(written.isOpen()) << c.path;
        EXPECT_EQ(e.code, c.code) << c.path;
        EXPECT_EQ(e.message, c.message) << c.path;
    }
}

// A user who may write the installer's folder swaps a script of their own in under the name
// between writing and running: the shell still runs what was written.
TEST(StartSelfRemovalScript, RunsWhatWasWrittenEvenWhenItsNameIsSwapped) {
    const TempDir dir;
    const std::string script = dir.file("$$a$$.bat");
    const std::string ours = dir.file("ours");
    const std::string theirs = dir.file("theirs");
    PosixFile written;
    ASSERT_EQ(writeSelfRemovalScript(script, ": >" + shellQuote(ours) + "\n", written).code, 0);
    const std::string swapped = dir.write("swapped", ": >" + shellQuote(theirs) + "\n");
    fs::rename(swapped, script);

    const pid_t pid = startSelfRemovalScript(written);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(fs::exists(ours));
    EXPECT_FALSE(fs::exists(theirs));
}

// Root uninstalling with an installer that lies in a folder another user can change: the
// script acts with that user's rights, so a folder swapped for a link cannot make root delete
// or write elsewhere. A root-owned folder that no one else can change keeps root's rights.
TEST(SelfRemovalUser, IsTheOwnerOfAFolderThatOthersCanChange) {
    if (geteuid() != 0) GTEST_SKIP() << "only root acts for others";
    const TempDir dir;
    EXPECT_EQ(selfRemovalUser(dir.write("mine/install", "x")), std::nullopt);

    // The folder's group is not the owner's: root's own group must not come with it. The owner's
    // primary group does, or nobody's for a user the password database does not know.
    const passwd* known = getpwuid(1);
    ASSERT_NE(known, nullptr);
    const struct {
        uid_t owner;
        gid_t expectedGroup;
    } owners[] = {{known->pw_uid, known->pw_gid}, {4242, 65534}};
    const std::string theirs = dir.write("theirs/install", "x");
    for (const auto& [owner, expectedGroup] : owners) {
        ASSERT_EQ(chown(dir.file("theirs").c_str(), owner, 0), 0);
        const auto user = selfRemovalUser(theirs);
        ASSERT_TRUE(user);
        EXPECT_EQ(user->uid, owner);
        EXPECT_EQ(user->gid, expectedGroup);
    }

    // A root-owned folder that anyone may write: the program file's owner, else nobody.
    const std::string open = dir.write("open/install", "x");
    fs::permissions(dir.file("open"), fs::perms::all);
    const auto nobody = selfRemovalUser(open);
    ASSERT_TRUE(nobody);
    EXPECT_EQ(nobody->uid, 65534u);
    ASSERT_EQ(chown(open.c_str(), 4244, 4244), 0);
    EXPECT_EQ(selfRemovalUser(open)->uid, 4244u);
}

// The user's rights and group, and no supplementary groups: not even root's of the installer.
TEST(StartSelfRemovalScript, RunsWithTheRightsItIsGiven) {
    if (geteuid() != 0) GTEST_SKIP() << "only root acts for others";
    const TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    const FileOwner user{4242, 4243};
    const std::string who = dir.file("who");
    PosixFile written;
    {
        const ActAsUser asUser(user);
        ASSERT_TRUE(asUser.ok());
        ASSERT_EQ(writeSelfRemovalScript(
                      dir.file("$$a$$.bat"),
                      "id -u >" + shellQuote(who) + "\nid -g >>" + shellQuote(who) +
                          "\nsed -n 's/^Groups:[[:space:]]*/groups /p' /proc/$$/status >>" +
                          shellQuote(who) + "\n",
                      written)
                      .code,
                  0);
    }
    const pid_t pid = startSelfRemovalScript(written, user);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    EXPECT_EQ(test::readFile(who), "4242\n4243\ngroups \n");
}

// The script is a process of its own: a session leader at idle priority that holds only
// /dev/null on its standard descriptors, whatever the installer had open.
TEST(StartSelfRemovalScript, RunsDetachedAtIdlePriorityWithNoInheritedDescriptors) {
    const TempDir dir;
    const std::string ready = dir.file("ready");
    const std::string stop = dir.file("stop");
    const std::string script = dir.file("$$a$$.bat");
    const std::string text = ": >" + shellQuote(ready) + "\nwhile [ ! -e " + shellQuote(stop) +
                             " ]; do sleep 0.02; done\n";
    PosixFile written;
    ASSERT_EQ(writeSelfRemovalScript(script, text, written).code, 0);
    const int leaked = open(dir.write("open", "x").c_str(), O_RDONLY);  // no O_CLOEXEC
    ASSERT_GE(leaked, 0);
    const pid_t pid = startSelfRemovalScript(written);
    close(leaked);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(appears(ready));

    EXPECT_EQ(getsid(pid), pid);
    EXPECT_EQ(sched_getscheduler(pid), SCHED_IDLE);
    EXPECT_EQ(getpriority(PRIO_PROCESS, pid), 19);
    std::map<int, std::string> descriptors;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        descriptors[std::stoi(entry.path().filename().string())] =
            fs::read_symlink(entry.path()).string();
    }
    for (const int fd : {0, 1, 2}) EXPECT_EQ(descriptors[fd], "/dev/null") << fd;
    // Beyond those the shell holds at most the script it reads.
    for (const auto& [fd, target] : descriptors) {
        if (fd > 2) {
            EXPECT_EQ(target, script) << fd;
        }
    }

    dir.write("stop", "");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace tessaroy::installer
