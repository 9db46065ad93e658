/*
 * Checks where the joiner's settings file lives, what loading it does to the window and what
 * saving puts back, using real files in temporary folders. A test typically prepares misuc.dat or
 * leaves it out, calls loadSettings, changes the window or lastOpenFolder, calls saveSettings,
 * then compares file text, window values and message boxes. The Settings fixture shares one
 * environment, window and box among these steps, so changes to env must come before the call that
 * is to see them. The table test for file permissions builds its own folders and runs the calls as
 * an ordinary user, because root may write nearly everything.
 */
#include "joiner/core/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/profile.h"
#include "recordingbox.h"
#include "tempdir.h"

namespace tessaroy::joiner {
namespace {

// Its starting values differ from the defaults a load gives (103 against 159, 46 against 272), so
// a test can tell a window that was filled from one left alone.
struct FakeWindow : SettingsWindow {
    int topEdge = 103;  // the window's designed place
    int leftEdge = 46;
    std::string name;
    // The marker separates "never set" from "set to an empty string", which an empty OpenP= line
    // in the file really produces.
    std::string openFolder = "<unset>";
    int top() const override { return topEdge; }
    int left() const override { return leftEdge; }
    void moveTop(int v) override { topEdge = v; }
    void moveLeft(int v) override { leftEdge = v; }
    std::string outputName() const override { return name; }
    void setOutputName(const std::string& v) override { name = v; }
    void setOpenDialogFolder(const std::string& v) override { openFolder = v; }
};

class Settings : public testing::Test {
  protected:
    // Must stay the first member: env and file are initialised from it, and members are
    // initialised in the order of their declaration.
    test::TempDir dir;
    SettingsEnvironment env{dir.folder(), "/home/u/Desktop", 1024, 768, "", "", ""};
    std::string file = dir.file("misuc.dat");
    FakeWindow window;
    test::RecordingBox box;

