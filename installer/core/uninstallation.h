#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "installer/core/workpage.h"
#include "platform/system/registry.h"
#include "platform/system/userfolders.h"

namespace tessaroy::installer {

// Deletes files and empty folders; what happened is not looked at. Running as root, a file
// is deleted only through folders that no other user can change, so a folder swapped for a
// link never turns a deletion into one elsewhere.
class FileRemover {
  public:
    virtual ~FileRemover() = default;
    virtual void removeFile(const std::string& path);
    // Succeeds only when the folder is empty.
    virtual void removeFolder(const std::string& path);
};

// What the uninstallation works on.
struct UninstallSteps {
    Registry& registry;
    WorkPage& page;
    FileRemover& files;
    // The user whose shortcuts are removed, when the installer runs on their behalf.
    std::optional<FileOwner> shortcutOwner;
    // The joiner's icon that the shortcuts showed; empty when there is none to remove.
    std::string iconFile;
};

// Raised before anything is deleted when the recorded installation cannot be removed with the
// program's rights (an installation for all users, run without root).
class UninstallError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// dodel's steps: the recorded install path, the payload files, the shortcuts with their
// program group and the uninstall entry are removed while the work page follows along.
// `installDir` receives the recorded folder as soon as it is read. `uninstallDone` is armed
// only after the last pump, so a close handled during the work never removes the installer.
// Nothing that is missing is reported; a registry error raised by the store ends the work
// at that point with nothing armed. When the records or the install folder's files cannot be
// removed with this program's rights, UninstallError says so before anything is deleted, so
// a half removal is never reported as done.
void uninstall(const UninstallSteps& context, std::string& installDir, bool& uninstallDone);

}  // namespace tessaroy::installer
