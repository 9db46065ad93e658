/*
 * Checks a registry that lives in INI files, by writing through it and reading back through the
 * same object, through the raw file or through a second object on the same paths. Each test builds
 * its own hives in a temporary folder, so no test depends on what another wrote. The later tests
 * turn to the rules around the files: which hive answers a read, what a failed write leaves, and
 * how links, pipes, file modes and concurrent writers are treated.
 */
#include "platform/system/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The folder is declared before the registry because members are initialised in that order and the
// registry's paths come from it. The desktop and menu paths are fixed strings that the tests
// compare against; nothing needs to exist there.
struct Hives {
    TempDir dir;
    Registry registry{RegistryHives{
        dir.file("lib/tessaroy/hklm.ini"), dir.file("config/tessaroy/hkcu.ini"), "/home/u/Desktop",
        "/home/u/.local/share/applications", "/home/u/.local/share/applications", ""}};
};

TEST(Registry, ValuesKeepEveryByteThatALineCanHold) {
    Hives h;
    // The last value is not valid UTF-8, so a hive has to treat values as bytes. The empty one has
    // to come back as an empty string, which differs from the nullopt of a missing value.
    const std::vector<std::string> values = {
        "/opt/Tessaroy/",    "\"/opt/My Apps/Tessaroy/install.exe\"",
        "  blanks around  ", "'single'",
        "a=b;c[d]",          "",
        "\xe9t\xe9",
    };
    // All rounds use one value name, so each also checks that a write replaces the value of the
    // round before.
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
    // Another spelling has to reach the existing entry. Were a second one added, the read below by
    // the first spelling could still find the old path.
    h.registry.writeString(LM, "SOFTWARE\\TESSAROY", "EXEPATH", "/new/");
    EXPECT_EQ(h.registry.readString(LM, kKey, "exepath"), "/new/");
    // A name that only begins like a stored one is no match.
    EXPECT_EQ(h.registry.readString(LM, kKey, "exepath2"), std::nullopt);
}

TEST(Registry, HiveIsAnIniFileWithOneSectionPerKey) {
    Hives h;
    h.registry.writeString(LM, kKey, "exepath", "/opt/Tessaroy/");
    const std::string text = readFile(h.dir.file("lib/tessaroy/hklm.ini"));
    // The section keeps the spelling it was written with, although lookups ignore case, and the
    // line ends in CR LF.
    EXPECT_NE(text.find("[SOFTWARE\\Tessaroy]\r\n"), std::string::npos) << text;
    // Only the name and the equals sign are checked, which leaves the hive free to quote or escape
    // the value.
    EXPECT_NE(text.find("exepath="), std::string::npos) << text;
    // A write to one root must not create the other root's file.
    EXPECT_FALSE(fs::exists(h.dir.file("config/tessaroy/hkcu.ini")));
}

TEST(Registry, MissingHiveKeyOrValueReadsAsNothing) {
    Hives h;
    EXPECT_FALSE(h.registry.keyExists(LM, kKey));
    EXPECT_EQ(h.registry.readString(LM, kKey, "exepath"), std::nullopt);
    // Until here there was no hive file at all; from here the file exists but lacks the key, which
    // is a separate path to the same answer.
    h.registry.writeString(LM, "SOFTWARE\\Other", "x", "1");
    EXPECT_FALSE(h.registry.keyExists(LM, kKey));
    EXPECT_FALSE(h.registry.keyExists(CU, "SOFTWARE\\Other"));
}

TEST(Registry, DeletesValuesAndKeys) {
    Hives h;
    h.registry.writeString(LM, kKey, "exepath", "/a/");
    h.registry.writeString(LM, kKey, "other", "b");
    h.registry.writeString(LM, "SOFTWARE\\Keep", "v", "c");
    // The result tells whether something was removed, so the same call repeated gives false.
    // Deletion ignores case as reading does.
    EXPECT_TRUE(h.registry.deleteValue(LM, kKey, "EXEPATH"));
    EXPECT_FALSE(h.registry.deleteValue(LM, kKey, "exepath"));
    EXPECT_EQ(h.registry.readString(LM, kKey, "other"), "b");
    // Removing the key takes its remaining value along, while the neighbouring section has to
    // survive the rewrite of the file.
    EXPECT_TRUE(h.registry.deleteKey(LM, "software\\tessaroy"));
    EXPECT_FALSE(h.registry.keyExists(LM, kKey));
    EXPECT_FALSE(h.registry.deleteKey(LM, kKey));
    EXPECT_EQ(h.registry.readString(LM, "SOFTWARE\\Keep", "v"), "c");
}

