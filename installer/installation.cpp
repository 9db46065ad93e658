/*
 * Carries out the installation behind the wizard's work page: makes the folder, writes the
 * payloads, records the registry values, copies the installer in and has the shortcuts made. The
 * install folder must end in "/", since file names are appended to it directly. A payload that
 * cannot be written throws InstallError, which ends the run before any registry value is set,
 * while files already written stay. A folder that cannot be made is reported in a message box
 * instead, and a failed copy of the installer goes unreported.
 */
#include "installer/installation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tessaroy {

namespace {

using std::chrono::milliseconds;

// Closes the descriptor when the write is done or has failed.
class FileHandle {
  public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) close(fd_);
    }
    // Two copies would close the same descriptor twice, the second time perhaps one reopened for
    // something else.
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Compares device and inode, so links and differing spellings count as the same file. False when
// either path cannot be examined, as when the destination does not exist yet.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void writePayloads(const std::string& installDir, const InstallContext& context) {
    for (std::size_t i = 0; i < kPayloads.size(); ++i) {
        const Payload& payload = kPayloads[i];
        const std::string path = installDir + std::string(payload.file);
        if (i > 0) context.page.setStatus("copy " + path);
        context.page.pump();
        // Only the settings file is handed to another owner; the other payloads stay with the user
        // running the installer.
        const bool settings = payload.file == kSettingsFile;
        writePayload(context.resources, payload, path,
                     settings ? context.settingsOwner : std::nullopt);
        context.page.setBar(payload.bar);
        context.page.pause(milliseconds(400));
        if (i + 1 < kPayloads.size()) context.page.setBar(90);
    }
}

void writeRegistryValues(const std::string& installDir, Registry& registry) {
    registry.writeString(RegistryRoot::LocalMachine, kUninstallKey, "DisplayName", "Tessaroy");
    // The quotes keep a folder with spaces in its name within one argument.
    registry.writeString(RegistryRoot::LocalMachine, kUninstallKey, "UninstallString",
                         "\"" + installDir + std::string(kUninstallerName) + "\"");
    registry.writeString(RegistryRoot::LocalMachine, kProductKey, "exepath", installDir);
}

}  // namespace

std::string trimControls(std::string_view text) {
    // Without the cast, bytes of 128 and up would be negative where char is signed, and UTF-8
    // letters at either end would be trimmed as well.
    const auto isControl = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!text.empty() && isControl(text.front())) text.remove_prefix(1);
    while (!text.empty() && isControl(text.back())) text.remove_suffix(1);
    return std::string(text);
}

bool makeInstallFolder(const std::string& installDir) {
    std::string folder = installDir;
    // "/opt/x/" becomes "/opt/x", and "/" becomes empty.
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    // The root is always there.
    if (folder.empty()) return true;
    return makeFolders(folder, {});
}

void writePayload(const Resources& resources, const Payload& payload, const std::string& path,
                  const std::optional<FileOwner>& owner) {
    const auto bytes = resources.find(payload.type, payload.name);
    if (!bytes) throw InstallError("Resource " + std::string(payload.name) + " not found");
    // Running as root in a folder that others may write, following a link planted at a
    // payload's name would empty and overwrite the file it points to.
    const FileHandle file(
        open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, payload.mode));
    if (file.get() < 0)
        throw InstallError("Cannot create file \"" + path + "\". " + std::strerror(errno));
    // Works on the open descriptor, so the file changed is the one just opened, whatever its name
    // refers to by now. A failure leaves the owner as it was.
    if (owner) (void)fchown(file.get(), owner->uid, owner->gid);
    const ssize_t written = write(file.get(), bytes->data(), bytes->size());
    // A short write, as on a full disk, counts as a failure too; the partial file stays.
    if (written < 0 || static_cast<std::size_t>(written) != bytes->size())
        throw InstallError("Stream write error");
}

void placeUninstaller(const std::string& source, const std::string& destination) {
    const std::string from = trimControls(source);
    const std::string to = trimControls(destination);
    // The same file under another spelling (a link in the folder's path) is also left alone:
    // deleting it would delete the very file that is to be copied.
    if (from == to || sameFile(from, to)) return;
    std::error_code ignored;
    // Removing first deletes a link at the destination itself, where copying alone would write
    // through it to its target.
    std::filesystem::remove(to, ignored);
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                               ignored);
}

void install(const std::string& installDir, const InstallContext& context) {
    WorkPage& page = context.page;
    if (!makeInstallFolder(installDir)) {
        page.messageBox().show("fail to make dir!", "OOooooP", MessageIcon::None);
        return;
    }
    page.setStatus("copy main exe to " + installDir);
    page.setBar(0);
    writePayloads(installDir, context);

    page.setStatus("Write to Registry");
    page.pump();
    page.pause(milliseconds(400));
    page.setBar(90);
    writeRegistryValues(installDir, context.registry);
    page.setBar(95);

    placeUninstaller(context.installerPath, installDir + std::string(kUninstallerName));

    page.setBar(20);
    page.setStatus("Create desktop icon  ");
    page.pump();
    page.pause(milliseconds(700));
    context.makeShortcuts();

    page.enableNext("Finish");
    page.setBar(100);
    page.setStatus("install has finish!");
}

}  // namespace tessaroy
