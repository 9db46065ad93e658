/*
 * Runs the shortcut installation inside a temporary home folder and checks the files it leaves
 * there. The fixture lays out a fake installed program, gives makeShortcuts the user's folders,
 * and supplies a callback that turns each program group link into a file through the registry. The
 * tests then read the desktop entries back as key and value pairs and compare them with what a
 * menu or desktop needs. Further tests cover repeated installation, folders that exist already or
 * not yet, and the splitting of a path.
 */
#include "installer/core/shortcuts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "tempdir.h"

namespace tessaroy::installer {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;

// Splits each line at its first '=', so a value may itself contain one. Lines without '=', such as
// the [Desktop Entry] header, are dropped, and a repeated key keeps its last value.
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
    // Must stay the first member: installDir's initializer reads it, and members are initialized
    // in declaration order.
    TempDir home;
    UserFolders folders;
    std::unique_ptr<Registry> registry;
    std::string installDir = home.folder() + "opt/Tessaroy/";
    std::vector<std::string> calls;

    Desk() {
        folders.home = home.path().string();
        folders.dataHome = home.file(".local/share");
        folders.desktop = home.file("Desktop");
        // Both names share one folder, so the menu entry and the program group's subfolder end up
        // side by side.
        folders.startMenu = folders.programs = home.file(".local/share/applications");
        // Built here and not in an initializer because the hives copy folder paths that are only
        // filled in above.
        registry = std::make_unique<Registry>(
            RegistryHives{home.file("hklm.ini"), home.file("hkcu.ini"), folders.desktop,
                          folders.startMenu, folders.programs, ""});
        home.write("opt/Tessaroy/Tessaroy.exe", "elf");
        home.write("opt/Tessaroy/install.exe", "elf");
        for (const char* exe : {"Tessaroy.exe", "install.exe"})
            fs::permissions(installDir + exe, fs::perms::owner_all);
        home.write("opt/Tessaroy/readme.chm", "ITSF");
    }
    void make() {
        makeShortcuts(
            installDir, folders,
            [this](const std::string& target, const std::string& name,
                   const std::string& description) {
                // Noted before the link is made, so calls keeps the order of the requests.
                calls.push_back(name);
                makeProgramGroupLink(*registry, target, name, description);
            },
            kIcon);
    }
    static constexpr std::string_view kIcon = "<svg>the joiner</svg>";
};

