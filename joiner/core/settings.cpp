#include "joiner/core/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/fileerror.h"
#include "platform/core/posixfile.h"
#include "platform/core/profile.h"

namespace tessaroy::joiner {

namespace {

constexpr const char* kTitle = "Tessaroy";
constexpr const char* kWindowSection = "form1";
constexpr const char* kTextSection = "txt";

constexpr const char* kFileName = "misuc.dat";
// More than any settings file holds; a larger file beside the program is not copied.
constexpr std::size_t kCopyLimit = std::size_t(1) << 20;

bool writableForUser(const std::string& path) {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// The file beside the program, where there is one, and its folder.
bool besideProgramWritable(const SettingsEnvironment& env) {
    const std::string file = env.exeFolder + kFileName;
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && !writableForUser(file)) return false;
    return ::faccessat(AT_FDCWD, env.exeFolder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Each missing level, for this user alone, as XDG has its folders made.
int makeFolders(const std::string& folder) {
    for (auto at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1)) {
        if (::mkdir(folder.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    return 0;
}

// The user's own copy starts as the file beside the program, or with one empty line where
// that cannot be read.
int fillUserCopy(const SettingsEnvironment& env, const std::string& copy) {
    if (const int err = makeFolders(env.settingsFolder)) return err;
    std::string bytes;
    if (readRegularFile(env.exeFolder + kFileName, bytes, kCopyLimit) != 0) bytes = "\r\n";
    PosixFile file;
    const int err = file.open(copy, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY);
    if (err == EEXIST) return 0;  // another joiner of this user's made it meanwhile
    if (err) return err;
    if (const int failed = file.writeAll(bytes.data(), bytes.size())) return failed;
    return file.close();
}

// Makes the file hold one empty line when there is none yet. Returns the errno of a failure.
int ensureFileExists(const SettingsEnvironment& env, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return 0;
    if (path != env.exeFolder + kFileName) return fillUserCopy(env, path);
    PosixFile file;
    if (const int err = file.open(path, O_WRONLY | O_CREAT | O_TRUNC)) return err;
    if (const int err = file.writeAll("\r\n", 2)) return err;
    return file.close();
}

// The run-time's error box for a file that could not be created.
bool reportedCreateFailure(const SettingsEnvironment& env, const std::string& path,
                           MessageBox& box) {
    const int err = ensureFileExists(env, path);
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
    if (env.settingsFolder.empty()) return env.exeFolder + kFileName;
    if (env.settingsAlwaysInUserFolder || !besideProgramWritable(env))
        return env.settingsFolder + kFileName;
    return env.exeFolder + kFileName;
}

void loadSettings(SettingsWindow& window, std::string& lastOpenFolder,
                  const SettingsEnvironment& env, MessageBox& box) {
    const std::string desktop = env.desktopFolder;
    const std::string file = settingsFilePath(env);
    if (reportedCreateFailure(env, file, box)) return;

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
    if (reportedCreateFailure(env, file, box)) return false;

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
