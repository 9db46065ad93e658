#include "installer/core/shortcuts.h"

#include <sys/stat.h>

#include <array>

#include "platform/core/posixfile.h"
#include "platform/core/securefolder.h"
#include "platform/system/shelllink.h"

namespace tessaroy::installer {

namespace {

constexpr int kShowNormal = 1;  // SW_SHOWNORMAL

// What desktops show of a shortcut, by the file it starts.
struct Look {
    std::string_view target;
    std::string_view categories;
    std::string_view icon;
    std::string_view wmClass;
};

constexpr std::array<Look, 3> kLooks{{
    {"Tessaroy.exe", "AudioVideo;Video;", kIconName, kJoinerWindowClass},
    {"readme.chm", "Utility;Documentation;", "help-browser", ""},
    {"install.exe", "Settings;PackageManager;", "system-software-install", ""},
}};

// The joiner takes clips as its command line's names, as the packaged entry hands them over.
ShellLink linkTo(const std::string& target) {
    ShellLink link;
    link.target = target;
    link.workingDirectory = folderPart(target);
    for (const Look& look : kLooks) {
        if (!target.ends_with("/" + std::string(look.target))) continue;
        link.categories = look.categories;
        link.icon = look.icon;
        link.wmClass = look.wmClass;
        link.takesFiles = look.target == kLooks[0].target;
    }
    return link;
}

// The menu's own entry of the joiner is the one that "Open With" offers for clips.
ShellLink menuEntryOf(const std::string& program) {
    ShellLink link = linkTo(program);
    link.mimeTypes = kClipMimeTypes;
    return link;
}

// Linux menus show no program groups, only names: an entry's name carries its group's, and
// the group's own entry of the program stays out of them, where the menu's entry stands for it.
void nameAfterGroup(ShellLink& link, const std::string& name) {
    const auto slash = name.rfind('/');
    if (slash == std::string::npos) return;
    const std::string group = name.substr(0, slash);
    std::string own = name.substr(slash + 1);
    if (own.ends_with(".lnk")) own.resize(own.size() - 4);
    link.hidden = own == group;
    link.name = link.hidden ? own : group + " " + own;
}

// A base folder that is not known gives no shortcut rather than one at the file system's root.
void saveInFolder(const ShellLink& link, const std::string& folder, const std::string& name,
                  bool launcher) {
    if (folder.empty()) return;
    // Windows always has these folders; a fresh Linux account may not have them yet.
    makeFolders(folder, {});
    saveShellLink(link, folder + "/" + name, launcher);
}

// A shortcut on the desktop: desktops start it only when it is executable and trusted.
void saveLauncher(const ShellLink& link, const UserFolders& folders, const std::string& name) {
    saveInFolder(link, folders.desktop, name, true);
    if (!folders.desktop.empty())
        trustLauncher(desktopEntryFile(folders.desktop + "/" + name), folders.owner);
}

void saveIcon(const UserFolders& folders, std::string_view svg) {
    const std::string file = iconFile(folders);
    if (makeFolders(folderPart(file), {})) replaceFile(file, std::string(svg), 0644, false);
}

}  // namespace

std::string folderPart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string iconFile(const UserFolders& folders) {
    return folders.dataHome + "/icons/hicolor/scalable/apps/" + std::string(kIconName) + ".svg";
}

std::string folderOfReplacedShortcuts(const std::string& installDir, const UserFolders& folders) {
    for (const std::string* folder : {&folders.startMenu, &folders.desktop}) {
        if (folder->empty()) continue;
        const auto started = desktopEntryPath(desktopEntryFile(*folder + "/Tessaroy.lnk"));
        if (started && *started != installDir && !sameFileSystemObject(*started, installDir))
            return *started;
    }
    return {};
}

void makeShortcuts(const std::string& installDir, const UserFolders& folders,
                   const MakeLinkFunction& makeLink, std::optional<std::string_view> icon) {
    const ActAsUser asUser(folders.owner);
    if (!asUser.ok()) return;
    const std::string program = installDir + "Tessaroy.exe";
    const std::string help = installDir + "readme.chm";
    const std::string uninstaller = installDir + "install.exe";

    if (icon) saveIcon(folders, *icon);
    saveLauncher(linkTo(program), folders, "Tessaroy.lnk");
    saveLauncher(linkTo(help), folders, "Readme.lnk");
    saveInFolder(menuEntryOf(program), folders.startMenu, "Tessaroy.lnk", false);
    makeLink(uninstaller, "Tessaroy/Uninstall.lnk", "uninstall the soft");
    makeLink(help, "Tessaroy/Readme.lnk", "help to operate Tessaroy");
    makeLink(program, "Tessaroy/Tessaroy.lnk", "start Tessaroy");
}

void makeProgramGroupLink(const Registry& registry, const std::string& target,
                          const std::string& name, const std::string& description) {
    const std::string programs =
        registry.readString(RegistryRoot::CurrentUser, kShellFoldersKey, "Programs").value_or("");
    if (programs.empty()) return;
    const std::string file = programs + "/" + name;

    ShellLink link = linkTo(target);
    link.showCommand = kShowNormal;
    link.arguments = "";
    link.description = description;
    nameAfterGroup(link, name);
    makeFolders(programs, {});
    // One level only, and an existing group is fine.
    mkdir(folderPart(file).c_str(), 0755);
    saveShellLink(link, file);
}

}  // namespace tessaroy::installer
