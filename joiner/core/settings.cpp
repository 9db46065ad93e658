#include "joiner/core/settings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/core/fileerror.h"
#include "platform/core/posixfile.h"
#include "platform/core/profile.h"

namespace tessaroy::joiner {

namespace {

constexpr const char* kTitle = "Tessaroy";
constexpr const char* kWindowSection = "form1";
constexpr const char* kTextSection = "txt";

// Makes the file hold one empty line when there is none yet. Returns the errno of a failure.
int ensureFileExists(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return 0;
    PosixFile file;
    if (const int err = file.open(path, O_WRONLY | O_CREAT | O_TRUNC)) return err;
    if (const int err = file.writeAll("\r\n", 2)) return err;
    return file.close();
}

// The run-time's error box for a file that could not be created.
bool reportedCreateFailure(const std::string& path, MessageBox& box) {
    const int err = ensureFileExists(path);
    if (err == 0) return false;
    box.show(fileError(err, path).message + ".", kTitle, MessageIcon::Error);
    return true;
}

// The first of the desktop, videos and home folders that exists, so that the first join of
// a new user writes somewhere; the desktop folder when none does.
std::string outputFolder(const SettingsEnvironment& env) {
    for (const std::string* folder : {&env.desktopFolder, &env.videosFolder, &env.homeFolder}) {
        struct stat st {};
        if (!folder->empty() && ::stat(folder->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return *folder;
    }
    return env.desktopFolder;
}

}  // namespace

std::string settingsFilePath(const SettingsEnvironment& env) {
    return (env.settingsFolder.empty() ? env.exeFolder : env.settingsFolder) + "misuc.dat";
}

void loadSettings(SettingsWindow& window, std::string& lastOpenFolder,
                  const SettingsEnvironment& env, MessageBox& box) {
    const std::string desktop = env.desktopFolder;
    const std::string file = settingsFilePath(env);
    if (reportedCreateFailure(file, box)) return;

    window.moveTop(profileReadInt(file, kWindowSection, "top", env.screenHeight / 2 - 225));
    window.moveLeft(profileReadInt(file, kWindowSection, "left", env.screenWidth / 2 - 240));
    window.setOutputName(
        profileReadString(file, kTextSection, "Saven", outputFolder(env) + "/joined.mpg"));
    const std::string openFolder = profileReadString(file, kTextSection, "OpenP", desktop);
    window.setOpenDialogFolder(openFolder);
    lastOpenFolder = openFolder;
}

bool saveSettings(const SettingsWindow& window, const std::string& lastOpenFolder,
                  const SettingsEnvironment& env, MessageBox& box) {
    const std::string file = settingsFilePath(env);
    if (reportedCreateFailure(file, box)) return false;

    const std::string values[][3] = {
        {kWindowSection, "top", std::to_string(window.top())},
        {kWindowSection, "left", std::to_string(window.left())},
        {kTextSection, "Saven", window.outputName()},
        {kTextSection, "OpenP", lastOpenFolder},
    };
    for (const auto& [section, key, value] : values) {
        // A name may hold a line end, which the file cannot: that value is not saved, and
        // the key keeps what it had.
        if (value.find_first_of("\r\n") != std::string::npos) continue;
        if (profileWriteString(file, section, key, value) != 0) {
            box.show("Unable to write to " + file + ".", kTitle, MessageIcon::Error);
            return false;
        }
    }
    return true;
}

}  // namespace tessaroy::joiner
