#pragma once

#include <string>

#include "platform/core/messagebox.h"

namespace tessaroy::joiner {

// What the settings read and write of the main window.
class SettingsWindow {
  public:
    virtual ~SettingsWindow() = default;
    virtual int top() const = 0;
    virtual int left() const = 0;
    virtual void moveTop(int top) = 0;
    virtual void moveLeft(int left) = 0;
    virtual std::string outputName() const = 0;
    virtual void setOutputName(const std::string& name) = 0;
    virtual void setOpenDialogFolder(const std::string& folder) = 0;
};

struct SettingsEnvironment {
    std::string exeFolder;      // the joiner's own folder, ending in "/"
    std::string desktopFolder;  // without a trailing "/"
    int screenWidth = 0;
    int screenHeight = 0;
    // The user's own folder for misuc.dat ($XDG_CONFIG_HOME/tessaroy/), ending in "/". The
    // file beside the executable is used while both it and its folder are writable for the
    // user running the joiner; otherwise (an install for all users, whose files are root's)
    // the user's own copy is, first filled from the one beside the executable. Empty: always
    // beside the executable.
    std::string settingsFolder;
    // Where the default output goes when the desktop folder does not exist (most window
    // managers and new accounts have none): the videos folder, else the home folder. Both
    // without a trailing "/".
    std::string videosFolder;
    std::string homeFolder;
    // A packaged joiner lives in a folder that is root's, root included: its settings are
    // always the user's own.
    bool settingsAlwaysInUserFolder = false;
};

// The file that keeps the four settings, as the rules above choose it now.
std::string settingsFilePath(const SettingsEnvironment& env);

// Run once while the main window is created. A file that cannot be created shows the
// error box (titled "Tessaroy") and leaves everything else as it was.
void loadSettings(SettingsWindow& window, std::string& lastOpenFolder,
                  const SettingsEnvironment& env, MessageBox& box);

// Run once when the main window closes; stops at the first failed write after showing
// the error box. Returns false when something could not be written. A value holding CR
// or LF is left out (the key keeps its old value); the others are still written.
bool saveSettings(const SettingsWindow& window, const std::string& lastOpenFolder,
                  const SettingsEnvironment& env, MessageBox& box);

}  // namespace tessaroy::joiner
