#pragma once

#include <optional>
#include <string>

#include "installer/workpage.h"
#include "platform/registry.h"
#include "platform/userfolders.h"

namespace tessaroy {

// Deletes files and empty folders; what happened is not looked at.
class FileRemover {
  public:
    virtual ~FileRemover() = default;
    virtual void removeFile(const std::string& path);
    // Succeeds only when the folder is empty.
    virtual void removeFolder(const std::string& path);
};

// What the uninstallation works on.
struct UninstallContext {
    Registry& registry;
    WorkPage& page;
    FileRemover& files;
    // The user whose shortcuts are removed, when the installer runs on their behalf.
    std::optional<FileOwner> shortcutOwner;
};

// dodel's steps: the recorded install path, the payload files, the shortcuts with their
// program group and the uninstall entry are removed while the work page follows along.
// `installDir` receives the recorded folder as soon as it is read. `uninstallDone` is armed
// only after the last pump, so a close handled during the work never removes the installer.
// Nothing that is missing is reported; a registry error raised by the store ends the work
// at that point with nothing armed.
void uninstall(const UninstallContext& context, std::string& installDir, bool& uninstallDone);

}  // namespace tessaroy
