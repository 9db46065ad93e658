/*
 * Has a detached shell script delete the installer's file once the installer process has ended,
 * since the script outlives it. The script text is built from a program path and a process
 * identity, written beside the program, and then run by /bin/sh. The file must be completely
 * written before the start, because the shell opens it by its path. A failed write comes back as
 * an error with a non-zero code, a failed start as -1.
 */
#include "installer/selfremoval.h"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

extern char** environ;

namespace tessaroy {

namespace {

// Field 22 of /proc/<pid>/stat, counted from 1; the command name in field 2 may hold
// blanks and parentheses, so fields are counted from the last ")".
constexpr int kStartTimeAfterName = 20;

// The script polls rather than spins, so it costs nothing while the installer shuts down.
constexpr std::string_view kPollSeconds = "0.2";

// Closes a descriptor on every way out of the write.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same number twice, and by then the number may belong to another file.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    // Closes now, so that an error of the close itself can be reported.
    int close() {
        const int result = ::close(fd_);
        // Linux gives the descriptor up even when close reports an error, so the destructor must
        // not close it again.
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

// One write may take only part of the text: if 100 of 300 bytes are accepted, the loop goes on
// with the remaining 200. An empty text succeeds without a write.
FileError writeAll(int fd, std::string_view text, const std::string& path) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        // A signal arrived before anything was written, so the same remainder is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fileError(errno, path);
        // Without this case a write that makes no progress would repeat forever.
        if (n == 0) return {kDiskFull, fileErrorMessage(kDiskFull)};
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Pairs init with destroy, so that both returns of spawnShell release the attributes.
class SpawnAttributes {
  public:
    SpawnAttributes() { posix_spawnattr_init(&attr_); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attr_; }

  private:
    posix_spawnattr_t attr_;
};

class SpawnFileActions {
  public:
    SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

// A new session leaves the installer's terminal and process group behind, and signal
// handling starts afresh, so nothing the installer set up reaches the script.
void detach(posix_spawnattr_t* attr, bool idle) {
    short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none;
    sigemptyset(&none);
    // A blocked signal stays blocked across exec, so the mask is emptied explicitly.
    posix_spawnattr_setsigmask(attr, &none);
    sigset_t all;
    sigfillset(&all);
    // Ignored signals also stay ignored across exec; this puts them back to their default action.
    posix_spawnattr_setsigdefault(attr, &all);
    if (idle) {
        flags |= POSIX_SPAWN_SETSCHEDULER;
        posix_spawnattr_setschedpolicy(attr, SCHED_IDLE);
        // SCHED_IDLE accepts only priority 0, which the empty braces give.
        const sched_param param{};
        posix_spawnattr_setschedparam(attr, &param);
    }
    // posix_spawn uses a stored mask, signal set or policy only when its flag is set here.
    posix_spawnattr_setflags(attr, flags);
}

// The actions run in the order they are added: output must be on /dev/null before the error stream
// is made a copy of it. The last one closes descriptors from 3 upwards, which the waiting script
// would otherwise hold open.
void nullStdio(posix_spawn_file_actions_t* actions) {
    posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
}

pid_t spawnShell(const std::string& scriptPath, bool idle) {
    SpawnAttributes attr;
    detach(attr.get(), idle);
    SpawnFileActions actions;
    nullStdio(actions.get());
    std::string shell = "/bin/sh";
    std::string script = scriptPath;
    char* argv[] = {shell.data(), script.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn returns its error number directly, and pid is not to be relied on after a
    // failure.
    if (posix_spawn(&pid, shell.c_str(), actions.get(), attr.get(), argv, environ) != 0) return -1;
    return pid;
}

}  // namespace

std::string ShortPath(const std::string& path) {
    return path;
}

// An empty start time in the result means that the process was not found or its line could not be
// parsed.
ProcessIdentity processIdentity(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return {pid, {}};
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string field;
    // The first word read is field 3, the state, so the twentieth is field 22. Each pass
    // overwrites the last, leaving the start time.
    for (int i = 0; i < kStartTimeAfterName; ++i) {
        if (!(fields >> field)) return {pid, {}};
    }
    return {pid, field};
}

ProcessIdentity currentProcess() {
    return processIdentity(::getpid());
}

std::string runningProgramPath() {
    std::vector<char> buffer(PATH_MAX);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink neither ends the text with a null nor reports a cut, so a completely filled buffer
    // counts as too long and gives an empty path.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// "/opt/a/install.exe" gives the script's name after "/opt/a/"; a path without a slash gives the
// bare name, relative to the current folder.
std::string selfRemovalScriptPath(const std::string& programPath) {
    const auto slash = programPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : programPath.substr(0, slash + 1);
    return folder + std::string(kSelfRemovalScriptName);
}

// Within single quotes the shell takes each character literally except the quote itself, which has
// to close the string, appear escaped and reopen it: a'b becomes 'a'\''b'.
std::string shellQuote(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string selfRemovalScript(const std::string& program, const ProcessIdentity& installer) {
    std::string s;
    s += "#!/bin/sh\n";
    s += "# Deletes the Tessaroy installer once its process has ended, then this script.\n";
    s += "PATH=/usr/bin:/bin\n";
    s += "pid=" + std::to_string(installer.pid) + "\n";
    s += "started=" + shellQuote(installer.startTime) + "\n";
    // A process id can be reused once the installer has ended: the start time tells
    // the installer from its successor, and a zombie has ended too.
    s += "running() {\n";
    // The braces let the redirection also hide the shell's own message when the stat file is gone,
    // which means that the process has ended.
    s += "    { read -r stat <\"/proc/$pid/stat\"; } 2>/dev/null || return 1\n";
    // Cuts through the last ") " and splits the rest into words, so $1 is the state and ${20} the
    // start time, the same count as in processIdentity.
    s += "    set -- ${stat##*') '}\n";
    s += "    [ \"$1\" != Z ] && [ \"${20}\" = \"$started\" ]\n";
    s += "}\n";
    s += "while running; do\n";
    s += "    sleep " + std::string(kPollSeconds) + "\n";
    s += "done\n";
    // An empty path leaves this line out, and the script then removes only itself. The "--" keeps
    // a name starting with "-" from being read as an option.
    if (!program.empty()) s += "rm -f -- " + shellQuote(program) + "\n";
    s += "rm -f -- \"$0\"\n";
    s += "exit 0\n";
    return s;
}

FileError writeSelfRemovalScript(const std::string& scriptPath, std::string_view text) {
    // A leftover script has to go first, since O_EXCL below refuses an existing name; that there
    // is none is no error.
    if (::unlink(scriptPath.c_str()) != 0 && errno != ENOENT) return fileError(errno, scriptPath);
    FileDescriptor fd(
        ::open(scriptPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (fd.get() < 0) return fileError(errno, scriptPath);
    if (FileError e = writeAll(fd.get(), text, scriptPath); e.code != 0) return e;
    // Some file systems report a failed write only at close, so success is not claimed before
    // this.
    if (fd.close() != 0) return fileError(errno, scriptPath);
    return {};
}

pid_t startSelfRemovalScript(const std::string& scriptPath) {
    // A refused policy makes the spawn itself fail, so the second attempt never leaves two scripts
    // running.
    const pid_t pid = spawnShell(scriptPath, true);
    if (pid > 0) return pid;
    // Some sandboxes refuse a change of scheduling policy; the script still has to run.
    return spawnShell(scriptPath, false);
}

}  // namespace tessaroy
