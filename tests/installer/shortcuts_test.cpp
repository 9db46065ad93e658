/*
 * Runs makeShortcuts for a user whose home is a temporary folder and reads the files it leaves.
 * The program group's links go through a callback, which here records each name and then calls
 * makeProgramGroupLink with a real registry; the other links are made without it. The tests
 * compare the stored fields, the order of the callback's calls and the number of files, then
 * repeat the run over existing and missing folders.
 */
#include "installer/shortcuts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "tempdir.h"

namespace tessaroy {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;

// Keeps the values as they stand in the file, with quotes and escapes, so expected Exec strings
// have to include the quotes. Lines without an equals sign, such as the section header, are
// skipped.
std::map<std::string, std::string> entryKeys(const std::string& file) {
    std::map<std::string, std::string> keys;
    std::istringstream in(readFile(file));
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// A user whose folders lie in a temporary home, and an installed program beside them.
struct Desk {
    // Has to come first, since installDir is initialised from it.
    TempDir home;
    UserFolders folders;
    std::unique_ptr<Registry> registry;
    std::string installDir = home.folder() + "opt/Tessaroy/";
    std::vector<std::string> calls;

    // Creates the program files but neither the desktop nor the menu folder, so the first run in
    // each test has to make whatever it lacks.
    Desk() {
        folders.home = home.path().string();
        folders.desktop = home.file("Desktop");
        folders.startMenu = folders.programs = home.file(".local/share/applications");
        registry = std::make_unique<Registry>(RegistryHives{home.file("hklm.ini"),
                                                            home.file("hkcu.ini"), folders.desktop,
                                                            folders.startMenu, folders.programs});
        home.write("opt/Tessaroy/Tessaroy.exe", "elf");
        home.write("opt/Tessaroy/install.exe", "elf");
        // With execute permission the two programs are started directly; the help file gets none
        // and is expected to open through xdg-open.
        for (const char* exe : {"Tessaroy.exe", "install.exe"})
            fs::permissions(installDir + exe, fs::perms::owner_all);
        home.write("opt/Tessaroy/readme.chm", "ITSF");
    }
    void make() {
        makeShortcuts(installDir, folders,
                      [this](const std::string& target, const std::string& name,
                             const std::string& description) {
                          // Recorded before the link is made, so the list shows the order of the
                          // requests.
                          calls.push_back(name);
                          makeProgramGroupLink(*registry, target, name, description);
                      });
    }
};

struct Expected {
    std::string file;  // under the home folder
    std::string exec;
    std::string comment;  // empty: none
};

TEST(Shortcuts, SixShortcutsWithTheirFields) {
    Desk desk;
    desk.make();
    const std::string dir = desk.installDir;
    const std::vector<Expected> expected = {
        {"Desktop/Tessaroy.lnk", "\"" + dir + "Tessaroy.exe\"", ""},
        {"Desktop/Readme.lnk", "\"xdg-open\" \"" + dir + "readme.chm\"", ""},
        {".local/share/applications/Tessaroy.lnk", "\"" + dir + "Tessaroy.exe\"", ""},
        {".local/share/applications/Tessaroy/Uninstall.lnk", "\"" + dir + "install.exe\"",
         "uninstall the soft"},
        {".local/share/applications/Tessaroy/Readme.lnk", "\"xdg-open\" \"" + dir + "readme.chm\"",
         "help to operate Tessaroy"},
        {".local/share/applications/Tessaroy/Tessaroy.lnk", "\"" + dir + "Tessaroy.exe\"",
         "start Tessaroy"},
    };
    for (const auto& e : expected) {
        const auto keys = entryKeys(desk.home.file(e.file));
        // Stops with the file's name here; without it, at() would throw on a missing field and
        // hide which shortcut was absent.
        ASSERT_FALSE(keys.empty()) << e.file;
        EXPECT_EQ(keys.at("Exec"), e.exec) << e.file;
        EXPECT_EQ(keys.at("Path"), dir) << e.file;
        EXPECT_EQ(keys.at("Type"), "Application");
        EXPECT_EQ(keys.at("Terminal"), "false");
        // The comment and the show command appear together: the three links of the program group
        // have both, the others neither.
        if (e.comment.empty()) {
            EXPECT_EQ(keys.count("Comment"), 0u) << e.file;
            EXPECT_EQ(keys.count("X-Tessaroy-ShowCommand"), 0u) << e.file;
        } else {
            EXPECT_EQ(keys.at("Comment"), e.comment) << e.file;
            EXPECT_EQ(keys.at("X-Tessaroy-ShowCommand"), "1") << e.file;
        }
    }
    EXPECT_EQ(desk.calls, (std::vector<std::string>{"Tessaroy/Uninstall.lnk", "Tessaroy/Readme.lnk",
                                                    "Tessaroy/Tessaroy.lnk"}));
    // Four files are one Tessaroy link in the menu folder itself and three in its Tessaroy group.
    // Any temporary file left below .local would raise the count.
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(desk.home.file(".local")))
        count += entry.is_regular_file();
    EXPECT_EQ(count, 4u);
}

TEST(Shortcuts, SecondInstallationReplacesTheFirstSet) {
    Desk desk;
    desk.make();
    // Content that is no entry at all makes sure the second run rewrites the file and does not
    // merely find it present.
    desk.home.write("Desktop/Tessaroy.lnk", "stale");
    desk.make();
    EXPECT_EQ(entryKeys(desk.home.file("Desktop/Tessaroy.lnk")).at("Name"), "Tessaroy");
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(desk.home.file("Desktop"))) {
        (void)entry;
        ++count;
    }
    // Tessaroy and Readme, so the second run added no copies under other names.
    EXPECT_EQ(count, 2u);
}

TEST(Shortcuts, ExistingProgramGroupKeepsItsOtherFiles) {
    Desk desk;
    // Writing this file creates the group's folder before the run, so the shortcuts have to go
    // into it without clearing it.
    const std::string own = desk.home.write(".local/share/applications/Tessaroy/notes.txt", "mine");
    desk.make();
    EXPECT_EQ(readFile(own), "mine");
    EXPECT_TRUE(fs::exists(desk.home.file(".local/share/applications/Tessaroy/Tessaroy.lnk")));
}

TEST(Shortcuts, MissingFoldersOfAFreshAccountAreMade) {
    Desk desk;
    // Confirms the starting point: if the fixture ever made these folders, the test would no
    // longer prove anything.
    ASSERT_FALSE(fs::exists(desk.folders.desktop));
    ASSERT_FALSE(fs::exists(desk.folders.programs));
    desk.make();
    EXPECT_TRUE(fs::exists(desk.home.file("Desktop/Readme.lnk")));
    EXPECT_TRUE(fs::exists(desk.home.file(".local/share/applications/Tessaroy/Uninstall.lnk")));
}

TEST(Shortcuts, FolderPartKeepsTheTrailingSlash) {
    // The folder part runs up to and including the last slash, so a path that already ends in one
    // is returned whole and a bare name gives an empty string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/opt/Tessaroy/Tessaroy.exe", "/opt/Tessaroy/"},
        {"/opt/Tessaroy/", "/opt/Tessaroy/"},
        {"/x", "/"},
        {"name", ""},
    };
    for (const auto& [path, folder] : cases) EXPECT_EQ(folderPart(path), folder) << path;
}

}  // namespace
}  // namespace tessaroy
