#pragma once

#include <QApplication>
#include <QFile>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "joiner/windows/joinerdialogs.h"
#include "joiner/windows/xvfp.h"
#include "platform/core/messagebox.h"
#include "platform/core/pump.h"
#include "platform/system/qt/shellopen.h"
#include "recordingbox.h"
#include "tempdir.h"

namespace tessaroy::test {

// Points HOME and the XDG folders into a temporary folder, so nothing a test runs can
// reach the real ones.
class TempHome {
  public:
    TempHome() {
        for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                "XDG_DESKTOP_DIR", "XDG_RUNTIME_DIR"}) {
            const std::string folder = dir_.folder() + var;
            std::filesystem::create_directories(folder);
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
            setenv(var, folder.c_str(), 1);
        }
    }

  private:
    TempDir dir_;
};

// The dialogs answer from queues set by the test; an empty queue answers "cancel".
class FakeDialogs final : public joiner::JoinerDialogs {
  public:
    std::vector<std::vector<std::string>> openAnswers;
    std::vector<std::string> folderAnswers;
    std::vector<std::string> saveAnswers;
    std::string openFolder;
    std::string saveExtension = "mpg";
    int openShown = 0;
    int saveShown = 0;

    std::vector<std::string> chooseClipFiles() override {
        ++openShown;
        return take(openAnswers, std::vector<std::string>{});
    }
    void setOpenDialogFolder(const std::string& folder) override { openFolder = folder; }
    void setSaveDefaultExtension(const std::string& extension) override {
        saveExtension = extension;
    }
    std::string BrowseFolder() override { return take(folderAnswers, std::string{}); }
    std::string chooseSaveName() override {
        ++saveShown;
        return take(saveAnswers, std::string{});
    }

  private:
    template <typename T>
    static T take(std::vector<T>& queue, T none) {
        if (queue.empty()) return none;
        T first = queue.front();
        queue.erase(queue.begin());
        return first;
    }
};

class FakeShell final : public ShellOpener {
  public:
    std::vector<QUrl> opened;
    void open(const QUrl& url) override { opened.push_back(url); }
};

// Runs Qt's events like the real pump, and a test's action at a chosen call.
class ScriptedPump final : public MessagePump {
  public:
    int calls = 0;
    int actAt = -1;
    std::function<void()> action;
    void processMessages() override {
        ++calls;
        if (calls == actAt && action) action();
        QCoreApplication::processEvents();
    }
};

// What a test's main window is made of: fakes for its dialogs, shell, box and pump, and a home
// and a program folder (where its settings file goes) of its own in a temporary folder.
struct MainWindowParts {
    MainWindowParts() { std::filesystem::create_directories(exe); }

    std::string desktop() const { return dir.folder() + "Desktop"; }
    // A 1024 x 768 desktop; the settings as they are in the program folder.
    joiner::SettingsEnvironment environment() const {
        return {exe, desktop(), 1024, 768, "", "", ""};
    }
    joiner::Form1Services services(const joiner::SettingsEnvironment& env) {
        return {env, box, dialogs, shell, reader, pump};
    }
    std::unique_ptr<joiner::TForm1> makeForm() {
        return std::make_unique<joiner::TForm1>(services(environment()));
    }

    TempHome home;
    TempDir dir;
    std::string exe = dir.folder() + "exe/";
    FakeDialogs dialogs;
    FakeShell shell;
    RecordingBox box;
    ScriptedPump pump;
    joiner::PosixDirectoryReader reader;
};

}  // namespace tessaroy::test
