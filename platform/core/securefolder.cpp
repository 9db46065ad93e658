#include "platform/core/securefolder.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace tessaroy {

namespace {

// As many links as the kernel itself follows in one lookup.
constexpr int kMaxLinks = 40;

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW;

void appendLevels(std::deque<std::string>& levels, const std::string& path) {
    std::deque<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        const auto slash = std::min(path.find('/', at), path.size());
        std::string part = path.substr(at, slash - at);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        at = slash + 1;
    }
    levels.insert(levels.begin(), parts.begin(), parts.end());
}

bool trustedOwner(uid_t uid) {
    return uid == 0 || uid == geteuid();
}

// The access ACL as the kernel keeps it in its extended attribute: a version, then entries
// of a tag, the rights and a user or group id, all little-endian.
constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint16_t kAclUser = 0x02;
constexpr std::uint16_t kAclGroup = 0x08;
constexpr std::uint16_t kAclMask = 0x10;
constexpr std::uint16_t kAclWrite = 0x02;

struct AclEntry {
    std::uint16_t tag;
    std::uint16_t rights;
    std::uint32_t id;
};

std::uint32_t littleEndian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// The entries of the level's access ACL: none where it has only the mode bits. Nothing when
// the ACL cannot be read or understood, which counts as a level others may change.
std::optional<std::vector<AclEntry>> accessAcl(int level) {
    // An O_PATH descriptor takes no fgetxattr; its /proc name reaches the very same level.
    const std::string name = "/proc/self/fd/" + std::to_string(level);
    std::vector<unsigned char> bytes(4 + 8 * 64);
    const ssize_t size = ::getxattr(name.c_str(), kAccessAcl, bytes.data(), bytes.size());
    if (size < 0) {
        if (errno == ENODATA || errno == ENOTSUP) return std::vector<AclEntry>{};
        return std::nullopt;
    }
    if (size < 4 || (size - 4) % 8 != 0 || littleEndian(bytes.data(), 4) != kAclVersion)
        return std::nullopt;
    std::vector<AclEntry> entries;
    for (ssize_t at = 4; at < size; at += 8) {
        const unsigned char* entry = bytes.data() + at;
        entries.push_back({static_cast<std::uint16_t>(littleEndian(entry, 2)),
                           static_cast<std::uint16_t>(littleEndian(entry + 2, 2)),
                           littleEndian(entry + 4, 4)});
    }
    return entries;
}

// A named user or group of the ACL that may write, as far as the mask lets it. The owner, the
// owning group and everyone else are in the mode bits; with an ACL, the group bits are its mask.
bool aclLetsOthersWrite(int level) {
    const auto entries = accessAcl(level);
    if (!entries) return true;
    std::uint16_t mask = kAclWrite;
    for (const AclEntry& entry : *entries)
        if (entry.tag == kAclMask) mask = entry.rights;
    for (const AclEntry& entry : *entries) {
        if ((entry.rights & mask & kAclWrite) == 0) continue;
        if (entry.tag == kAclUser && !trustedOwner(entry.id)) return true;
        // Root's own group counts as root: only root can put a user in it.
        if (entry.tag == kAclGroup && entry.id != 0) return true;
    }
    return false;
}

// Root's own group counts as root: only root can put a user in it.
bool othersCanChange(int level, const struct stat& st, bool last) {
    if (!trustedOwner(st.st_uid)) return true;
    const bool othersWrite = (st.st_mode & S_IWOTH) != 0 ||
                             ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0) ||
                             aclLetsOthersWrite(level);
    if (!othersWrite) return false;
    // A sticky folder keeps others from renaming what is in it, but not from adding names.
    return last || (st.st_mode & S_ISVTX) == 0;
}

std::string joined(const std::string& shown, const std::string& name) {
    return shown == "/" ? "/" + name : shown + "/" + name;
}

