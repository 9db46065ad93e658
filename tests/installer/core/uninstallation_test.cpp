#include "installer/core/uninstallation.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <vector>

#include "tempdir.h"

namespace tessaroy::installer {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr std::string_view kAppKey = "SOFTWARE\\Tessaroy";
constexpr std::string_view kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessaroy";
constexpr auto LM = RegistryRoot::LocalMachine;

// The work page as a list of what happened to it, in order. A close handled during a pump
// is what reads `armed`, so each pump records it.
class RecordingPage final : public WorkPage {
  public:
    explicit RecordingPage(const bool& armed) : armed_(armed) {}
    void setStatus(const std::string& text) override { events.push_back("status " + text); }
    void setBar(int position) override { events.push_back("bar " + std::to_string(position)); }
    void pump() override { events.push_back(armed_ ? "pump armed" : "pump"); }
    void pause(std::chrono::milliseconds duration) override {
        events.push_back("pause " + std::to_string(duration.count()));
    }
    void enableNext(const std::string& caption) override { events.push_back("next " + caption); }
    MessageBox& messageBox() override { return box_; }

    std::vector<std::string> events;

  private:
    class NoBox final : public MessageBox {
        void show(const std::string& text, const std::string&, MessageIcon) override {
            ADD_FAILURE() << "the uninstallation showed " << text;
        }
    };
    const bool& armed_;
    NoBox box_;
};

const std::vector<std::string> kFullRun = {
    "bar 90",
    "status delete Key from HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaroy",
    "pump",
    "pause 400",
    "bar 90",
    "bar 20",
    "status delete Files from INSTALLDIR",
    "pump",
    "pause 400",
    "bar 90",
    "bar 30",
    "status delete Desktop icon and  links",
    "pump",
    "pause 400",
    "bar 90",
    "bar 40",
    "bar 80",
    "pause 1500",
    "bar 100",
    "status unstall has finish!",
    "next finish",
};

// Deletes for real and keeps the list of every path it was asked to delete.
class RecordingRemover final : public FileRemover {
  public:
    void removeFile(const std::string& path) override {
        paths.push_back(path);
        FileRemover::removeFile(path);
    }
    void removeFolder(const std::string& path) override {
        paths.push_back(path);
        FileRemover::removeFolder(path);
    }
    std::vector<std::string> paths;
};

// A shortcut's Desktop Entry, as the installation in `folder` writes it.
std::string entryFor(const std::string& folder) {
    return "[Desktop Entry]\nType=Application\nName=Tessaroy\nExec=\"" + folder +
           "Tessaroy.exe\"\nPath=" + folder + "\n";
}

// A machine after an installation, all inside one temporary folder: the install folder
// with its five files, both hives, and the user's desktop and menu folders with the six
// shortcuts.
class Sandbox {
  public:
    Sandbox() {
        for (const char* name :
             {"Tessaroy.exe", "misuc.dat", "readme.chm", "Tessaroy.xml", "install.exe"})
            dir.write("opt/Tessaroy/" + std::string(name), name);
        for (const char* name :
             {"desktop/Tessaroy.desktop", "desktop/Readme.desktop", "applications/Tessaroy.desktop",
              "applications/Tessaroy/Tessaroy.desktop", "applications/Tessaroy/Uninstall.desktop",
              "applications/Tessaroy/Readme.desktop"})
            dir.write(name, entryFor(installDir()));
        dir.write("icons/tessaroy.svg", "<svg/>");
        registry.writeString(LM, kUninstallKey, "DisplayName", "Tessaroy");
        registry.writeString(LM, kUninstallKey, "UninstallString",
                             "\"" + installDir() + "install.exe\"");
        registry.writeString(LM, kAppKey, "exepath", installDir());
    }

    std::string installDir() const { return dir.folder() + "opt/Tessaroy/"; }
    std::string icon() const { return dir.file("icons/tessaroy.svg"); }

