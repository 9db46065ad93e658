#include "installer/shortcuts.h"

#include <sys/stat.h>

#include "platform/shelllink.h"

namespace tessaroy {

namespace {

constexpr int kShowNormal = 1;  // SW_SHOWNORMAL

// A base folder that is not known gives no shortcut rather than one at the file system's root.
void saveInFolder(const ShellLink& link, const std::string& folder, const std::string& name) {
    if (folder.empty()) return;
    // Windows always has these folders; a fresh Linux account may not have them yet.
    makeFolders(folder, {});
    saveShellLink(link, folder + "/" + name);
}

ShellLink plainLink(const std::string& target) {
    ShellLink link;
    link.target = target;
    link.workingDirectory = folderPart(target);
    return link;
}

}  // namespace

std::string folderPart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void makeShortcuts(const std::string& installDir, const UserFolders& folders,
                   const MakeLinkFunction& makeLink) {
    const ActAsUser asUser(folders.owner);
    const std::string program = installDir + "Tessaroy.exe";
    const std::string help = installDir + "readme.chm";
    const std::string uninstaller = installDir + "install.exe";

    saveInFolder(plainLink(program), folders.desktop, "Tessaroy.lnk");
    saveInFolder(plainLink(help), folders.desktop, "Readme.lnk");
    saveInFolder(plainLink(program), folders.startMenu, "Tessaroy.lnk");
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

    ShellLink link;
    link.showCommand = kShowNormal;
    link.arguments = "";
    link.description = description;
    link.target = target;
    link.workingDirectory = folderPart(target);
    makeFolders(programs, {});
    // One level only, and an existing group is fine.
    mkdir(folderPart(file).c_str(), 0755);
    saveShellLink(link, file);
}

}  // namespace tessaroy
