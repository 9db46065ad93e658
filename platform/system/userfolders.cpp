#include "platform/system/userfolders.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <sstream>

#include "platform/core/posixfile.h"

namespace tessaroy {

namespace {

// A user-dirs.dirs holds a dozen lines.
constexpr std::size_t kMaxUserDirsBytes = 64 << 10;

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::optional<uid_t> parseUid(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    unsigned long value = 0;
    const char* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return static_cast<uid_t>(value);
}

// The user that sudo or pkexec ran the program for, when it runs as root for someone else.
std::optional<uid_t> invokingUser(const UserLookup& lookup) {
    if (lookup.euid != 0) return std::nullopt;
    for (const char* name : {"SUDO_UID", "PKEXEC_UID"}) {
        const auto uid = parseUid(lookup.env(name));
        if (uid && *uid != 0) return uid;
    }
    return std::nullopt;
}

// XDG base folders must be absolute; anything else is ignored.
std::string xdgFolder(const UserLookup& lookup, const char* name, const std::string& fallback) {
    const auto value = lookup.env(name);
    if (value && !value->empty() && value->front() == '/') return withoutTrailingSlash(*value);
    return fallback;
}

// The quoted value of a user-dirs.dirs line, with its backslash escapes undone.
std::optional<std::string> quotedValue(std::string_view text) {
    if (text.size() < 2 || text.front() != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '"') return out;
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return std::nullopt;
}

// A file of the user's own, read with the user's rights: as root, neither a file the user
// could not read nor a link the user planted to one is read. A named pipe or a device there
// is never waited on.
std::optional<std::string> readUsersFile(const std::string& path,
                                         const std::optional<FileOwner>& owner) {
    const ActAsUser asUser(owner);
    std::string text;
    if (!asUser.ok() || readRegularFile(path, text, kMaxUserDirsBytes) != 0) return std::nullopt;
    return text;
}

// XDG_DESKTOP_DIR from the user's user-dirs.dirs: "$HOME/..." or an absolute path.
std::optional<std::string> desktopFromUserDirs(const std::string& configHome,
                                               const std::string& home,
                                               const std::optional<FileOwner>& owner) {
    std::istringstream in(readUsersFile(configHome + "/user-dirs.dirs", owner).value_or(""));
    constexpr std::string_view kKey = "XDG_DESKTOP_DIR=";
    std::string line;
    std::optional<std::string> found;
    while (std::getline(in, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, kKey.size(), kKey) != 0) continue;
        const auto value = quotedValue(std::string_view(line).substr(start + kKey.size()));
        if (!value) continue;
        if (*value == "$HOME" || value->starts_with("$HOME/"))
            found = home + value->substr(5);
        else if (value->starts_with("/"))
            found = *value;
    }
    if (found) return withoutTrailingSlash(*found);
    return std::nullopt;
}

void fillDerivedFolders(UserFolders& folders) {
    folders.desktop = desktopFromUserDirs(folders.configHome, folders.home, folders.owner)
                          .value_or(folders.home + "/Desktop");
    folders.startMenu = folders.dataHome + "/applications";
    folders.programs = folders.startMenu;
}

}  // namespace

UserLookup systemUserLookup() {
    UserLookup lookup;
    lookup.env = [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
    lookup.passwd = [](uid_t uid) -> std::optional<PasswdEntry> {
        const passwd* entry = getpwuid(uid);
        if (!entry || !entry->pw_dir) return std::nullopt;
        return PasswdEntry{entry->pw_dir, entry->pw_gid};
    };
    lookup.euid = geteuid();
    return lookup;
}

UserFolders resolveUserFolders(const UserLookup& lookup) {
    UserFolders folders;
    const auto invoker = invokingUser(lookup);
    const auto entry = invoker ? lookup.passwd(*invoker) : std::nullopt;
    if (invoker && entry) {
        // The elevated environment is not the user's own, so only the defaults of their home serve.
        folders.home = withoutTrailingSlash(entry->home);
        folders.owner = FileOwner{*invoker, entry->gid};
    } else if (lookup.euid == 0) {
        // Root's environment may still be a user's (su, doas with keepenv): only the password
        // database says where root's own folders are.
        const auto own = lookup.passwd(0);
        folders.home = withoutTrailingSlash(own ? own->home : std::string("/root"));
    } else {
        const auto home = lookup.env("HOME");
        const auto own = lookup.passwd(lookup.euid);
        folders.home = withoutTrailingSlash(home && !home->empty() ? *home
                                            : own                  ? own->home
                                                                   : std::string("/"));
        folders.configHome = xdgFolder(lookup, "XDG_CONFIG_HOME", folders.home + "/.config");
        folders.dataHome = xdgFolder(lookup, "XDG_DATA_HOME", folders.home + "/.local/share");
    }
    if (folders.configHome.empty()) folders.configHome = folders.home + "/.config";
    if (folders.dataHome.empty()) folders.dataHome = folders.home + "/.local/share";
    fillDerivedFolders(folders);
    return folders;
}

UserFolders currentUserFolders() {
    return resolveUserFolders(systemUserLookup());
}

bool makeFolders(const std::string& path, const std::optional<FileOwner>& owner) {
    if (path.empty()) return false;
    std::size_t at = 0;
    while (at != std::string::npos) {
        at = path.find('/', at + 1);
        const std::string level = path.substr(0, at);
        if (level.empty() || level.back() == '/') continue;
        if (mkdir(level.c_str(), 0755) == 0) {
            if (owner && chown(level.c_str(), owner->uid, owner->gid) != 0) return false;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

ActAsUser::ActAsUser(const std::optional<FileOwner>& owner) {
    if (!owner || geteuid() != 0) {
        ok_ = true;
        return;
    }
    const int count = getgroups(0, nullptr);
    if (count < 0) return;
    groups_.resize(static_cast<std::size_t>(count));
    if (getgroups(count, groups_.data()) < 0) return;
    egid_ = getegid();
    const gid_t gid = owner->gid;
    if (setgroups(1, &gid) != 0) return;
    if (setegid(gid) != 0 || seteuid(owner->uid) != 0) {
        restoreRoot();
        return;
    }
    switched_ = true;
    ok_ = true;
}

ActAsUser::~ActAsUser() {
    if (switched_) restoreRoot();
}

// Back to root first: only root may set the ids and groups that follow. A process that could
// not get its own rights back must not go on as someone it does not know it is.
void ActAsUser::restoreRoot() const {
    if (seteuid(0) != 0 || setegid(egid_) != 0 || setgroups(groups_.size(), groups_.data()) != 0)
        std::abort();
}

}  // namespace tessaroy
