/*
 * Checks a registry kept in INI files, called hives, with one file for the machine root and one
 * for the current user. Values are written, read and deleted through Registry, and the tests then
 * look at the files themselves for layout, mode and leftovers. Changes to a hive are serialised by
 * a lock file beside it, which is created by the first change, so tests that tamper with the lock
 * write a value first. Later tests cover a user's own machine hive that falls back on a shared one
 * for reading, and two processes writing at once.
 */
#include "platform/system/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>

#include "platform/core/posixfile.h"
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
    // Declared after dir because its paths are built from it. Neither hive file exists at this
    // point; the first write makes the file and its folders.
    Registry registry{RegistryHives{
        dir.file("lib/tessaroy/hklm.ini"), dir.file("config/tessaroy/hkcu.ini"), "/home/u/Desktop",
        "/home/u/.local/share/applications", "/home/u/.local/share/applications", ""}};
};

TEST(Registry, ValuesKeepEveryByteThatALineCanHold) {
    Hives h;
    // These are values that an INI reader could damage by trimming blanks, stripping quotes or
    // splitting at an equals sign or semicolon. The last one holds bytes that are not valid UTF-8,
    // so it comes back intact only if nothing converts the text.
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
    // A write in another spelling replaces the existing entry. Were a second one added, the read
    // below could still find /opt/Tessaroy/.
    h.registry.writeString(LM, "SOFTWARE\\TESSAROY", "EXEPATH", "/new/");
    EXPECT_EQ(h.registry.readString(LM, kKey, "exepath"), "/new/");
    // Names match in full, so exepath does not answer for exepath2.
    EXPECT_EQ(h.registry.readString(LM, kKey, "exepath2"), std::nullopt);
}

TEST(Registry, HiveIsAnIniFileWithOneSectionPerKey) {
    Hives h;
    h.registry.writeString(LM, kKey, "exepath", "/opt/Tessaroy/");
    const std::string text = readFile(h.dir.file("lib/tessaroy/hklm.ini"));
    EXPECT_NE(text.find("[SOFTWARE\\Tessaroy]\r\n"), std::string::npos) << text;
    // Only the name is looked for, because the stored form of the value may differ from the text
    // that was passed in.
    EXPECT_NE(text.find("exepath="), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(h.dir.file("config/tessaroy/hkcu.ini")));
}

TEST(Registry, MissingHiveKeyOrValueReadsAsNothing) {
    Hives h;
    EXPECT_FALSE(h.registry.keyExists(LM, kKey));
    EXPECT_EQ(h.registry.readString(LM, kKey, "exepath"), std::nullopt);
    // Now the hive file exists but holds a different key, which must not make kKey appear, nor
    // show up under the other root.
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
    // Deleting what is already gone returns false and does not throw.
    EXPECT_FALSE(h.registry.deleteValue(LM, kKey, "exepath"));
    EXPECT_EQ(h.registry.readString(LM, kKey, "other"), "b");
    // The key still holds the value named other; deleting the key takes its values along.
    EXPECT_TRUE(h.registry.deleteKey(LM, "software\\tessaroy"));
    EXPECT_FALSE(h.registry.keyExists(LM, kKey));
    EXPECT_FALSE(h.registry.deleteKey(LM, kKey));
    EXPECT_EQ(h.registry.readString(LM, "SOFTWARE\\Keep", "v"), "c");
}

TEST(Registry, ShellFoldersAnswerFromTheUsersFolders) {
    Hives h;
    const std::string key(kShellFoldersKey);
    // No hive file has been written, yet the key exists: its values come from the folders given in
    // RegistryHives. This holds for the current user only, as the last check shows.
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
    // A plain file stands where the hive's folder would have to be, so making the folder fails
    // even for root, whom permissions would not stop.
    Registry blocked{RegistryHives{h.dir.file("file/hklm.ini"), "", "", "", "", ""}};
    try {
        blocked.writeString(LM, kKey, "exepath", "/a/");
        FAIL() << "no error";
    } catch (const RegistryError& e) {
        EXPECT_STREQ(e.what(), "Failed to create key SOFTWARE\\Tessaroy");
    }
    try {
        // A value takes up one line of the hive, so text with a line break cannot be stored and is
        // refused.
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
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(h.dir.file("lib/tessaroy")))
        files.push_back(entry.path().filename());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(files.begin(), files.end());
    // The lock file stays after a change. If it were removed, one writer could hold a lock on the
    // deleted file while another locked a new file of the same name.
    EXPECT_EQ(files, (std::vector<std::string>{"hklm.ini", "hklm.ini.lock"}));
}