    // Runs the uninstallation; the recorded folder appears as INSTALLDIR in the events.
    void uninstall() {
        RecordingPage page(done);
        tessaroy::installer::uninstall({registry, page, remover, {}, icon()}, installDirOut, done);
        events = page.events;
        for (auto& e : events) {
            if (const auto at = e.find(installDirOut); !installDirOut.empty() && at != e.npos)
                e.replace(at, installDirOut.size(), "INSTALLDIR");
        }
    }

    bool exists(const std::string& relative) const { return fs::exists(dir.path() / relative); }
    std::vector<std::string> filesIn(const std::string& relative) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path() / relative))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    void expectEveryRemovalInside() const {
        for (const auto& p : remover.paths) EXPECT_EQ(p.rfind(dir.folder(), 0), 0u) << p;
    }

    TempDir dir;
    RegistryHives hives{dir.file("var/hklm.ini"), dir.file("config/hkcu.ini"), dir.file("desktop"),
                        dir.file("applications"), dir.file("applications"),    ""};
    Registry registry{hives};
    RecordingRemover remover;
    std::string installDirOut = "before";
    bool done = false;
    std::vector<std::string> events;
};

TEST(Uninstall, RemovesEverythingTheInstallationMadeButTheFolderAndItsCopy) {
    Sandbox s;
    s.registry.writeString(LM, "SOFTWARE\\Other", "kept", "yes");
    s.dir.write("desktop/Other.desktop", "the user's");

    s.uninstall();

    EXPECT_EQ(s.installDirOut, s.installDir());
    EXPECT_TRUE(s.done);
    EXPECT_EQ(s.filesIn("opt/Tessaroy"), std::vector<std::string>{"install.exe"});
    EXPECT_FALSE(s.registry.keyExists(LM, kAppKey));
    EXPECT_FALSE(s.registry.keyExists(LM, kUninstallKey));
    EXPECT_EQ(s.registry.readString(LM, "SOFTWARE\\Other", "kept"), "yes");
    EXPECT_EQ(s.filesIn("desktop"), std::vector<std::string>{"Other.desktop"});
    EXPECT_TRUE(s.filesIn("applications").empty());
    EXPECT_TRUE(s.filesIn("icons").empty());
    s.expectEveryRemovalInside();
}

// Older installations wrote the shortcuts under their link names; those go too.
TEST(Uninstall, RemovesShortcutsUnderTheirOldLinkNamesToo) {
    Sandbox s;
    for (const char* name : {"desktop/Tessaroy.lnk", "desktop/Readme.lnk",
                             "applications/Tessaroy.lnk", "applications/Tessaroy/Uninstall.lnk"})
        s.dir.write(name, entryFor(s.installDir()));
    s.uninstall();
    EXPECT_TRUE(s.filesIn("desktop").empty());
    EXPECT_TRUE(s.filesIn("applications").empty());
}