bool executable(const std::string& file) {
    return (fs::status(file).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// desktop-file-validate's verdict on a file: empty when it finds no error.
std::string validationErrors(const std::string& file) {
    // The quotes keep a path with spaces in one piece, and 2>&1 brings the tool's error output
    // into the text read below.
    const std::string command = "desktop-file-validate '" + file + "' 2>&1";
    FILE* out = popen(command.c_str(), "r");
    if (!out) return "cannot run desktop-file-validate";
    std::string text;
    char block[512];
    while (const std::size_t n = fread(block, 1, sizeof block, out)) text.append(block, n);
    // Closed only after reading to the end, since pclose waits for the tool and yields its exit
    // status.
    const int status = pclose(out);
    // Warnings alone pass: the verdict is empty when the status is 0 and no "error:" appears.
    return status == 0 && text.find("error:") == std::string::npos ? "" : text;
}

// The rows of the table below fill these fields by position, so a reordered field needs every row
// changed.
struct Expected {
    std::string file;  // under the home folder
    std::string name;
    std::string exec;
    std::string comment;  // empty: none
    std::string categories;
    std::string icon;
    bool launcher;          // on the desktop: executable
    std::string mimeTypes;  // empty: none
    bool hidden;            // NoDisplay
    std::string wmClass;    // StartupWMClass; empty: none
};

// The file types that the packaged desktop entry offers the joiner for.
std::string packagedMimeTypes() {
    return entryKeys(TESSAROY_PACKAGED_ENTRY).at("MimeType");
}

TEST(Shortcuts, SixShortcutsWithTheirFields) {
    Desk desk;
    desk.make();
    const std::string dir = desk.installDir;
    // %F stands outside the quotes because the desktop entry format forbids field codes within a
    // quoted argument.
    const std::string joiner = "\"" + dir + "Tessaroy.exe\" %F";
    const std::string help = "\"xdg-open\" \"" + dir + "readme.chm\"";
    const std::string video = "AudioVideo;Video;";
    const std::string docs = "Utility;Documentation;";
    const std::string icon(kIconName);
    const std::string types = packagedMimeTypes();
    const std::string wmClass = entryKeys(TESSAROY_PACKAGED_ENTRY).at("StartupWMClass");
    // Of the three entries that start the joiner, only the one directly in the menu folder offers
    // the file types. The copy in the program group is hidden, so that menus don't list the
    // program twice.
    const std::vector<Expected> expected = {
        {"Desktop/Tessaroy.desktop", "Tessaroy", joiner, "", video, icon, true, "", false, wmClass},
        {"Desktop/Readme.desktop", "Readme", help, "", docs, "help-browser", true, "", false, ""},
        {".local/share/applications/Tessaroy.desktop", "Tessaroy", joiner, "", video, icon, false,
         types, false, wmClass},
        {".local/share/applications/Tessaroy/Uninstall.desktop", "Tessaroy Uninstall",
         "\"" + dir + "install.exe\"", "uninstall the soft", "Settings;PackageManager;",
         "system-software-install", false, "", false, ""},
        {".local/share/applications/Tessaroy/Readme.desktop", "Tessaroy Readme", help,
         "help to operate Tessaroy", docs, "help-browser", false, "", false, ""},
        {".local/share/applications/Tessaroy/Tessaroy.desktop", "Tessaroy", joiner,
         "start Tessaroy", video, icon, false, "", true, wmClass},
    };
    for (const auto& e : expected) {
        const std::string file = desk.home.file(e.file);
        const auto keys = entryKeys(file);
        // Ends the test with the file's name; with an empty map the at() calls below would throw
        // instead.
        ASSERT_FALSE(keys.empty()) << e.file;
        EXPECT_EQ(validationErrors(file), "") << e.file;
        EXPECT_EQ(keys.at("Categories"), e.categories) << e.file;
        EXPECT_EQ(keys.at("Icon"), e.icon) << e.file;
        EXPECT_EQ(executable(file), e.launcher) << e.file;
        EXPECT_EQ(keys.at("Exec"), e.exec) << e.file;
        EXPECT_EQ(keys.at("Name"), e.name) << e.file;
        // An absent optional key is read as an empty string, which lets one comparison cover both
        // kinds of row.
        EXPECT_EQ(keys.count("MimeType") ? keys.at("MimeType") : "", e.mimeTypes) << e.file;
        EXPECT_EQ(keys.count("NoDisplay") ? keys.at("NoDisplay") : "", e.hidden ? "true" : "")
            << e.file;
        EXPECT_EQ(keys.count("StartupWMClass") ? keys.at("StartupWMClass") : "", e.wmClass)
            << e.file;
        EXPECT_EQ(keys.at("Path"), dir) << e.file;
        EXPECT_EQ(keys.at("Type"), "Application");
        EXPECT_EQ(keys.at("Terminal"), "false");
        // Only the three program group entries carry a comment, and they alone have the show
        // command key.
        if (e.comment.empty()) {
            EXPECT_EQ(keys.count("Comment"), 0u) << e.file;
            EXPECT_EQ(keys.count("X-Tessaroy-ShowCommand"), 0u) << e.file;
        } else {
            EXPECT_EQ(keys.at("Comment"), e.comment) << e.file;
            EXPECT_EQ(keys.at("X-Tessaroy-ShowCommand"), "1") << e.file;
        }
    }
    // The callback receives link names, yet the files end in .desktop: "Tessaroy/Uninstall.lnk"
    // becomes applications/Tessaroy/Uninstall.desktop.
    EXPECT_EQ(desk.calls, (std::vector<std::string>{"Tessaroy/Uninstall.lnk", "Tessaroy/Readme.lnk",
                                                    "Tessaroy/Tessaroy.lnk"}));
    EXPECT_EQ(readFile(iconFile(desk.folders)), Desk::kIcon);
    // The entries give the icon as a bare name, so the file in the icon theme must carry that same
    // name.
    EXPECT_EQ(iconFile(desk.folders),
              desk.home.file(".local/share/icons/hicolor/scalable/apps/" + icon + ".svg"));
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(desk.home.file(".local")))
        count += entry.is_regular_file();
    // Four entries under applications plus the icon make 5; the two desktop shortcuts lie outside
    // .local.
    EXPECT_EQ(count, 5u);
}

TEST(Shortcuts, SecondInstallationReplacesTheFirstSet) {
    Desk desk;
    desk.make();
    // This text has no '=', so if it survived, the lookup of Name below would throw.
    desk.home.write("Desktop/Tessaroy.desktop", "stale");
    desk.make();
    EXPECT_EQ(entryKeys(desk.home.file("Desktop/Tessaroy.desktop")).at("Name"), "Tessaroy");
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(desk.home.file("Desktop"))) {
        (void)entry;
        ++count;
    }
    // Still just the two shortcuts: replacing one leaves no second copy beside it.
    EXPECT_EQ(count, 2u);
}

TEST(Shortcuts, ExistingProgramGroupKeepsItsOtherFiles) {
    Desk desk;
    // Written before the installation, so the group folder already exists when the links are made.
    const std::string own = desk.home.write(".local/share/applications/Tessaroy/notes.txt", "mine");
    desk.make();
    EXPECT_EQ(readFile(own), "mine");
    EXPECT_TRUE(fs::exists(desk.home.file(".local/share/applications/Tessaroy/Tessaroy.desktop")));
}

TEST(Shortcuts, MissingFoldersOfAFreshAccountAreMade) {
    Desk desk;
    // The fixture only names these folders; the checks prove that the installation itself has to
    // create them.
    ASSERT_FALSE(fs::exists(desk.folders.desktop));
    ASSERT_FALSE(fs::exists(desk.folders.programs));
    desk.make();
    EXPECT_TRUE(fs::exists(desk.home.file("Desktop/Readme.desktop")));
    EXPECT_TRUE(fs::exists(desk.home.file(".local/share/applications/Tessaroy/Uninstall.desktop")));
}

TEST(Shortcuts, FolderPartKeepsTheTrailingSlash) {
    // The result runs through the last slash, so a file name can be appended directly. A path
    // ending in a slash comes back whole, and one without any slash gives an empty folder.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/opt/Tessaroy/Tessaroy.exe", "/opt/Tessaroy/"},
        {"/opt/Tessaroy/", "/opt/Tessaroy/"},
        {"/x", "/"},
        {"name", ""},
    };
    for (const auto& [path, folder] : cases) EXPECT_EQ(folderPart(path), folder) << path;
}

}  // namespace
}  // namespace tessaroy::installer