// Anyone who can open the hive's folder can lock it; root's changes must not wait on that.
TEST(Registry, ALockOnTheHivesFolderHoldsUpNoChange) {
    Hives h;
    h.registry.writeString(LM, kKey, "exepath", "/a/");
    PosixFile folder;
    ASSERT_EQ(folder.open(h.dir.file("lib/tessaroy"), O_RDONLY | O_DIRECTORY), 0);
    // flock belongs to the open file description, so this lock would block a second open of the
    // folder even within the same process.
    ASSERT_EQ(::flock(folder.fd(), LOCK_EX), 0);
    auto change = std::async(std::launch::async, [&] {
        h.registry.writeString(LM, kKey, "exepath", "/b/");
        return h.registry.deleteKey(LM, kKey);
    });
    const bool ended = change.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Lets a change that waited on the folder end, so the test reports rather than hangs.
    folder.close();
    // get waits for the thread and rethrows what it threw, so it has to come after the folder is
    // closed.
    EXPECT_TRUE(change.get());
    EXPECT_TRUE(ended) << "the change waited on the folder's lock";
    // lstat looks at the name itself, so a link to a regular file would not pass as one.
    struct stat st {};
    ASSERT_EQ(::lstat(h.dir.file("lib/tessaroy/hklm.ini.lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Taking the lock requires opening the file, and with mode 0600 other ordinary users cannot do
    // that.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST(Registry, AChangeGivesUpOnAHeldLockAfterItsWait) {
    Hives h;
    h.registry.writeString(LM, kKey, "exepath", "/a/");
    int pumps = 0;
    // The wait is cut to 100 ms so the three refused changes end quickly. The callback runs while
    // a change waits, and the count proves that it was called.
    h.registry.setLockWait({std::chrono::milliseconds(100), [&] { ++pumps; }});
    PosixFile holder;
    ASSERT_EQ(holder.open(h.dir.file("lib/tessaroy/hklm.ini.lock"), O_RDWR), 0);
    ASSERT_EQ(::flock(holder.fd(), LOCK_EX), 0);
    // writeString needs the lock before it can make the key, so it fails with the text for
    // creating keys, while both deletions report denied access.
    const std::vector<std::pair<std::function<void()>, std::string>> changes = {
        {[&] { h.registry.writeString(LM, kKey, "exepath", "/b/"); },
         "Failed to create key SOFTWARE\\Tessaroy"},
        {[&] { h.registry.deleteValue(LM, kKey, "exepath"); }, "File access denied"},
        {[&] { h.registry.deleteKey(LM, kKey); }, "File access denied"},
    };
    for (const auto& [change, text] : changes) {
        try {
            change();
            ADD_FAILURE() << "no error for " << text;
        } catch (const RegistryError& e) {
            EXPECT_EQ(e.what(), text);
        }
    }
    EXPECT_GT(pumps, 0) << "the window was not kept responsive while waiting";
    // Reading does not need the lock: the holder still has it here, and the old value comes back.
    EXPECT_EQ(h.registry.readString(LM, kKey, "exepath"), "/a/");
    // Closing the only descriptor releases the lock, so the same deletion that failed above now
    // succeeds.
    holder.close();
    EXPECT_TRUE(h.registry.deleteKey(LM, kKey));
}

// A lock file that the owner did not make, or a link in its place, is not the owner's lock.
TEST(Registry, ALockFileThatIsNotTheOwnersIsRefused) {
    Hives h;
    const std::string victim = h.dir.write("victim", "kept");
    h.registry.writeString(LM, kKey, "exepath", "/a/");
    const std::string lock = h.dir.file("lib/tessaroy/hklm.ini.lock");
    // The first write left a real lock file, which has to go before a link can take its name.
    ASSERT_EQ(::unlink(lock.c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), lock.c_str()), 0);
    EXPECT_THROW(h.registry.writeString(LM, kKey, "exepath", "/b/"), RegistryError);
    ASSERT_EQ(::unlink(lock.c_str()), 0);
    h.dir.write("lib/tessaroy/hklm.ini.lock", "");
    // This file has the right owner but a mode that lets others open it, and so hold the lock.
    // That alone is enough for the change to be refused.
    ASSERT_EQ(::chmod(lock.c_str(), 0666), 0);
    EXPECT_THROW(h.registry.writeString(LM, kKey, "exepath", "/b/"), RegistryError);
    // The link's target must be untouched: the lock was neither opened through the link nor
    // written to.
    EXPECT_EQ(readFile(victim), "kept");
    EXPECT_EQ(h.registry.readString(LM, kKey, "exepath"), "/a/");
}

TEST(Registry, DefaultHivesFollowTheUsersConfigFolder) {
    UserFolders folders;
    folders.configHome = "/home/u/.config";
    folders.desktop = "/home/u/Desktop";
    folders.startMenu = folders.programs = "/home/u/.local/share/applications";
    folders.dataHome = "/home/u/.local/share";
    // The second argument says whether the caller is root. For root the machine hive is the shared
    // file itself, so there is nothing to fall back on.
    const RegistryHives hives = defaultRegistryHives(folders, true);
    EXPECT_EQ(hives.localMachine, "/var/lib/tessaroy/hklm.ini");
    EXPECT_EQ(hives.machineFallback, "");
    EXPECT_EQ(hives.currentUser, "/home/u/.config/tessaroy/hkcu.ini");
    EXPECT_EQ(hives.desktop, "/home/u/Desktop");
    EXPECT_EQ(hives.programs, "/home/u/.local/share/applications");

    // Without root, HKLM is the user's own and root's is only read.
    const RegistryHives own = defaultRegistryHives(folders, false);
    // The user's machine hive lies under dataHome, while the current user's hive stays under
    // configHome in both cases.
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
    // The hive just written now plays the machine's part, and the user's hive gets a path where no
    // file exists yet. h.registry still works on the shared file, so it can show below that the
    // user's changes never reach it.
    hives.machineFallback = hives.localMachine;
    hives.localMachine = h.dir.file("user/hklm.ini");
    Registry user(hives);

    EXPECT_TRUE(user.keyExists(LM, kKey));
    EXPECT_EQ(user.readString(LM, kKey, "exepath"), "/opt/Tessaroy/");
    EXPECT_FALSE(user.canDelete(LM, kKey));
    EXPECT_FALSE(user.deleteKey(LM, kKey));
    // A key found in neither hive can be deleted as far as this check goes; only one that the
    // machine's hive alone holds gives false.
    EXPECT_TRUE(user.canDelete(LM, "SOFTWARE\\Nothing"));
    EXPECT_EQ(h.registry.readString(LM, kKey, "exepath"), "/opt/Tessaroy/");

    user.writeString(LM, kKey, "exepath", "/home/u/.local/opt/Tessaroy/");
    EXPECT_EQ(user.readString(LM, kKey, "exepath"), "/home/u/.local/opt/Tessaroy/");
    EXPECT_TRUE(user.canDelete(LM, kKey));
    EXPECT_EQ(h.registry.readString(LM, kKey, "exepath"), "/opt/Tessaroy/");
    EXPECT_TRUE(user.deleteKey(LM, kKey));
    // Deleting the user's key uncovers the machine's key of the same name, so the key still exists
    // after a successful deletion.
    EXPECT_EQ(user.readString(LM, kKey, "exepath"), "/opt/Tessaroy/");
    // HKCU has no fallback.
    EXPECT_FALSE(user.keyExists(CU, kKey));
}

// A link or a named pipe at the hive's name is neither read nor replaced; a hive's mode stays.
TEST(Registry, HiveIsReadWithoutFollowingLinksAndKeepsItsMode) {
    Hives h;
    const std::string hive = h.registry.hives().localMachine;
    // No write has made the hive's folder yet, and the link needs a place to go.
    fs::create_directories(fs::path(hive).parent_path());
    // The target holds the very key that is asked for, so keyExists would return true if the link
    // were followed.
    const std::string victim = h.dir.write("victim", "[SOFTWARE\\Tessaroy]\r\nexepath=/x/\r\n");
    fs::create_symlink(victim, hive);
    EXPECT_FALSE(h.registry.keyExists(LM, kKey));
    EXPECT_THROW(h.registry.writeString(LM, kKey, "exepath", "/a/"), RegistryError);
    EXPECT_TRUE(fs::is_symlink(hive));
    fs::remove(hive);

    // Opening a pipe for reading normally blocks until a writer appears, so the read must notice
    // the file type without waiting or the test would hang.
    ASSERT_EQ(mkfifo(hive.c_str(), 0644), 0);
    EXPECT_FALSE(h.registry.keyExists(LM, kKey));
    EXPECT_THROW(h.registry.writeString(LM, kKey, "exepath", "/a/"), RegistryError);
    fs::remove(hive);

    h.registry.writeString(LM, kKey, "exepath", "/a/");
    EXPECT_EQ(fs::status(hive).permissions(), fs::perms(0644));
    // The mode is changed between two writes, so the second write must carry over the mode it
    // finds and not go back to the 0644 of a new hive.
    fs::permissions(hive, fs::perms(0600));
    h.registry.writeString(LM, kKey, "other", "b");
    EXPECT_EQ(fs::status(hive).permissions(), fs::perms(0600));
}

// Two programs changing one hive at once: neither loses the other's values.
TEST(Registry, ConcurrentWritersLoseNoValues) {
    Hives h;
    constexpr int kEach = 40;
    const auto writeMany = [&](const std::string& prefix) {
        // Both processes run this lambda, and each builds its own Registry, so they share only the
        // files on disk.
        Registry registry(h.registry.hives());
        for (int i = 0; i < kEach; ++i)
            registry.writeString(LM, kKey, prefix + std::to_string(i), "x");
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        writeMany("child");
        // _exit skips destructors and exit handlers. A normal return would let the child run the
        // rest of the test and remove the temporary folder while the parent is still writing
        // there.
        _exit(0);
    }
    writeMany("parent");
    int status = 0;
    // The child must have ended before the values are counted, or some of its 40 might not be
    // written yet.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // All 80 values must be there. If both processes read the hive and then each wrote back its
    // own copy, the later write would drop the other's new value.
    for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(h.registry.readString(LM, kKey, "child" + std::to_string(i)), "x") << i;
        EXPECT_EQ(h.registry.readString(LM, kKey, "parent" + std::to_string(i)), "x") << i;
    }
}

}  // namespace
}  // namespace tessaroy