TEST(Registry, ShellFoldersAnswerFromTheUsersFolders) {
    Hives h;
    const std::string key(kShellFoldersKey);
    // Nothing was written before this, so the key is answered from the folder paths given to the
    // registry and not from a hive file.
    EXPECT_TRUE(h.registry.keyExists(CU, key));
    EXPECT_EQ(h.registry.readString(CU, key, "Desktop"), "/home/u/Desktop");
    EXPECT_EQ(h.registry.readString(CU, key, "start menu"), "/home/u/.local/share/applications");
    EXPECT_EQ(h.registry.readString(CU, key, "Programs"), "/home/u/.local/share/applications");
    EXPECT_EQ(h.registry.readString(CU, key, "Favorites"), std::nullopt);
    // Only the current user's root has these folders.
    EXPECT_FALSE(h.registry.keyExists(LM, key));
}

TEST(Registry, FailuresUseTheRegistryTexts) {
    Hives h;
    // A plain file stands where the hive's folder would be. This makes the write fail for root
    // too, which a folder without write permission would not.
    h.dir.write("file", "not a folder");
    Registry blocked{RegistryHives{h.dir.file("file/hklm.ini"), "", "", "", "", ""}};
    try {
        blocked.writeString(LM, kKey, "exepath", "/a/");
        FAIL() << "no error";
    } catch (const RegistryError& e) {
        EXPECT_STREQ(e.what(), "Failed to create key SOFTWARE\\Tessaroy");
    }
    try {
        // A value has to fit on one line of the hive, so a line break is refused instead of being
        // stored in altered form.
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
    // Three writes and a deletion give four changes to the file, each a chance to leave something
    // beside it.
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
    folders.dataHome = "/home/u/.local/share";
    const RegistryHives hives = defaultRegistryHives(folders, true);
    EXPECT_EQ(hives.localMachine, "/var/lib/tessaroy/hklm.ini");
    // As root the machine's hive is written directly, so there is nothing to fall back on.
    EXPECT_EQ(hives.machineFallback, "");
    EXPECT_EQ(hives.currentUser, "/home/u/.config/tessaroy/hkcu.ini");
    EXPECT_EQ(hives.desktop, "/home/u/Desktop");
    EXPECT_EQ(hives.programs, "/home/u/.local/share/applications");

    // Without root, HKLM is the user's own and root's is only read.
    const RegistryHives own = defaultRegistryHives(folders, false);
    // The user's own HKLM comes from dataHome, whereas HKCU comes from configHome in both cases.
    EXPECT_EQ(own.localMachine, "/home/u/.local/share/tessaroy/hklm.ini");
    EXPECT_EQ(own.machineFallback, "/var/lib/tessaroy/hklm.ini");
    EXPECT_EQ(own.currentUser, hives.currentUser);
}

// A user's HKLM: writes go to the user's hive; a key that only the machine's hive holds is
// read from there but cannot be deleted; the user's own key hides the machine's.
TEST(Registry, UsersHiveFallsBackOnTheMachinesForReading) {
    Hives h;
    h.registry.writeString(LM, kKey, "exepath", "/opt/Tessaroy/");
    RegistryHives hives = h.registry.hives();
    // The machine's path has to move to the fallback before the next line overwrites it. The
    // registry in the fixture then stands for root's, and the one called user shares its file for
    // reading.
    hives.machineFallback = hives.localMachine;
    hives.localMachine = h.dir.file("user/hklm.ini");
    Registry user(hives);

    EXPECT_TRUE(user.keyExists(LM, kKey));
    EXPECT_EQ(user.readString(LM, kKey, "exepath"), "/opt/Tessaroy/");
    EXPECT_FALSE(user.canDelete(LM, kKey));
    EXPECT_FALSE(user.deleteKey(LM, kKey));
    // A key that neither hive holds counts as deletable; only one found solely in the fallback
    // does not.
    EXPECT_TRUE(user.canDelete(LM, "SOFTWARE\\Nothing"));
    EXPECT_EQ(h.registry.readString(LM, kKey, "exepath"), "/opt/Tessaroy/");

    user.writeString(LM, kKey, "exepath", "/home/u/.local/opt/Tessaroy/");
    EXPECT_EQ(user.readString(LM, kKey, "exepath"), "/home/u/.local/opt/Tessaroy/");
    EXPECT_TRUE(user.canDelete(LM, kKey));
    EXPECT_EQ(h.registry.readString(LM, kKey, "exepath"), "/opt/Tessaroy/");
    // Only the user's copy goes, so the next read gives /opt/Tessaroy/ again instead of the path
    // below /home/u.
    EXPECT_TRUE(user.deleteKey(LM, kKey));
    EXPECT_EQ(user.readString(LM, kKey, "exepath"), "/opt/Tessaroy/");
    // HKCU has no fallback.
    EXPECT_FALSE(user.keyExists(CU, kKey));
}

// A link or a named pipe at the hive's name is neither read nor replaced; a hive's mode stays.
TEST(Registry, HiveIsReadWithoutFollowingLinksAndKeepsItsMode) {
    Hives h;
    const std::string hive = h.registry.hives().localMachine;
    fs::create_directories(fs::path(hive).parent_path());
    // The link's target is a valid hive that holds the key, so a registry that followed the link
    // would find it and the next check would fail.
    const std::string victim = h.dir.write("victim", "[SOFTWARE\\Tessaroy]\r\nexepath=/x/\r\n");
    fs::create_symlink(victim, hive);
    EXPECT_FALSE(h.registry.keyExists(LM, kKey));
    EXPECT_THROW(h.registry.writeString(LM, kKey, "exepath", "/a/"), RegistryError);
    EXPECT_TRUE(fs::is_symlink(hive));
    fs::remove(hive);

    // Opening a pipe for reading normally blocks until a writer comes, so a plain open would hang
    // here.
    ASSERT_EQ(mkfifo(hive.c_str(), 0644), 0);
    EXPECT_FALSE(h.registry.keyExists(LM, kKey));
    EXPECT_THROW(h.registry.writeString(LM, kKey, "exepath", "/a/"), RegistryError);
    fs::remove(hive);

    h.registry.writeString(LM, kKey, "exepath", "/a/");
    EXPECT_EQ(fs::status(hive).permissions(), fs::perms(0644));
    // The mode is narrowed between two writes. A rewrite that gave the file its initial mode would
    // show 0644 again and open the hive to other users.
    fs::permissions(hive, fs::perms(0600));
    h.registry.writeString(LM, kKey, "other", "b");
    EXPECT_EQ(fs::status(hive).permissions(), fs::perms(0600));
}

// Two programs changing one hive at once: neither loses the other's values.
TEST(Registry, ConcurrentWritersLoseNoValues) {
    Hives h;
    constexpr int kEach = 40;
    const auto writeMany = [&](const std::string& prefix) {
        // Each process makes its own registry, so the two meet only in the file.
        Registry registry(h.registry.hives());
        for (int i = 0; i < kEach; ++i)
            registry.writeString(LM, kKey, prefix + std::to_string(i), "x");
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        writeMany("child");
        // Leaves without running destructors or exit handlers, so the child neither destroys the
        // parent's fixture nor goes on with the test run.
        _exit(0);
    }
    writeMany("parent");
    int status = 0;
    // The child has to be finished before the values are read; otherwise late ones would count as
    // lost.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // All 80 values must be there. Had one process rewritten the file from a copy read before the
    // other's change, that change would be missing.
    for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(h.registry.readString(LM, kKey, "child" + std::to_string(i)), "x") << i;
        EXPECT_EQ(h.registry.readString(LM, kKey, "parent" + std::to_string(i)), "x") << i;
    }
}

}  // namespace
}  // namespace tessaroy
