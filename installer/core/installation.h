#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "installer/core/workpage.h"
#include "platform/core/posixfile.h"
#include "platform/system/registry.h"
#include "platform/system/resources.h"
#include "platform/system/userfolders.h"

namespace tessaroy::installer {

// A payload carried in the installer and the file it becomes in the install folder.
struct Payload {
    std::string_view type;
    std::string_view name;
    std::string_view file;
    int bar;      // the bar's position once the file is written
    mode_t mode;  // before the umask
};

inline constexpr std::array<Payload, 4> kPayloads{{
    {"APPFILE", "MAPP", "Tessaroy.exe", 10, 0755},
    {"FACE", "MFACE", "misuc.dat", 20, 0644},
    {"README", "MREADME", "readme.chm", 30, 0644},
    {"XML", "MXML", "Tessaroy.xml", 50, 0644},
}};

inline constexpr std::string_view kProductKey = "SOFTWARE\\Tessaroy";
inline constexpr std::string_view kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessaroy";
inline constexpr std::string_view kUninstallerName = "install.exe";

// An error that ends the installation at its step, with the text of the error box.
class InstallError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What docopy's steps reach.
struct InstallSteps {
    WorkPage& page;
    Registry& registry;
    const Resources& resources;
    std::string installerPath;            // the running installer's full path
    std::function<void()> makeShortcuts;  // makeicon
    // The file whose bytes become install.exe: /proc/self/exe in the program, so the copy is
    // the running image even when its path was changed after it started; `installerPath`
    // when empty.
    std::string installerImage;
    // Running as root: every folder on the way must be one that no other user can change.
    bool guarded = geteuid() == 0;
};

// docopy, for `installDir` ending in "/": the folder, the four payloads, the three registry
// values, the uninstaller copy and the shortcuts, with the status lines, bar values and
// pauses of each step. Raises InstallError or RegistryError at the failing step; nothing
// written before it is rolled back.
void install(const std::string& installDir, const InstallSteps& context);

// Raises the InstallError that refuses `installDir` when, `guarded`, another user could
// change one of its folders (and so swap in a link while root writes).
void checkInstallFolder(const std::string& installDir, bool guarded);

// Opens the install folder, making it with every missing parent; its descriptor is what
// every file is written through. Raises the refusal of checkInstallFolder; an empty file
// when the folder cannot be made.
PosixFile openInstallFolder(const std::string& installDir, bool guarded);

// Writes the payload's bytes in one write into `name` inside `folder` (shown as
// `folderPath`), created or emptied first; a link at that name is not followed but fails
// like a file that cannot be created.
void writePayload(const Resources& resources, const Payload& payload, const PosixFile& folder,
                  const std::string& folderPath);

// Copies the running installer (`image`, spelt `source`) into `folder` as install.exe unless
// it is that very file. The copy is made under a new name and renamed into place, so it is
// whole or missing; a copy that cannot be made completely raises InstallError.
void placeUninstaller(const std::string& source, const std::string& image, const PosixFile& folder,
                      const std::string& folderPath);

// `text` without its leading and trailing characters of codes 0 to 32.
std::string trimControls(std::string_view text);

}  // namespace tessaroy::installer