// A user's own installation, then one for all users that wrote its shortcuts under the same
// names: each uninstallation removes only the shortcuts that start it, whichever goes first,
// and the icon stays while the other's shortcuts show it. The install folder reached under
// another spelling is still this one.
TEST(Uninstall, LeavesTheShortcutsOfAnotherInstallation) {
    const struct {
        const char* what;
        std::vector<std::string> others;  // shortcuts that start the other installation
        std::vector<std::string> desktopLeft;
        std::vector<std::string> applicationsLeft;
        bool iconLeft;
    } cases[] = {
        {"all replaced by the other",
         {"desktop/Tessaroy.desktop", "desktop/Readme.desktop", "applications/Tessaroy.desktop",
          "applications/Tessaroy/Tessaroy.desktop", "applications/Tessaroy/Uninstall.desktop",
          "applications/Tessaroy/Readme.desktop"},
         {"Readme.desktop", "Tessaroy.desktop"},
         {"Tessaroy", "Tessaroy.desktop"},
         true},
        {"the desktop's replaced", {"desktop/Tessaroy.desktop"}, {"Tessaroy.desktop"}, {}, true},
        {"none replaced", {}, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox s;
        for (const std::string& name : c.others) s.dir.write(name, entryFor("/opt/Tessaroy/"));
        fs::create_directory_symlink(s.dir.path() / "opt", s.dir.path() / "linked");
        if (c.others.empty())
            s.dir.write("applications/Tessaroy/Readme.desktop",
                        entryFor(s.dir.folder() + "linked//Tessaroy/"));
        s.uninstall();
        EXPECT_EQ(s.filesIn("desktop"), c.desktopLeft);
        EXPECT_EQ(s.filesIn("applications"), c.applicationsLeft);
        EXPECT_EQ(fs::exists(s.icon()), c.iconLeft);
        EXPECT_EQ(s.filesIn("opt/Tessaroy"), std::vector<std::string>{"install.exe"});
        s.expectEveryRemovalInside();
    }
}

// An installation for all users, seen by a user whose own hive falls back on the machine's:
// the user may delete none of it, so nothing at all is deleted and the box says why.
TEST(Uninstall, RefusesBeforeDeletingWhatItsRightsCannotRemove) {
    Sandbox s;
    RegistryHives own = s.hives;
    own.localMachine = s.dir.file("user/hklm.ini");
    own.machineFallback = s.hives.localMachine;
    Registry registry(own);
    RecordingPage page(s.done);
    try {
        uninstall({registry, page, s.remover, {}, s.icon()}, s.installDirOut, s.done);
        FAIL() << "no error";
    } catch (const UninstallError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Only an administrator can remove Tessaroy, which was installed for all users. "
                  "Run \"sudo " +
                      s.installDir() + "install.exe\" to uninstall it");
    }
    EXPECT_FALSE(s.done);
    EXPECT_TRUE(page.events.empty());
    EXPECT_TRUE(s.remover.paths.empty());
    EXPECT_EQ(s.filesIn("opt/Tessaroy").size(), 5u);
    EXPECT_EQ(s.filesIn("desktop").size(), 2u);
    EXPECT_EQ(s.registry.readString(LM, kAppKey, "exepath"), s.installDir());
}

// The pumps are where a close of the window is handled: none may find the removal armed.
TEST(Uninstall, FollowsItsStepsOnTheWorkPageAndArmsOnlyAfterTheLastPump) {
    Sandbox s;
    s.uninstall();
    EXPECT_EQ(s.events, kFullRun);
}

TEST(Uninstall, KeepsTheProgramGroupThatHoldsAFileOfTheUser) {
    Sandbox s;
    s.dir.write("applications/Tessaroy/notes.txt", "mine");
    s.uninstall();
    EXPECT_EQ(s.filesIn("applications"), std::vector<std::string>{"Tessaroy"});
    EXPECT_EQ(s.filesIn("applications/Tessaroy"), std::vector<std::string>{"notes.txt"});
    EXPECT_TRUE(s.filesIn("desktop").empty());
}

