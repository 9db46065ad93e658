/*
 * Carries out an installation as a fixed sequence that reports to a work page: open the folder,
 * write the payloads, record the registry values, place the uninstaller copy, make the shortcuts.
 * The folder is opened once, and its descriptor is passed to each step that writes files, so names
 * resolve inside that folder even if its path changes meanwhile. The path string serves for
 * messages, registry values and recognising the installer's own file. Steps fail by throwing,
 * which skips the rest, except that a folder that cannot be opened ends in a message box and a
 * normal return.
 */
#include "installer/core/installation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "platform/core/securefolder.h"

namespace tessaroy::installer {

namespace {

using std::chrono::milliseconds;

// The first payload keeps the status line that install() has already set. The bar jumps to 90
// between files but not after the last, so with the four payloads it shows 10, 90, 20, 90, 30, 90,
// 50.
void writePayloads(const PosixFile& folder, const std::string& installDir,
                   const InstallSteps& context) {
    for (std::size_t i = 0; i < kPayloads.size(); ++i) {
        const Payload& payload = kPayloads[i];
        if (i > 0) context.page.setStatus("copy " + installDir + std::string(payload.file));
        context.page.pump();
        writePayload(context.resources, payload, folder, installDir);
        context.page.setBar(payload.bar);
        context.page.pause(milliseconds(400));
        if (i + 1 < kPayloads.size()) context.page.setBar(90);
    }
}

// installDir must already end in "/", since the file name is appended directly: "/opt/Tessaroy/"
// gives "/opt/Tessaroy/install.exe". The quotes stored around that path keep it one word when the
// folder name contains blanks.
void writeRegistryValues(const std::string& installDir, Registry& registry) {
    registry.writeString(RegistryRoot::LocalMachine, kUninstallKey, "DisplayName", "Tessaroy");
    registry.writeString(RegistryRoot::LocalMachine, kUninstallKey, "UninstallString",
                         "\"" + installDir + std::string(kUninstallerName) + "\"");
    registry.writeString(RegistryRoot::LocalMachine, kProductKey, "exepath", installDir);
}

InstallError cannotCreate(const std::string& path, int error) {
    return InstallError("Cannot create file \"" + path + "\". " + std::strerror(error));
}

// Running out of space, quota or permitted file size gets the same text as a failed payload write;
// any other code is reported with the path and the system's description.
InstallError writeError(const std::string& path, int error) {
    if (error == ENOSPC || error == EFBIG || error == EDQUOT)
        return InstallError("Stream write error");
    return cannotCreate(path, error);
}

// Compares device and inode, so differing spellings of one file match. The installer's path is
// followed through links, but a link at `name` counts as itself and does not match its target. If
// either lookup fails the answer is false.
bool sameFileAs(const std::string& path, const PosixFile& folder, std::string_view name) {
    struct stat own {};
    struct stat there {};
    return ::stat(path.c_str(), &own) == 0 &&
           ::fstatat(folder.fd(), std::string(name).c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           own.st_dev == there.st_dev && own.st_ino == there.st_ino;
}

// A name beside install.exe that nobody has taken: made exclusively, never through a link.
std::string createTemporary(const PosixFile& folder, PosixFile& file, const std::string& shown) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            "." + std::string(kUninstallerName) + "." + std::to_string(random());
        const int err = file.openAt(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0755);
        if (err == 0) return name;
        // Only a name already taken is worth another try; any other error would recur with every
        // name.
        if (err != EEXIST) throw cannotCreate(shown, err);
    }
    throw cannotCreate(shown, EEXIST);
}

// Returns 0 or the first error code from either side. Closing the target is part of the result,
// because some write errors surface only then.
int copyInto(PosixFile& from, PosixFile& to) {
    std::vector<char> block(1 << 16);
    for (;;) {
        std::size_t got = 0;
        if (const int err = from.readSome(block.data(), block.size(), got)) return err;
        if (got == 0) return to.close();
        if (const int err = to.writeAll(block.data(), got)) return err;
    }
}

}  // namespace

