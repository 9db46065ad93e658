#include "installer/core/selfremoval.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include "installer/core/shortcuts.h"
#include "platform/core/securefolder.h"

namespace tessaroy::installer {

namespace {

// Field 22 of /proc/<pid>/stat, counted from 1; the command name in field 2 may hold
// blanks and parentheses, so fields are counted from the last ")".
constexpr int kStartTimeAfterName = 20;

// The script polls rather than spins, so it costs nothing while the installer shuts down.
constexpr std::string_view kPollSeconds = "0.2";

// The descriptor the shell reads its script from, and the name it opens it by.
constexpr int kScriptDescriptor = 3;
constexpr const char* kScriptByDescriptor = "/dev/fd/3";

FileError writeAll(PosixFile& file, std::string_view text, const std::string& path) {
    const int err = file.writeAll(text.data(), text.size());
    if (err == ENOSPC) return {kDiskFull, fileErrorMessage(kDiskFull)};
    return err ? fileError(err, path) : FileError{};
}

// The user of last resort, who owns nothing.
constexpr FileOwner kNobody{65534, 65534};

// A file's group may be one the owner is not even in (root's, say): the owner's rights are
// their own primary group's, or nobody's where the password database does not know them.
FileOwner withPrimaryGroup(uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    return {uid, entry ? entry->pw_gid : kNobody.gid};
}

// Runs in the child between fork and exec, so only plain system calls: a new session
// leaves the installer's terminal and process group behind, the scheduler runs the script
// only when nothing else wants the processor, and signal handling starts afresh.
[[noreturn]] void becomeScript(int script, char* const argv[],
                               const std::optional<FileOwner>& runAs) {
    if (runAs) {
        const gid_t gid = runAs->gid;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
            ::setresuid(runAs->uid, runAs->uid, runAs->uid) != 0)
            ::_exit(127);
    }
    ::setsid();
    const sched_param idle{};
    ::sched_setscheduler(0, SCHED_IDLE, &idle);
    ::setpriority(PRIO_PROCESS, 0, 19);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &byDefault, nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    // dup2 clears close-on-exec on its copy; a descriptor that is 3 already needs it cleared.
    const int handed = script == kScriptDescriptor ? ::fcntl(script, F_SETFD, 0)
                                                   : ::dup2(script, kScriptDescriptor);
    if (handed < 0) ::_exit(127);
    ::close_range(kScriptDescriptor + 1, ~0U, 0);
    // Nothing of the caller's environment reaches the shell: as root it may be a user's.
    static char path[] = "PATH=/usr/bin:/bin";
    char* const clean[] = {path, nullptr};
    ::execve(argv[0], argv, clean);
    ::_exit(127);
}

}  // namespace

std::string ShortPath(const std::string& path) {
    return path;
}

ProcessIdentity processIdentity(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return {pid, {}};
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string field;
    for (int i = 0; i < kStartTimeAfterName; ++i) {
        if (!(fields >> field)) return {pid, {}};
    }
    return {pid, field};
}

ProcessIdentity currentProcess() {
    return processIdentity(::getpid());
}

std::string selfRemovalScriptPath(const std::string& programPath) {
    return folderPart(programPath) + std::string(kSelfRemovalScriptName);
}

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

std::string selfRemovalScript(const std::string& program, const std::string& script,
                              const ProcessIdentity& installer) {
    std::string s;
    s += "#!/bin/sh\n";
    s += "# Deletes the Tessaroy installer once its process has ended, then this script.\n";
    s += "PATH=/usr/bin:/bin\n";
    s += "pid=" + std::to_string(installer.pid) + "\n";
    s += "started=" + shellQuote(installer.startTime) + "\n";
    // A process id can be reused once the installer has ended: the start time tells
    // the installer from its successor, and a zombie has ended too.
    s += "running() {\n";
    s += "    { read -r stat <\"/proc/$pid/stat\"; } 2>/dev/null || return 1\n";
    s += "    set -- ${stat##*') '}\n";
    s += "    [ \"$1\" != Z ] && [ \"${20}\" = \"$started\" ]\n";
    s += "}\n";
    s += "while running; do\n";
    s += "    sleep " + std::string(kPollSeconds) + "\n";
    s += "done\n";
    if (!program.empty()) s += "rm -f -- " + shellQuote(program) + "\n";
    s += "rm -f -- " + shellQuote(script) + "\n";
    s += "exit 0\n";
    return s;
}

FileError writeSelfRemovalScript(const std::string& scriptPath, std::string_view text,
                                 PosixFile& script) {
    if (::unlink(scriptPath.c_str()) != 0 && errno != ENOENT) return fileError(errno, scriptPath);
    PosixFile file;
    if (const int err = file.open(scriptPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0700))
        return fileError(err, scriptPath);
    if (FileError e = writeAll(file, text, scriptPath); e.code != 0) return e;
    script = std::move(file);
    return {};
}

std::optional<FileOwner> selfRemovalUser(const std::string& programPath) {
    const std::string folder = folderPart(programPath);
    if (::geteuid() != 0 || levelOthersCanChange(folder).empty()) return std::nullopt;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && st.st_uid != 0) return withPrimaryGroup(st.st_uid);
    if (::stat(programPath.c_str(), &st) == 0 && st.st_uid != 0) return withPrimaryGroup(st.st_uid);
    return kNobody;
}

pid_t startSelfRemovalScript(const PosixFile& script, const std::optional<FileOwner>& runAs) {
    std::string shell = "/bin/sh";
    std::string byDescriptor = kScriptByDescriptor;
    char* argv[] = {shell.data(), byDescriptor.data(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) becomeScript(script.fd(), argv, runAs);
    return pid;
}

}  // namespace tessaroy::installer
