#include "platform/registry.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tempdir.h"

namespace tessaroy {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;

constexpr auto LM = RegistryRoot::LocalMachine;
constexpr auto CU = RegistryRoot::CurrentUser;
constexpr std::string_view kKey = "SOFTWARE\\Tessaroy";

struct Hives {
    TempDir dir;
    Registry registry{RegistryHives{
        dir.file("lib/tessaroy/hklm.ini"), dir.file("config/tessaroy/hkcu.ini"), "/home/u/Desktop",
        "/home/u/.local/share/applications", "/home/u/.local/share/applications"}};
};

TEST(Registry, ValuesKeepEveryByteThatALineCanHold) {
    Hives h;
    const std::vector<std::string> values = {
        "/opt/Tessaroy/",    "\"/opt/My Apps/Tessaroy/install.exe\"",
        "  blanks around  ", "'single'",
        "a=b;c[d]",          "",
        "\xe9t\xe9",
    };
    for (const auto& value : values) {
        h.registry.writeString(LM, kKey, "exepath", value);
        EXPECT_EQ(h.registry.readString(LM, kKey, "exepath"), value);
    }
}

TEST(Registry, KeysAndValueNamesMatchRegardlessOfCase) {
    Hives h;
    h.registry.writeString(LM, kKey, "exepath", "/opt/Tessaroy/");
    EXPECT_TRUE(h.registry.keyExists(LM, "software\\TESSAROY"));
    EXPECT_EQ(h.registry.readString(LM, "Software\\tessaroy", "ExePath"), "/opt/Tessaroy/");
    h.registry.writeString(LM, "SOFTWARE\\TESSAROY", "EXEPATH", "/new/");
    EXPECT_EQ(h.registry.readString(LM, kKey, "exepath"), "/new/");
    EXPECT_EQ(h.registry.readString(LM, kKey, "exepath2"), std::nullopt);
}

TEST(Registry, HiveIsAnIniFileWithOneSectionPerKey) {
    Hives h;
    h.registry.writeString(LM, kKey, "exepath", "/opt/Tessaroy/");
    const std::string text = readFile(h.dir.file("lib/tessaroy/hklm.ini"));
    EXPECT_NE(text.find("[SOFTWARE\\Tessaroy]\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("exepath="), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(h.dir.file("config/tessaroy/hkcu.ini")));
}

TEST(Registry, MissingHiveKeyOrValueReadsAsNothing) {
    Hives h;
    EXPECT_FALSE(h.registry.keyExists(LM, kKey));
    EXPECT_EQ(h.registry.readString(LM, kKey, "exepath"), std::nullopt);
    h.registry.writeString(LM, "SOFTWARE\\Other", "x", "1");
    EXPECT_FALSE(h.registry.keyExists(LM, kKey));
    EXPECT_FALSE(h.registry.keyExists(CU, "SOFTWARE\\Other"));
}

TEST(Registry, DeletesValuesAndKeys) {
    Hives h;
    h.registry.writeString(LM, kKey, "exepath", "/a/");
    h.registry.writeString(LM, kKey, "other", "b");
    h.registry.writeString(LM, "SOFTWARE\\Keep", "v", "c");
    EXPECT_TRUE(h.registry.deleteValue(LM, kKey, "EXEPATH"));
    EXPECT_FALSE(h.registry.deleteValue(LM, kKey, "exepath"));
    EXPECT_EQ(h.registry.readString(LM, kKey, "other"), "b");
    EXPECT_TRUE(h.registry.deleteKey(LM, "software\\tessaroy"));
    EXPECT_FALSE(h.registry.keyExists(LM, kKey));
    EXPECT_FALSE(h.registry.deleteKey(LM, kKey));
    EXPECT_EQ(h.registry.readString(LM, "SOFTWARE\\Keep", "v"), "c");
}

TEST(Registry, ShellFoldersAnswerFromTheUsersFolders) {
    Hives h;
    const std::string key(kShellFoldersKey);
    EXPECT_TRUE(h.registry.keyExists(CU, key));
    EXPECT_EQ(h.registry.readString(CU, key, "Desktop"), "/home/u/Desktop");
    EXPECT_EQ(h.registry.readString(CU, key, "start menu"), "/home/u/.local/share/applications");
    EXPECT_EQ(h.registry.readString(CU, key, "Programs"), "/home/u/.local/share/applications");
    EXPECT_EQ(h.registry.readString(CU, key, "Favorites"), std::nullopt);
    EXPECT_FALSE(h.registry.keyExists(LM, key));
}

TEST(Registry, FailuresUseTheRegistryTexts) {
    Hives h;
    h.dir.write("file", "not a folder");
    Registry blocked{RegistryHives{h.dir.file("file/hklm.ini"), "", "", "", ""}};
    try {
        blocked.writeString(LM, kKey, "exepath", "/a/");
        FAIL() << "no error";
    } catch (const RegistryError& e) {
        EXPECT_STREQ(e.what(), "Failed to create key SOFTWARE\\Tessaroy");
    }
    try {
        h.registry.writeString(LM, kKey, "exepath", "two\nlines");
        FAIL() << "no error";
    } catch (const RegistryError& e) {
        EXPECT_STREQ(e.what(), "Failed to set data for 'exepath'");
    }
    // The key was made before the value failed, as with the registry itself.
    EXPECT_TRUE(h.registry.keyExists(LM, kKey));
    EXPECT_EQ(h.registry.readString(LM, kKey, "exepath"), std::nullopt);
}

TEST(Registry, ChangesLeaveNoTemporaryFilesBehind) {
    Hives h;
    for (int i = 0; i < 3; ++i) h.registry.writeString(LM, kKey, "v" + std::to_string(i), "x");
    h.registry.deleteValue(LM, kKey, "v0");
    int files = 0;
    for (const auto& entry : fs::directory_iterator(h.dir.file("lib/tessaroy"))) {
        EXPECT_EQ(entry.path().filename(), "hklm.ini");
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST(Registry, DefaultHivesFollowTheUsersConfigFolder) {
    UserFolders folders;
    folders.configHome = "/home/u/.config";
    folders.desktop = "/home/u/Desktop";
    folders.startMenu = folders.programs = "/home/u/.local/share/applications";
    const RegistryHives hives = defaultRegistryHives(folders);
    EXPECT_EQ(hives.localMachine, "/var/lib/tessaroy/hklm.ini");
    EXPECT_EQ(hives.currentUser, "/home/u/.config/tessaroy/hkcu.ini");
    EXPECT_EQ(hives.desktop, "/home/u/Desktop");
    EXPECT_EQ(hives.programs, "/home/u/.local/share/applications");
}

}  // namespace
}  // namespace tessaroy