std::string parentOf(const std::string& shown) {
    const auto slash = shown.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : shown.substr(0, slash);
}

class Walk {
  public:
    Walk(const std::string& path, const FolderWalk& how, bool ownLinksOnly = false)
        : how_(how), ownLinksOnly_(ownLinksOnly), relative_(!path.starts_with('/')) {
        appendLevels(levels_, path);
    }

    OpenedFolder run() {
        if (!restartAtRoot()) return std::move(result_);
        while (!levels_.empty()) {
            std::string name = std::move(levels_.front());
            levels_.pop_front();
            if (!step(name)) return std::move(result_);
        }
        result_.folder = std::move(current_);
        return std::move(result_);
    }

    // Opens the last level with `flags`, every level before it as a folder.
    int openLeaf(int flags, mode_t mode, PosixFile& file) {
        if (!(relative_ ? enter(::open(".", kFolderFlags | O_CLOEXEC), ".") : restartAtRoot()))
            return result_.error;
        for (;;) {
            if (!enterAllButLast()) return result_.error;
            const std::string name = levels_.empty() ? "." : levels_.front();
            const int fd =
                ::openat(current_.fd(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd >= 0) {
                file = PosixFile::adopt(fd);
                return 0;
            }
            // The caller's own O_NOFOLLOW keeps its meaning: no link at the last level.
            const int err = errno;
            if ((flags & O_NOFOLLOW) || !linkAtLastLevel(name, err)) return err;
            if (inProcessFolder()) return openProcessLink(name, flags, mode, file);
            levels_.pop_front();
            if (!followLink(name)) return result_.error;
        }
    }

  private:
    bool fail(int error, const std::string& changeable = {}) {
        result_.error = error;
        result_.changeable = changeable;
        return false;
    }

    bool restartAtRoot() {
        shown_ = "/";
        return enter(::open("/", kFolderFlags | O_CLOEXEC), "/");
    }

    // Takes `fd` as the current level after checking the level that it really is.
    bool enter(int fd, const std::string& shown) {
        if (fd < 0) return fail(errno);
        PosixFile level = PosixFile::adopt(fd);
        struct stat st {};
        if (::fstat(level.fd(), &st) != 0) return fail(errno);
        if (how_.guarded && othersCanChange(level.fd(), st, levels_.empty()))
            return fail(EPERM, shown);
        current_ = std::move(level);
        shown_ = shown;
        return true;
    }

    bool step(const std::string& name) {
        if (name == "..")
            return enter(::openat(current_.fd(), "..", kFolderFlags | O_CLOEXEC), parentOf(shown_));
        struct stat st {};
        if (::fstatat(current_.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !how_.create) return fail(errno);
            if (::mkdirat(current_.fd(), name.c_str(), 0755) != 0 && errno != EEXIST)
                return fail(errno);
        } else if (S_ISLNK(st.st_mode)) {
            return followLink(name);
        }
        return enter(::openat(current_.fd(), name.c_str(), kFolderFlags | O_CLOEXEC),
                     joined(shown_, name));
    }

    // A last level of ".." is a folder to go up to, not a name in the one above.
    bool enterAllButLast() {
        while (levels_.size() > 1 || (levels_.size() == 1 && levels_.front() == "..")) {
            std::string name = std::move(levels_.front());
            levels_.pop_front();
            if (!step(name)) return false;
        }
        return true;
    }

    // With O_NOFOLLOW a link at the last level fails as ELOOP, or as ENOTDIR where a folder
    // is asked for; EEXIST for a name that was to be new is the right answer already.
    bool linkAtLastLevel(const std::string& name, int err) const {
        if ((err != ELOOP && err != ENOTDIR) || levels_.empty()) return false;
        struct stat st {};
        return ::fstatat(current_.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISLNK(st.st_mode);
    }

    // /proc's links (/dev/stdout's /proc/self/fd/1) lead to open files, a pipe as well,
    // that no name reaches; nobody but the kernel changes them.
    bool inProcessFolder() const {
        struct statfs fs {};
        return ::fstatfs(current_.fd(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
    }

    int openProcessLink(const std::string& name, int flags, mode_t mode, PosixFile& file) const {
        struct stat link {};
        if (::fstatat(current_.fd(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (!trustedOwner(link.st_uid)) return EPERM;
        const int fd = ::openat(current_.fd(), name.c_str(), flags | O_CLOEXEC, mode);
        if (fd < 0) return errno;
        file = PosixFile::adopt(fd);
        return 0;
    }

    // As the kernel's protected_symlinks, but for links this walk follows itself: in a sticky
    // folder that anyone may write, only a link of this user's or the folder owner's counts.
    bool plantedByOthers(const struct stat& link) const {
        struct stat folder {};
        if (::fstat(current_.fd(), &folder) != 0) return true;
        const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
        return shared && link.st_uid != ::geteuid() && link.st_uid != folder.st_uid;
    }

    // The link is opened itself, so that its owner and its target are those of one link even
    // where another takes its name meanwhile.
    bool followLink(const std::string& name) {
        const int fd = ::openat(current_.fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return fail(errno);
        const PosixFile opened = PosixFile::adopt(fd);
        struct stat link {};
        if (::fstat(opened.fd(), &link) != 0) return fail(errno);
        if (++links_ > kMaxLinks) return fail(ELOOP);
        // No longer a link: the level is taken as it is now.
        if (!S_ISLNK(link.st_mode)) {
            levels_.push_front(name);
            return true;
        }
        const bool ownersOnly = how_.guarded || ownLinksOnly_;
        if ((ownersOnly && !trustedOwner(link.st_uid)) || plantedByOthers(link))
            return fail(EPERM, joined(shown_, name));
        // /proc's links give no size.
        const std::size_t size = link.st_size > 0 ? std::size_t(link.st_size) + 1 : PATH_MAX;
        std::string target(size, '\0');
        const ssize_t n = ::readlinkat(opened.fd(), "", target.data(), target.size());
        if (n < 0) return fail(errno);
        if (static_cast<std::size_t>(n) >= target.size()) return fail(ELOOP);
        target.resize(static_cast<std::size_t>(n));
        appendLevels(levels_, target);
        return target.starts_with('/') ? restartAtRoot() : true;
    }

    FolderWalk how_;
    bool ownLinksOnly_ = false;
    bool relative_ = false;
    std::deque<std::string> levels_;
    PosixFile current_;
    std::string shown_;
    int links_ = 0;
    OpenedFolder result_;
};

}  // namespace

OpenedFolder openFolder(const std::string& path, const FolderWalk& walk) {
    if (!path.starts_with('/')) return {PosixFile(), EINVAL, {}};
    return Walk(path, walk).run();
}

// A name with no link on its way takes one call: the kernel itself refuses every link, and
// only a name that holds one is walked level by level.
int openWithoutLinks(const std::string& path, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
}

int openFollowingOwnLinks(const std::string& path, int flags, mode_t mode, PosixFile& file) {
    if (path.empty()) return ENOENT;
    if (const int fd = openWithoutLinks(path, flags, mode); fd >= 0) {
        file = PosixFile::adopt(fd);
        return 0;
    }
    if (errno != ELOOP && errno != ENOSYS && errno != EXDEV) return errno;
    return Walk(path, {}, true).openLeaf(flags, mode, file);
}

int openAsOwnLinksAllow(const std::string& path, int flags, PosixFile& file, mode_t mode) {
    if (::geteuid() == 0) return openFollowingOwnLinks(path, flags, mode, file);
    return file.open(path, flags, mode);
}

std::string levelOthersCanChange(const std::string& path) {
    return openFolder(path, {.create = false, .guarded = true}).changeable;
}

bool sameFileSystemObject(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace tessaroy