std::string trimControls(std::string_view text) {
    // Without the cast, bytes above 127 would be negative where char is signed and count as
    // controls, cutting UTF-8 letters off the ends of a path.
    const auto isControl = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!text.empty() && isControl(text.front())) text.remove_prefix(1);
    while (!text.empty() && isControl(text.back())) text.remove_suffix(1);
    return std::string(text);
}

void checkInstallFolder(const std::string& installDir, bool guarded) {
    if (!guarded) return;
    const std::string level = levelOthersCanChange(installDir);
    if (level.empty()) return;
    throw InstallError(
        "Another user can change \"" + level + "\", so Tessaroy cannot be installed into \"" +
        installDir + "\" safely. Choose a folder that only root can write, such as /opt/Tessaroy");
}

PosixFile openInstallFolder(const std::string& installDir, bool guarded) {
    OpenedFolder opened = openFolder(installDir, {.create = true, .guarded = guarded});
    // Repeats the check to raise its refusal, which names the folder level at fault.
    if (!opened.changeable.empty()) checkInstallFolder(installDir, guarded);
    return std::move(opened.folder);
}

void writePayload(const Resources& resources, const Payload& payload, const PosixFile& folder,
                  const std::string& folderPath) {
    const auto bytes = resources.find(payload.type, payload.name);
    if (!bytes) throw InstallError("Resource " + std::string(payload.name) + " not found");
    const std::string name(payload.file);
    PosixFile file;
    // A link planted at a payload's name would have the write empty the file it points to.
    if (const int err =
            file.openAt(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, payload.mode))
        throw cannotCreate(folderPath + name, err);
    // A short count is treated as failure too, not continued with a second write.
    const ssize_t written = ::write(file.fd(), bytes->data(), bytes->size());
    if (written < 0 || static_cast<std::size_t>(written) != bytes->size() || file.close() != 0)
        throw InstallError("Stream write error");
}

void placeUninstaller(const std::string& source, const std::string& image, const PosixFile& folder,
                      const std::string& folderPath) {
    const std::string from = trimControls(source);
    const std::string to = trimControls(folderPath + std::string(kUninstallerName));
    // The same file under another spelling (a link in the folder's path) is also left alone.
    if (from == to || sameFileAs(from, folder, kUninstallerName)) return;
    PosixFile in;
    // Without its own image the installer has nothing to copy, as on a failed copy.
    if (in.open(image.empty() ? from : image, O_RDONLY) != 0) return;
    PosixFile out;
    const std::string temporary = createTemporary(folder, out, to);
    int err = copyInto(in, out);
    // Renaming within one folder replaces an existing install.exe in a single step, and happens
    // only after the copy was written and closed without error. On failure the temporary file is
    // removed before the error is raised.
    if (!err && ::renameat(folder.fd(), temporary.c_str(), folder.fd(),
                           std::string(kUninstallerName).c_str()) != 0)
        err = errno;
    if (!err) return;
    ::unlinkat(folder.fd(), temporary.c_str(), 0);
    throw writeError(to, err);
}

void install(const std::string& installDir, const InstallSteps& context) {
    WorkPage& page = context.page;
    const PosixFile folder = openInstallFolder(installDir, context.guarded);
    // Nothing has been written yet, so returning here leaves the Finish button and the registry
    // untouched.
    if (!folder.isOpen()) {
        page.messageBox().show("fail to make dir!", "OOooooP", MessageIcon::None);
        return;
    }
    page.setStatus("copy main exe to " + installDir);
    page.setBar(0);
    writePayloads(folder, installDir, context);

    page.setStatus("Write to Registry");
    page.pump();
    page.pause(milliseconds(400));
    page.setBar(90);
    writeRegistryValues(installDir, context.registry);
    page.setBar(95);

    placeUninstaller(context.installerPath, context.installerImage, folder, installDir);

    page.setBar(20);
    page.setStatus("Create desktop icon  ");
    page.pump();
    page.pause(milliseconds(700));
    context.makeShortcuts();

    page.enableNext("Finish");
    page.setBar(100);
    page.setStatus("install has finish!");
}

}  // namespace tessaroy::installer
