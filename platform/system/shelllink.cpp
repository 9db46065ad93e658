#include "platform/system/shelllink.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/core/posixfile.h"

extern char** environ;

namespace tessaroy {

namespace {

// The escapes of a Desktop Entry string value.
std::string escapeValue(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A leading blank would be dropped by readers of the entry.
std::string escapeLeadingBlank(std::string value) {
    if (!value.empty() && value.front() == ' ') value.replace(0, 1, "\\s");
    return value;
}

// The escapes of escapeValue and escapeLeadingBlank undone.
std::string unescapeValue(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char code = text[++i];
        out += code == 'n'   ? '\n'
               : code == 't' ? '\t'
               : code == 'r' ? '\r'
               : code == 's' ? ' '
                             : code;
    }
    return out;
}

// More than any entry of ours holds.
constexpr std::size_t kEntryLimit = 64 * 1024;

std::string baseName(const std::string& file) {
    const auto slash = file.rfind('/');
    std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    constexpr std::string_view kSuffix = ".lnk";
    if (name.size() > kSuffix.size() && name.ends_with(kSuffix))
        name.resize(name.size() - kSuffix.size());
    return name;
}

// Starts a program whose path GLib cannot take as the first word of Exec.
constexpr const char* kEnv = "/usr/bin/env";

// Debian's gio; a program found through PATH could be anyone's when root runs this.
constexpr const char* kGio = "/usr/bin/gio";
constexpr auto kGioPatience = std::chrono::seconds(3);

// An environment for execve, owned here so the child needs no allocation.
class Environment {
  public:
    explicit Environment(std::vector<std::string> entries) : entries_(std::move(entries)) {
        for (auto& entry : entries_) pointers_.push_back(entry.data());
        pointers_.push_back(nullptr);
    }
    char** pointers() { return pointers_.data(); }

  private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

// Whatever of root's environment a user could have set (after su, or doas with keepenv) must
// not steer a program that root starts: GIO_EXTRA_MODULES, LD_*, XDG_* and PATH would each let
// it run the user's code as root. Root's helper gets a fixed PATH and the runtime folder, and
// with it the session bus, of the user it acts for. Anyone else's environment is their own.
Environment gioEnvironment(const std::optional<FileOwner>& owner) {
    std::vector<std::string> entries;
    if (::getuid() != 0 && ::geteuid() != 0) {
        for (char** entry = environ; *entry; ++entry) entries.emplace_back(*entry);
        return Environment(std::move(entries));
    }
    const uid_t uid = owner ? owner->uid : 0;
    entries.push_back("PATH=/usr/bin:/bin");
    entries.push_back("XDG_RUNTIME_DIR=/run/user/" + std::to_string(uid));
    return Environment(std::move(entries));
}

// Runs in the child between fork and exec, so only plain system calls. For another user the
// child becomes that user for good before gio runs.
[[noreturn]] void runGio(char* const argv[], char* const envp[],
                         const std::optional<FileOwner>& owner) {
    if (owner && ::getuid() == 0) {
        const gid_t gid = owner->gid;
        if (::seteuid(0) != 0 || ::setgroups(1, &gid) != 0 || ::setresgid(gid, gid, gid) != 0 ||
            ::setresuid(owner->uid, owner->uid, owner->uid) != 0)
            ::_exit(127);
    }
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::close_range(STDERR_FILENO + 1, ~0U, 0);
    ::execve(kGio, argv, envp);
    ::_exit(127);
}

// A desktop without a metadata service must not hold up the installation.
void waitBriefly(pid_t pid) {
    const auto end = std::chrono::steady_clock::now() + kGioPatience;
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

std::string desktopEntryExecArgument(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return escapeValue(quoted);
}

std::string desktopEntryText(const ShellLink& link, std::string_view name, bool targetIsProgram) {
    // GLib looks the first word of Exec up as it stands, before "%%" becomes "%", and refuses
    // an entry whose program it cannot find: a program whose path holds "%" starts through env.
    const bool percent = link.target.find('%') != std::string::npos;
    std::string exec = !targetIsProgram ? desktopEntryExecArgument("xdg-open") + " "
                       : percent        ? desktopEntryExecArgument(kEnv) + " "
                                        : std::string();
    exec += desktopEntryExecArgument(link.target);
    if (link.arguments && !link.arguments->empty())
        exec += " " + desktopEntryExecArgument(*link.arguments);
    if (link.takesFiles) exec += " %F";

    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + escapeLeadingBlank(escapeValue(name)) + "\n";
    text += "Exec=" + exec + "\n";
    text += "Path=" + escapeLeadingBlank(escapeValue(link.workingDirectory)) + "\n";
    if (link.description)
        text += "Comment=" + escapeLeadingBlank(escapeValue(*link.description)) + "\n";
    if (!link.icon.empty()) text += "Icon=" + escapeValue(link.icon) + "\n";
    if (!link.categories.empty()) text += "Categories=" + escapeValue(link.categories) + "\n";
    if (!link.mimeTypes.empty()) text += "MimeType=" + escapeValue(link.mimeTypes) + "\n";
    if (!link.wmClass.empty()) text += "StartupWMClass=" + escapeValue(link.wmClass) + "\n";
    if (link.hidden) text += "NoDisplay=true\n";
    text += "Terminal=false\n";
    if (link.showCommand)
        text += "X-Tessaroy-ShowCommand=" + std::to_string(*link.showCommand) + "\n";
    return text;
}

std::optional<std::string> desktopEntryPath(const std::string& file) {
    std::string text;
    if (readRegularFile(file, text, kEntryLimit, O_NOFOLLOW) != 0) return std::nullopt;
    constexpr std::string_view kKey = "\nPath=";
    const auto at = text.find(kKey);
    if (at == std::string::npos) return std::nullopt;
    const auto start = at + kKey.size();
    const auto end = std::min(text.find('\n', start), text.size());
    return unescapeValue(std::string_view(text).substr(start, end - start));
}

bool isProgramFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::string desktopEntryFile(const std::string& file) {
    constexpr std::string_view kLink = ".lnk";
    if (file.ends_with(kLink)) return file.substr(0, file.size() - kLink.size()) + ".desktop";
    return file + ".desktop";
}

bool saveShellLink(const ShellLink& link, const std::string& file, bool launcher) {
    const std::string name = link.name.empty() ? baseName(file) : link.name;
    const std::string text = desktopEntryText(link, name, isProgramFile(link.target));
    return replaceFile(desktopEntryFile(file), text, launcher ? 0755 : 0644, false) == 0;
}

void trustLauncher(const std::string& file, const std::optional<FileOwner>& owner) {
    if (::access(kGio, X_OK) != 0) return;
    Environment environment = gioEnvironment(owner);
    std::string program = "gio";
    std::string verb = "set";
    std::string location = file;
    std::string attribute = "metadata::trusted";
    std::string value = "true";
    char* argv[] = {program.data(),   verb.data(),  location.data(),
                    attribute.data(), value.data(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) runGio(argv, environment.pointers(), owner);
    if (pid > 0) waitBriefly(pid);
}

}  // namespace tessaroy
