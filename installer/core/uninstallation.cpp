#include "installer/core/uninstallation.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>

#include "installer/core/selfremoval.h"
#include "installer/core/shortcuts.h"
#include "platform/core/securefolder.h"
#include "platform/system/shelllink.h"

namespace tessaroy::installer {

namespace {

using namespace std::chrono_literals;

constexpr auto LM = RegistryRoot::LocalMachine;
constexpr std::string_view kAppKey = "SOFTWARE\\Tessaroy";
constexpr std::string_view kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessaroy";

// The files the installation wrote from its payloads; its own copy "install.exe" is not
// among them, since it may be the program that runs.
constexpr std::array<std::string_view, 4> kPayloadFiles = {"Tessaroy.exe", "misuc.dat",
                                                           "readme.chm", "Tessaroy.xml"};

struct Shortcut {
    std::string_view folderValue;  // a value of the Shell Folders key
    std::string_view suffix;
};

constexpr std::array<Shortcut, 6> kShortcuts = {{
    {"Desktop", "/Tessaroy.lnk"},
    {"Desktop", "/Readme.lnk"},
    {"Start Menu", "/Tessaroy.lnk"},
    {"Programs", "/Tessaroy/Tessaroy.lnk"},
    {"Programs", "/Tessaroy/Uninstall.lnk"},
    {"Programs", "/Tessaroy/Readme.lnk"},
}};

constexpr std::string_view kProgramGroup = "/Tessaroy";

constexpr auto kStepPause = 400ms;
constexpr auto kFinalPause = 1500ms;

// A missing or relative folder would put the names below against the current folder or
// the root of the file system; it names nothing of ours to remove.
bool isAbsoluteFolder(const std::string& folder) {
    return !folder.empty() && folder.front() == '/';
}

// A path as one word for the shell, quoted only where it needs to be.
std::string shellWord(const std::string& path) {
    constexpr std::string_view kPlain =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+";
    return path.find_first_not_of(kPlain) == std::string::npos ? path : shellQuote(path);
}

std::string removeInstallPath(Registry& registry) {
    std::string folder = registry.readString(LM, kAppKey, "exepath").value_or("");
    registry.deleteValue(LM, kAppKey, "exepath");
    registry.deleteKey(LM, kAppKey);
    return folder;
}

void removePayloadFiles(FileRemover& files, const std::string& installDir) {
    if (!isAbsoluteFolder(installDir)) return;
    for (const std::string_view name : kPayloadFiles)
        files.removeFile(installDir + std::string(name));
}

std::string shellFolder(const Registry& registry, std::string_view value) {
    return registry.readString(RegistryRoot::CurrentUser, kShellFoldersKey, value).value_or("");
}

// Another installation for the same user (the user's own beside one for all users) may have
// written its shortcuts under the same names since: a shortcut goes only where it starts this
// one, and the others are that installation's to remove. Without a recorded folder nothing
// tells them apart, and every one goes.
bool startsThisInstallation(const std::string& entry, const std::string& installDir) {
    if (!isAbsoluteFolder(installDir)) return true;
    const std::optional<std::string> folder = desktopEntryPath(entry);
    return folder && (*folder == installDir || sameFileSystemObject(*folder, installDir));
}

// The folders are the user's own: acting as that user keeps a link the user planted there
// from turning a deletion into one in a folder the user could not change. Each shortcut is
// its Desktop Entry file, and the file under its link name that older installations wrote.
// The icon stays while another installation's shortcuts show it.
void removeShortcuts(const UninstallSteps& context, const std::string& installDir) {
    const ActAsUser asUser(context.shortcutOwner);
    if (!asUser.ok()) return;
    const Registry& registry = context.registry;
    bool othersLeft = false;
    if (registry.keyExists(RegistryRoot::CurrentUser, kShellFoldersKey)) {
        for (const Shortcut& shortcut : kShortcuts) {
            const std::string folder = shellFolder(registry, shortcut.folderValue);
            if (!isAbsoluteFolder(folder)) continue;
            const std::string link = folder + std::string(shortcut.suffix);
            for (const std::string& file : {desktopEntryFile(link), link}) {
                if (startsThisInstallation(file, installDir))
                    context.files.removeFile(file);
                else
                    othersLeft = othersLeft || ::access(file.c_str(), F_OK) == 0;
            }
        }
        const std::string programs = shellFolder(registry, "Programs");
        if (isAbsoluteFolder(programs))
            context.files.removeFolder(programs + std::string(kProgramGroup));
    }
    if (!othersLeft && !context.iconFile.empty()) context.files.removeFile(context.iconFile);
}

void removeUninstallEntry(Registry& registry) {
    if (!registry.keyExists(LM, kUninstallKey)) return;
    registry.deleteValue(LM, kUninstallKey, "DisplayName");
    registry.deleteValue(LM, kUninstallKey, "UninstallString");
    registry.deleteKey(LM, kUninstallKey);
}

bool canRemoveFilesIn(const std::string& installDir) {
    if (!isAbsoluteFolder(installDir)) return true;
    return ::faccessat(AT_FDCWD, installDir.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ||
           errno == ENOENT;
}

// Everything the removal deletes with more than the user's own rights: the records and the
// files in the install folder.
void checkRemovable(const Registry& registry) {
    const std::string folder = registry.readString(LM, kAppKey, "exepath").value_or("");
    if (registry.canDelete(LM, kAppKey) && registry.canDelete(LM, kUninstallKey) &&
        canRemoveFilesIn(folder))
        return;
    const std::string uninstaller = folder.empty() ? "install.exe" : folder + "install.exe";
    throw UninstallError(
        "Only an administrator can remove Tessaroy, which was installed for all "
        "users. Run \"sudo " +
        shellWord(uninstaller) + "\" to uninstall it");
}

void announce(WorkPage& page, const std::string& status) {
    page.setStatus(status);
    page.pump();
}

}  // namespace

void FileRemover::removeFile(const std::string& path) {
    const std::string folder = folderPart(path);
    if (folder.empty()) return;
    const OpenedFolder opened = openFolder(folder, {.create = false, .guarded = ::geteuid() == 0});
    if (opened.error == 0) ::unlinkat(opened.folder.fd(), path.c_str() + folder.size(), 0);
}

void FileRemover::removeFolder(const std::string& path) {
    ::rmdir(path.c_str());
}

void uninstall(const UninstallSteps& context, std::string& installDir, bool& uninstallDone) {
    WorkPage& page = context.page;
    checkRemovable(context.registry);
    page.setBar(90);
    installDir = removeInstallPath(context.registry);
    announce(page, "delete Key from HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaroy");
    page.pause(kStepPause);

    page.setBar(90);
    page.setBar(20);
    announce(page, "delete Files from " + installDir);
    removePayloadFiles(context.files, installDir);
    page.pause(kStepPause);

    page.setBar(90);
    page.setBar(30);
    announce(page, "delete Desktop icon and  links");
    removeShortcuts(context, installDir);
    page.pause(kStepPause);

    page.setBar(90);
    page.setBar(40);
    removeUninstallEntry(context.registry);
    uninstallDone = true;

    page.setBar(80);
    page.pause(kFinalPause);
    page.setBar(100);
    page.setStatus("unstall has finish!");
    page.enableNext("finish");
}

}  // namespace tessaroy::installer
