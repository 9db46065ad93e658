#pragma once

#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/core/inifile.h"
#include "platform/system/userfolders.h"

namespace tessaroy {

enum class RegistryRoot { LocalMachine, CurrentUser };

// HKCU's key of the per-user shell folders; its "Desktop", "Start Menu" and "Programs"
// values answer from the user's XDG folders, not from the hive.
inline constexpr std::string_view kShellFoldersKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Where the two hives live and what the Shell Folders values answer.
struct RegistryHives {
    std::string localMachine;  // an INI file, one section per key
    std::string currentUser;
    std::string desktop;
    std::string startMenu;
    std::string programs;
    // The machine-wide HKLM hive that a program without root reads where its own HKLM hive
    // lacks a key, as Windows virtualises HKLM for programs without administrator rights.
    // Never written; empty when `localMachine` is the machine-wide hive itself.
    std::string machineFallback;
};

inline constexpr std::string_view kMachineHive = "/var/lib/tessaroy/hklm.ini";

// HKCU $XDG_CONFIG_HOME/tessaroy/hkcu.ini. HKLM for root /var/lib/tessaroy/hklm.ini; for
// anyone else $XDG_DATA_HOME/tessaroy/hklm.ini, falling back on root's for reading.
RegistryHives defaultRegistryHives(const UserFolders& folders, bool root = geteuid() == 0);

// Raised with the class library's registry texts ("Failed to create key %s", ...).
class RegistryError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// How a change waits for another program that is changing the same hive: at most `patience`,
// running `pump` between looks so that a window stays responsive meanwhile.
struct LockWait {
    std::chrono::milliseconds patience{5000};
    std::function<void()> pump;
};

// The registry's keys and string values over the hive files. Key paths use "\" and match
// regardless of ASCII case, as do value names. Every call reads the hive afresh, never
// through a link; every change rewrites it atomically (a new file with the old one's mode,
// renamed over it) under a lock, so two programs changing it at once lose no values. The lock
// is a file beside the hive that only the hive's owner can open ("hklm.ini.lock"), so no other
// user can hold up a change; a change that cannot have it within the wait raises
// RegistryError: "Failed to create key %s" for a write, "File access denied" for a deletion.
class Registry {
  public:
    explicit Registry(RegistryHives hives);

    bool keyExists(RegistryRoot root, std::string_view key) const;
    // Nothing when the key or the value is missing.
    std::optional<std::string> readString(RegistryRoot root, std::string_view key,
                                          std::string_view name) const;
    // Creates the key when missing ("Failed to create key %s" when it cannot), then sets the
    // value ("Failed to set data for '%s'" when it cannot).
    void writeString(RegistryRoot root, std::string_view key, std::string_view name,
                     std::string_view value);
    // False when there was nothing to delete or the hive could not be rewritten; RegistryError
    // when another program kept the hive locked for longer than the wait.
    bool deleteValue(RegistryRoot root, std::string_view key, std::string_view name);
    bool deleteKey(RegistryRoot root, std::string_view key);
    // True when the key is missing or this program may delete it: it lies in a hive that the
    // program can rewrite, not only in the machine-wide hive it falls back on.
    bool canDelete(RegistryRoot root, std::string_view key) const;

    const RegistryHives& hives() const { return hives_; }
    void setLockWait(LockWait wait) { lockWait_ = std::move(wait); }

  private:
    const std::string& hiveFile(RegistryRoot root) const;
    // The hive that answers for `key`: the root's own, or the fallback where only it has the key.
    IniDocument hiveFor(RegistryRoot root, std::string_view key) const;
    std::optional<std::string> shellFolder(RegistryRoot root, std::string_view key,
                                           std::string_view name) const;

    RegistryHives hives_;
    LockWait lockWait_;
};

}  // namespace tessaroy