    // The texts of the boxes shown, each of which must be the run-time's error box.
    std::vector<std::string> boxTexts() const {
        // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value.
        // Nothing clears box.shown, so a second call also returns the texts from earlier steps of
        // the same test.
        std::vector<std::string> texts;
        for (const auto& b : box.shown) {
            EXPECT_EQ(b.title, "Tessaroy");
            EXPECT_EQ(b.icon, MessageIcon::Error);
            texts.push_back(b.text);
        }
        return texts;
    }
    // Travels both ways: loadSettings fills it and saveSettings writes it as OpenP. The window
    // only receives the folder and cannot report it back.
    std::string lastOpenFolder;
};

// The first join of a new account must write somewhere that exists: the desktop folder,
// else the videos folder, else home. The open dialog still starts at the desktop folder.
TEST_F(Settings, DefaultOutputGoesToTheFirstFolderThatExists) {
    test::TempDir home;
    const std::string desktop = home.folder() + "Desktop";
    const std::string videos = home.folder() + "Videos";
    const std::string homeFolder = home.path().string();
    // The order of the cases matters, because folders made for one case remain for the next. Each
    // case therefore only adds folders, going from the last choice to the first.
    const struct {
        const char* what;
        std::vector<std::string> made;
        std::string expected;
    } cases[] = {
        {"no desktop, no videos", {}, homeFolder},
        {"videos only", {videos}, videos},
        {"desktop and videos", {desktop, videos}, desktop},
    };
    env.desktopFolder = desktop;
    env.videosFolder = videos;
    env.homeFolder = homeFolder;
    for (const auto& c : cases) {
        for (const std::string& folder : c.made) std::filesystem::create_directories(folder);
        // Without this the next load would find the file left by the previous case and would no
        // longer be a first start.
        std::filesystem::remove(file);
        loadSettings(window, lastOpenFolder, env, box);
        EXPECT_EQ(window.name, c.expected + "/joined.mpg") << c.what;
        EXPECT_EQ(window.openFolder, desktop) << c.what;
    }
    // This folder is never created, so with Desktop and Videos removed below, all three candidates
    // are missing.
    env.homeFolder = home.folder() + "gone";
    std::filesystem::remove_all(home.path() / "Desktop");
    std::filesystem::remove_all(home.path() / "Videos");
    std::filesystem::remove(file);
    loadSettings(window, lastOpenFolder, env, box);
    EXPECT_EQ(window.name, desktop + "/joined.mpg") << "none exists: the desktop as before";
    EXPECT_TRUE(boxTexts().empty());
}

TEST_F(Settings, FirstStartCreatesTheFileAndUsesDefaults) {
    loadSettings(window, lastOpenFolder, env, box);
    // A first load creates the file with just one empty line. The defaults go to the window and
    // reach the file only with a save.
    EXPECT_EQ(test::readFile(file), "\r\n");
    EXPECT_EQ(window.topEdge, 159);
    EXPECT_EQ(window.leftEdge, 272);
    EXPECT_EQ(window.name, "/home/u/Desktop/joined.mpg");
    EXPECT_EQ(window.openFolder, "/home/u/Desktop");
    EXPECT_EQ(lastOpenFolder, "/home/u/Desktop");
    EXPECT_TRUE(boxTexts().empty());
}

// Sections without keys must give the same defaults as a new file.
TEST_F(Settings, InstalledTemplateGivesDefaultsAndCloseFillsBothSections) {
    dir.write("misuc.dat", "[form1]\r\n\r\n\r\n[txt]\r\n");
    loadSettings(window, lastOpenFolder, env, box);
    EXPECT_EQ(window.topEdge, 159);
    EXPECT_EQ(window.name, "/home/u/Desktop/joined.mpg");

    lastOpenFolder = "/media/clips/";
    ASSERT_TRUE(saveSettings(window, lastOpenFolder, env, box));
    // New keys go directly below their section's header, so the two blank lines still separate the
    // sections afterwards.
    EXPECT_EQ(test::readFile(file),
              "[form1]\r\ntop=159\r\nleft=272\r\n\r\n\r\n[txt]\r\n"
              "Saven=/home/u/Desktop/joined.mpg\r\nOpenP=/media/clips/\r\n");
}

TEST_F(Settings, RoundTripThroughARestartKeepsWhatTheUserLeft) {
    loadSettings(window, lastOpenFolder, env, box);
    // Positions are stored and restored as they are, with no clamping to the 1024 by 768 given in
    // env.
    window.topEdge = -40;  // dragged partly off the screen
    window.leftEdge = 2000;
    // An empty value that is present differs from a missing key: it comes back empty, while a
    // missing Saven gives the default joined.mpg path.
    window.name = "";
    lastOpenFolder = "/srv/a b/";
    ASSERT_TRUE(saveSettings(window, lastOpenFolder, env, box));

    FakeWindow next;
    std::string nextFolder;
    loadSettings(next, nextFolder, env, box);
    EXPECT_EQ(next.topEdge, -40);
    EXPECT_EQ(next.leftEdge, 2000);
    EXPECT_EQ(next.name, "");  // an empty box stays empty
    EXPECT_EQ(next.openFolder, "/srv/a b/");
    EXPECT_EQ(nextFolder, "/srv/a b/");
    EXPECT_TRUE(boxTexts().empty());
}

// Section and key names match in any case, and 0x40 is read as hexadecimal, 4 * 16 = 64. The text
// abc is no number, so left falls back to 272, while the empty OpenP counts as a value. Saving
// must leave keys it does not know in place.
TEST_F(Settings, HandEditedValuesFollowTheProfileRules) {
    dir.write("misuc.dat", "[FORM1]\r\nTOP=0x40\r\nleft=abc\r\n[txt]\r\nOpenP=\r\nother=kept\r\n");
    loadSettings(window, lastOpenFolder, env, box);
    EXPECT_EQ(window.topEdge, 64);
    EXPECT_EQ(window.leftEdge, 272);
    EXPECT_EQ(window.openFolder, "");
    EXPECT_EQ(lastOpenFolder, "");
    ASSERT_TRUE(saveSettings(window, lastOpenFolder, env, box));
    EXPECT_EQ(profileReadString(file, "txt", "other", ""), "kept");
}

TEST_F(Settings, FileThatCannotBeCreatedLeavesTheWindowAsDesigned) {
    // The folder is never made, so the file can be neither found nor created.
    env.exeFolder = dir.file("gone/");
    loadSettings(window, lastOpenFolder, env, box);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Invalid filename."});
    EXPECT_EQ(window.topEdge, 103);
    EXPECT_EQ(window.leftEdge, 46);
    EXPECT_EQ(window.name, "");
    EXPECT_EQ(window.openFolder, "<unset>");
    EXPECT_EQ(lastOpenFolder, "");

    EXPECT_FALSE(saveSettings(window, lastOpenFolder, env, box));
    // One box from the load and one from the save, since the list keeps growing.
    EXPECT_EQ(boxTexts().size(), 2u);
}

TEST_F(Settings, KeyThatCannotBeWrittenStopsTheSave) {
    std::filesystem::create_directory(file);  // exists, but is no file to write
    // A save writes four values, yet only one box may appear: the first failed key ends it instead
    // of repeating the error for the others.
    EXPECT_FALSE(saveSettings(window, lastOpenFolder, env, box));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Unable to write to " + file + "."});
}

// A packaged joiner keeps its settings in the user's configuration folder, with the same
// content and rules, and nothing beside the executable, even where it could write there.
TEST_F(Settings, PackagedJoinerKeepsItsSettingsInTheUserFolder) {
    env.settingsFolder = dir.file("config/tessaroy/");
    // The temporary folder is writable, so without this flag the file beside the program would be
    // chosen.
    env.settingsAlwaysInUserFolder = true;
    EXPECT_EQ(settingsFilePath(env), dir.file("config/tessaroy/misuc.dat"));
    loadSettings(window, lastOpenFolder, env, box);
    window.name = "/home/u/Desktop/out.mpg";
    ASSERT_TRUE(saveSettings(window, lastOpenFolder, env, box));
    EXPECT_TRUE(box.shown.empty());
    EXPECT_NE(test::readFile(dir.file("config/tessaroy/misuc.dat")).find("/home/u/Desktop/out.mpg"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(file));
}

constexpr uid_t kUser = 4242;

// Where the test runs as root, the scope runs as a user of its own, for whom root's files are
// not writable, as for anyone who starts a joiner installed for all users.
class AsUser {
  public:
    // The answer is kept because geteuid() gives another result once the switch is made, and the
    // destructor must know whether there is anything to undo.
    AsUser() : root_(::geteuid() == 0) {
        // The group goes first: after seteuid the process no longer has the right to change its
        // group.
        if (root_ && (::setegid(kUser) != 0 || ::seteuid(kUser) != 0))
            throw std::runtime_error("seteuid");
    }
    ~AsUser() {
        // The reverse order, since user 0 must be regained before the group can be set. A
        // destructor cannot usefully throw, and going on under the wrong user would spoil later
        // tests, so the process ends.
        if (root_ && (::seteuid(0) != 0 || ::setegid(0) != 0)) std::abort();
    }
    // A copy would restore root at its own end while the first scope still counts on being the
    // user.
    AsUser(const AsUser&) = delete;
    AsUser& operator=(const AsUser&) = delete;

  private:
    bool root_;
};

// Makes `path` writable for the user of AsUser or not: as root by handing it over, else by
// its mode.
void setWritable(const std::string& path, bool writable, mode_t readOnlyMode) {
    // Two of the four combinations need no work: what root created stays root's, and what an
    // ordinary user created is already writable for that user. As root, readOnlyMode is ignored.
    if (::geteuid() == 0) {
        if (writable) {
            ASSERT_EQ(::chown(path.c_str(), kUser, kUser), 0);
        }
    } else if (!writable) {
        ASSERT_EQ(::chmod(path.c_str(), readOnlyMode), 0);
    }
}

// The settings stay beside the program while the user may write the file and its folder;
// otherwise the user's own copy under the configuration folder is used, first filled from the
// file beside the program, and the file beside the program is never written.
TEST(SettingsPlace, UserCopyWhereTheProgramsFileOrFolderIsNotWritable) {
    // Each possible source has its own top value, so the loaded number tells which was read: 77
    // from this file, 12 from an earlier user copy, 159 from the defaults.
    const std::string installed = "[form1]\r\ntop=77\r\nleft=88\r\n[txt]\r\n";
    const struct {
        const char* what;
        bool folderWritable;
        std::optional<std::string> beside;
        bool besideWritable;
        std::optional<std::string> userCopy;
        bool usesUserCopy;
        int top;
    } cases[] = {
        {"own folder, no file yet", true, std::nullopt, true, std::nullopt, false, 159},
        {"own folder and file", true, installed, true, std::nullopt, false, 77},
        {"own folder, file of root's", true, installed, false, std::nullopt, true, 77},
        {"root's folder and file", false, installed, false, std::nullopt, true, 77},
        {"root's folder, file handed to the user", false, installed, true, std::nullopt, true, 77},
        {"root's folder, no file", false, std::nullopt, false, std::nullopt, true, 159},
        {"root's folder, user copy made before", false, installed, false, "[form1]\r\ntop=12\r\n",
         true, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        // Lets the user of AsUser pass through to the folders below, whatever mode the temporary
        // folder was created with.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        const std::string program = dir.file("Tessaroy/");
        const std::string home = dir.file("home/");
        std::filesystem::create_directories(program);
        std::filesystem::create_directories(home);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(home.c_str(), kUser, kUser), 0);
        }
        const std::string beside = program + "misuc.dat";
        const std::string copy = home + ".config/tessaroy/misuc.dat";
        if (c.beside) {
            dir.write("Tessaroy/misuc.dat", *c.beside);
            setWritable(beside, c.besideWritable, 0444);
        }
        if (c.userCopy) {
            std::filesystem::create_directories(home + ".config/tessaroy");
            dir.write("home/.config/tessaroy/misuc.dat", *c.userCopy);
            // Created by root, each level belongs to root, so handing over the file alone would
            // leave its folders closed to new files.
            for (const std::string& p : {home + ".config", home + ".config/tessaroy", copy}) {
                if (::geteuid() == 0) {
                    ASSERT_EQ(::chown(p.c_str(), kUser, kUser), 0);
                }
            }
        }
        // Has to follow the writing of the file beside the program, because an ordinary user could
        // not create it in a folder of mode 0555.
        setWritable(program, c.folderWritable, 0555);
        const std::string besideBefore = c.beside ? test::readFile(beside) : "";

        SettingsEnvironment env{
            program, "/home/u/Desktop", 1024, 768, home + ".config/tessaroy/", "", ""};
        FakeWindow window;
        std::string lastOpenFolder;
        test::RecordingBox box;
        {
            // Only the calls under test run as the user. The end of the block restores root before
            // the results are read and the folders are removed.
            const AsUser user;
            EXPECT_EQ(settingsFilePath(env), c.usesUserCopy ? copy : beside);
            loadSettings(window, lastOpenFolder, env, box);
            window.name = "/srv/out.mpg";
            EXPECT_TRUE(saveSettings(window, lastOpenFolder, env, box));
        }
        EXPECT_TRUE(box.shown.empty());
        EXPECT_EQ(window.topEdge, c.top);
        const std::string kept = test::readFile(c.usesUserCopy ? copy : beside);
        EXPECT_NE(kept.find("Saven=/srv/out.mpg"), std::string::npos) << kept;
        if (c.usesUserCopy) {
            EXPECT_EQ(c.beside ? test::readFile(beside) : "", besideBefore);
            // The text comparison above uses an empty string when there was no file, so this line
            // is what notices a file newly created beside the program.
            EXPECT_EQ(std::filesystem::exists(beside), c.beside.has_value());
        } else {
            EXPECT_FALSE(std::filesystem::exists(copy));
        }
        ::chmod(program.c_str(), 0755);
    }
}

// A line end inside a value would split it into two lines of the file. Such a value is skipped and
// its old one kept, while the save still succeeds without a box. No load happens here, so left=46
// is the fake window's own starting value.
TEST_F(Settings, ValueWithALineEndIsNotSavedAndTheRestIs) {
    dir.write("misuc.dat", "[form1]\r\ntop=1\r\n[txt]\r\nSaven=/old.mpg\r\nOpenP=/old/\r\n");
    window.name = "/clips/two\nlines.mpg";
    lastOpenFolder = "/new/\r/";
    window.topEdge = 7;
    ASSERT_TRUE(saveSettings(window, lastOpenFolder, env, box));
    EXPECT_TRUE(boxTexts().empty());
    EXPECT_EQ(test::readFile(file),
              "[form1]\r\ntop=7\r\nleft=46\r\n[txt]\r\nSaven=/old.mpg\r\nOpenP=/old/\r\n");
}

}  // namespace
}  // namespace tessaroy::joiner