// Whatever is already gone is passed over without a word, and the rest still goes.
TEST(Uninstall, PassesOverMissingPiecesSilently) {
    const struct {
        const char* what;
        std::function<void(Sandbox&)> remove;
    } cases[] = {
        {"uninstall entry", [](Sandbox& s) { s.registry.deleteKey(LM, kUninstallKey); }},
        {"some shortcuts",
         [](Sandbox& s) {
             fs::remove(s.dir.path() / "desktop/Readme.desktop");
             fs::remove(s.dir.path() / "applications/Tessaroy/Uninstall.desktop");
         }},
        {"program group",
         [](Sandbox& s) { fs::remove_all(s.dir.path() / "applications/Tessaroy"); }},
        {"payload files",
         [](Sandbox& s) {
             fs::remove(s.dir.path() / "opt/Tessaroy/Tessaroy.exe");
             fs::remove(s.dir.path() / "opt/Tessaroy/readme.chm");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox s;
        c.remove(s);
        s.uninstall();
        EXPECT_TRUE(s.done);
        EXPECT_FALSE(s.registry.keyExists(LM, kAppKey));
        EXPECT_FALSE(s.registry.keyExists(LM, kUninstallKey));
        EXPECT_TRUE(s.filesIn("desktop").empty());
        EXPECT_TRUE(s.filesIn("applications").empty());
        EXPECT_EQ(s.events, kFullRun);
        EXPECT_EQ(s.filesIn("opt/Tessaroy"), std::vector<std::string>{"install.exe"});
        s.expectEveryRemovalInside();
    }
}

// Without a recorded folder, or with one that is not absolute, the payload names would
// resolve against the current folder: nothing there may go.
TEST(Uninstall, WithoutAnAbsoluteInstallFolderDeletesNoPayloadFile) {
    for (const char* recorded : {"", "relative/"}) {
        SCOPED_TRACE(recorded);
        Sandbox s;
        const TempDir current;
        for (const char* name : {"Tessaroy.exe", "misuc.dat", "readme.chm", "Tessaroy.xml"}) {
            current.write(name, "not ours");
            current.write(std::string("relative/") + name, "not ours");
        }
        if (*recorded)
            s.registry.writeString(LM, kAppKey, "exepath", recorded);
        else
            s.registry.deleteValue(LM, kAppKey, "exepath");
        const auto previous = fs::current_path();
        fs::current_path(current.path());
        s.uninstall();
        fs::current_path(previous);

        EXPECT_EQ(s.installDirOut, recorded);
        EXPECT_TRUE(s.done);
        EXPECT_EQ(std::distance(fs::directory_iterator(current.path()), {}), 5);
        EXPECT_EQ(std::distance(fs::directory_iterator(current.path() / "relative"), {}), 4);
        EXPECT_EQ(s.filesIn("opt/Tessaroy").size(), 5u);
        EXPECT_TRUE(s.filesIn("desktop").empty());
        EXPECT_FALSE(s.registry.keyExists(LM, kUninstallKey));
        s.expectEveryRemovalInside();
    }
}

// A Shell Folders value that answers nothing would put the shortcut names at the root of
// the file system; those shortcuts are skipped and the others still go.
TEST(Uninstall, WithAShellFolderMissingDeletesNoShortcutOutsideTheUsersFolders) {
    const struct {
        const char* what;
        std::string RegistryHives::*folder;
        std::vector<std::string> desktopLeft;
        std::vector<std::string> applicationsLeft;
    } cases[] = {
        {"desktop", &RegistryHives::desktop, {"Readme.desktop", "Tessaroy.desktop"}, {}},
        {"start menu", &RegistryHives::startMenu, {}, {"Tessaroy.desktop"}},
        {"programs", &RegistryHives::programs, {}, {"Tessaroy"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox s;
        RegistryHives hives = s.hives;
        hives.*c.folder = "";
        Registry registry(hives);
        RecordingPage page(s.done);
        uninstall({registry, page, s.remover, {}, s.icon()}, s.installDirOut, s.done);

        EXPECT_TRUE(s.done);
        EXPECT_EQ(s.filesIn("desktop"), c.desktopLeft);
        EXPECT_EQ(s.filesIn("applications"), c.applicationsLeft);
        s.expectEveryRemovalInside();
    }
}

// Shortcuts lie in the user's own folders: under sudo they are removed with the user's
// rights, so a folder the user cannot change keeps its files.
TEST(Uninstall, RemovesShortcutsWithTheRightsOfTheirUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Sandbox s;
    fs::permissions(s.dir.path(), fs::perms::others_exec, fs::perm_options::add);
    RecordingPage page(s.done);
    uninstall({s.registry, page, s.remover, FileOwner{65534, 65534}, s.icon()}, s.installDirOut,
              s.done);

    EXPECT_EQ(s.filesIn("desktop"),
              (std::vector<std::string>{"Readme.desktop", "Tessaroy.desktop"}));
    EXPECT_EQ(s.filesIn("applications"),
              (std::vector<std::string>{"Tessaroy", "Tessaroy.desktop"}));
    EXPECT_EQ(s.filesIn("opt/Tessaroy"), std::vector<std::string>{"install.exe"});
    EXPECT_FALSE(s.registry.keyExists(LM, kUninstallKey));
    EXPECT_EQ(geteuid(), 0u);
}

}  // namespace
}  // namespace tessaroy::installer
