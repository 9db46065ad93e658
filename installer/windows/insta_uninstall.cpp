// The wizard's uninstallation and self-removal.
#include <stdexcept>

#include "installer/core/selfremoval.h"
#include "installer/core/shortcuts.h"
#include "installer/core/uninstallation.h"
#include "installer/windows/insta.h"

namespace tessaroy::installer {

void TForm1::dodel() {
    FileRemover files;
    uninstall({services().registry, workPage(), files, services().folders.owner,
               iconFile(services().folders)},
              InstallDir, UninstallDone);
}

namespace {

FileError writeScriptAs(const std::optional<FileOwner>& runAs, const std::string& path,
                        const std::string& text, PosixFile& script) {
    const ActAsUser asUser(runAs);
    if (!asUser.ok()) return fileError(EPERM, path);
    return writeSelfRemovalScript(path, text, script);
}

}  // namespace

// A script that cannot be written raises the run-time's I/O error: nothing is started and
// the program goes on. Without a full path of its own file the installer has nothing to
// remove and only ends.
void TForm1::DeleteMe() {
    const std::string& program = services().exePath;
    if (!program.empty() && program.front() == '/') {
        const std::string scriptPath = selfRemovalScriptPath(program);
        const auto runAs = selfRemovalUser(program);
        PosixFile script;
        const FileError error = writeScriptAs(
            runAs, scriptPath, selfRemovalScript(ShortPath(program), scriptPath, currentProcess()),
            script);
        if (error.code != 0) throw std::runtime_error(error.message);
        startSelfRemovalScript(script, runAs);
    }
    if (services().terminate) services().terminate();
}

}  // namespace tessaroy::installer
