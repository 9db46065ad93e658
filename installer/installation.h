#pragma once

#include <sys/types.h>

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "installer/workpage.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/userfolders.h"

namespace tessaroy {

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
// The payload the joiner rewrites; it belongs to the user the installer runs for.
inline constexpr std::string_view kSettingsFile = "misuc.dat";

// An error that ends the installation at its step, with the text of the error box.
class InstallError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What docopy's steps reach.
struct InstallContext {
    WorkPage& page;
    Registry& registry;
    const Resources& resources;
    std::string installerPath;  // the running installer's full path
    std::optional<FileOwner> settingsOwner;
    std::function<void()> makeShortcuts;  // makeicon
};

// docopy, for `installDir` ending in "/": the folder, the four payloads, the three registry
// values, the uninstaller copy and the shortcuts, with the status lines, bar values and
// pauses of each step. Raises InstallError or RegistryError at the failing step; nothing
// written before it is rolled back.
void install(const std::string& installDir, const InstallContext& context);

// Creates the folder with every missing parent; false when it does not exist afterwards.
bool makeInstallFolder(const std::string& installDir);

// Writes the payload's bytes in one write into `path`, created or emptied first; a link at
// `path` is not followed but fails like a file that cannot be created.
void writePayload(const Resources& resources, const Payload& payload, const std::string& path,
                  const std::optional<FileOwner>& owner);

// Copies the running installer to `destination` unless it is that very file. Results are
// not looked at.
void placeUninstaller(const std::string& source, const std::string& destination);

// `text` without its leading and trailing characters of codes 0 to 32.
std::string trimControls(std::string_view text);

}  // namespace tessaroy
