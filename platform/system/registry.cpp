#include "platform/system/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include "platform/core/fileerror.h"
#include "platform/core/posixfile.h"

namespace tessaroy {

namespace {

// How often a change looks again at a lock that another program holds.
constexpr auto kLockPoll = std::chrono::milliseconds(20);

// Far more than any hive of ours holds; a larger file is not a hive.
constexpr std::size_t kMaxHiveBytes = 16 << 20;

struct Hive {
    IniDocument doc;
    mode_t mode = 0644;  // kept when the hive is rewritten
};

// The hive as it stands: empty when there is none yet, nothing when it exists but cannot be
// read, is not a regular file or is a link (a change must then not replace it).
std::optional<Hive> readHive(const std::string& file) {
    std::string text;
    const int err = readRegularFile(file, text, kMaxHiveBytes, O_NOFOLLOW);
    if (err == ENOENT) return Hive{};
    if (err != 0) return std::nullopt;
    Hive hive{IniDocument::parse(text)};
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0) hive.mode = st.st_mode & 07777;
    return hive;
}

// For reading, a hive that cannot be read is like a key that cannot be opened.
IniDocument loadHive(const std::string& file) {
    if (file.empty()) return {};
    auto hive = readHive(file);
    return hive ? std::move(hive->doc) : IniDocument{};
}

std::string folderOf(const std::string& file) {
    const auto slash = file.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : file.substr(0, slash);
}

// Held around each change of a hive, so that two programs changing it at once never lose each
// other's values. A change puts a new file in the hive's place, so the lock is a file of its
// own beside it. That file is made for the hive's owner alone and opened without following a
// link: a lock that another user could open would let that user hold up every change.
class HiveLock {
  public:
    // A change that only removes makes no folder for a hive that is not there.
    HiveLock(const std::string& file, bool makeFolder, const LockWait& wait) {
        if (makeFolder && !makeFolders(folderOf(file), {})) return;
        if (file_.open(file + ".lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600) != 0)
            return;
        struct stat st {};
        if (::fstat(file_.fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & 077) != 0)
            return;
        take(wait);
    }
    bool held() const { return held_; }
    // The lock was there to be had but another program kept it for the whole wait.
    bool timedOut() const { return timedOut_; }

  private:
    void take(const LockWait& wait) {
        const auto end = std::chrono::steady_clock::now() + wait.patience;
        while (::flock(file_.fd(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) return;
            if (std::chrono::steady_clock::now() >= end) {
                timedOut_ = true;
                return;
            }
            if (wait.pump) wait.pump();
            std::this_thread::sleep_for(kLockPoll);
        }
        held_ = true;
    }

    PosixFile file_;
    bool held_ = false;
    bool timedOut_ = false;
};

// A deletion that could not have the lock in time.
void throwIfTimedOut(const HiveLock& lock) {
    if (lock.timedOut()) throw RegistryError(fileErrorMessage(kAccessDenied));
}

// Written beside the old hive and renamed over it, so a failed write never leaves half a hive.
bool saveHive(const std::string& file, const Hive& hive) {
    return replaceFile(file, hive.doc.text(), hive.mode, true) == 0;
}

IniDocument withSection(const IniDocument& doc, std::string_view key) {
    return IniDocument::parse(doc.text() + "[" + std::string(key) + "]\r\n");
}

// A key path that the INI form could not hold as a section name.
bool validKey(std::string_view key) {
    return !key.empty() && key.find_first_of("]\r\n") == std::string_view::npos;
}

bool validValueName(std::string_view name) {
    return !name.empty() && name.front() != '[' &&
           name.find_first_of("=\r\n") == std::string_view::npos &&
           name.find_first_not_of(" \t") != std::string_view::npos;
}

}  // namespace

RegistryHives defaultRegistryHives(const UserFolders& folders, bool root) {
    RegistryHives hives{std::string(kMachineHive), folders.configHome + "/tessaroy/hkcu.ini",
                        folders.desktop,           folders.startMenu,
                        folders.programs,          ""};
    if (!root) {
        hives.machineFallback = hives.localMachine;
        hives.localMachine = folders.dataHome + "/tessaroy/hklm.ini";
    }
    return hives;
}

Registry::Registry(RegistryHives hives) : hives_(std::move(hives)) {}

const std::string& Registry::hiveFile(RegistryRoot root) const {
    return root == RegistryRoot::LocalMachine ? hives_.localMachine : hives_.currentUser;
}

std::optional<std::string> Registry::shellFolder(RegistryRoot root, std::string_view key,
                                                 std::string_view name) const {
    if (root != RegistryRoot::CurrentUser || !equalsIgnoringAsciiCase(key, kShellFoldersKey))
        return std::nullopt;
    const std::array<std::pair<std::string_view, const std::string*>, 3> values{{
        {"Desktop", &hives_.desktop},
        {"Start Menu", &hives_.startMenu},
        {"Programs", &hives_.programs},
    }};
    for (const auto& [valueName, folder] : values)
        if (equalsIgnoringAsciiCase(name, valueName)) return *folder;
    return std::nullopt;
}

IniDocument Registry::hiveFor(RegistryRoot root, std::string_view key) const {
    IniDocument own = loadHive(hiveFile(root));
    if (root != RegistryRoot::LocalMachine || own.hasSection(key)) return own;
    IniDocument machine = loadHive(hives_.machineFallback);
    return machine.hasSection(key) ? machine : own;
}

bool Registry::keyExists(RegistryRoot root, std::string_view key) const {
    if (root == RegistryRoot::CurrentUser && equalsIgnoringAsciiCase(key, kShellFoldersKey))
        return true;
    return validKey(key) && hiveFor(root, key).hasSection(key);
}

bool Registry::canDelete(RegistryRoot root, std::string_view key) const {
    if (!validKey(key)) return true;
    const std::string& file = hiveFile(root);
    if (loadHive(file).hasSection(key))
        return ::faccessat(AT_FDCWD, folderOf(file).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    return root != RegistryRoot::LocalMachine || !loadHive(hives_.machineFallback).hasSection(key);
}

std::optional<std::string> Registry::readString(RegistryRoot root, std::string_view key,
                                                std::string_view name) const {
    if (auto folder = shellFolder(root, key, name)) return folder;
    if (!validKey(key) || !validValueName(name)) return std::nullopt;
    return hiveFor(root, key).value(key, name);
}

void Registry::writeString(RegistryRoot root, std::string_view key, std::string_view name,
                           std::string_view value) {
    const std::string& file = hiveFile(root);
    const auto failedKey = [&] {
        return RegistryError("Failed to create key " + std::string(key));
    };
    const HiveLock lock(file, true, lockWait_);
    auto hive = lock.held() ? readHive(file) : std::nullopt;
    if (!hive || !validKey(key)) throw failedKey();
    if (!hive->doc.hasSection(key)) {
        hive->doc = withSection(hive->doc, key);
        if (!saveHive(file, *hive)) throw failedKey();
    }
    const auto failedValue = [&] {
        return RegistryError("Failed to set data for '" + std::string(name) + "'");
    };
    // A line break would end the value's line early; the quotes keep outer blanks and
    // quotes of the value itself, since reading strips exactly one pair.
    if (!validValueName(name) || value.find_first_of("\r\n") != std::string_view::npos)
        throw failedValue();
    hive->doc.setValue(key, name, "\"" + std::string(value) + "\"");
    if (!saveHive(file, *hive)) throw failedValue();
}

bool Registry::deleteValue(RegistryRoot root, std::string_view key, std::string_view name) {
    if (shellFolder(root, key, name) || !validKey(key) || !validValueName(name)) return false;
    const std::string& file = hiveFile(root);
    const HiveLock lock(file, false, lockWait_);
    throwIfTimedOut(lock);
    auto hive = lock.held() ? readHive(file) : std::nullopt;
    return hive && hive->doc.removeKey(key, name) && saveHive(file, *hive);
}

bool Registry::deleteKey(RegistryRoot root, std::string_view key) {
    if (!validKey(key)) return false;
    const std::string& file = hiveFile(root);
    const HiveLock lock(file, false, lockWait_);
    throwIfTimedOut(lock);
    auto hive = lock.held() ? readHive(file) : std::nullopt;
    return hive && hive->doc.removeSection(key) && saveHive(file, *hive);
}

}  // namespace tessaroy
