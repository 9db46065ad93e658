/*
 * Checks whose folders resolveUserFolders picks and where they lie. A FakeSystem supplies the
 * environment, the user table and the effective user id, while user-dirs.dirs is read from real
 * files in a TempDir. The last tests run makeFolders and ActAsUser on the real file system; those
 * that change owners or switch users need root and skip themselves without it.
 */
#include "platform/system/userfolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "tempdir.h"

namespace tessaroy {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Stands in for the process environment and the user database. The functions that lookup() returns
// point back into this object, so it must outlive them; they see later changes to env and users,
// whereas euid is copied at the time of the call.
struct FakeSystem {
    std::map<std::string, std::string> env;
    std::map<uid_t, PasswdEntry> users;
    uid_t euid = 1000;

    UserLookup lookup() const {
        UserLookup l;
        l.env = [this](const std::string& name) -> std::optional<std::string> {
            const auto it = env.find(name);
            // An unset variable gives nullopt, which keeps it apart from one that is set but
            // empty.
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        l.passwd = [this](uid_t uid) -> std::optional<PasswdEntry> {
            const auto it = users.find(uid);
            if (it == users.end()) return std::nullopt;
            return it->second;
        };
        l.euid = euid;
        return l;
    }
};

TEST(SpecialFolders, DesktopComesFromUserDirsOrDefaults) {
    struct Case {
        const char* userDirs;  // nullptr: no file
        std::string desktop;   // relative to the home folder when it starts without "/"
    };
    // A missing file and a relative value both fall back to "Desktop". "$HOME" alone means the
    // home folder itself, a slash at the end is dropped, and an escaped quote becomes part of the
    // name.
    const std::vector<Case> cases = {
        {nullptr, "Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "Schreibtisch"},
        {"# comment\nXDG_MUSIC_DIR=\"$HOME/Music\"\n  XDG_DESKTOP_DIR=\"$HOME/My Desk/\"\n",
         "My Desk"},
        {"XDG_DESKTOP_DIR=\"/srv/desk\"\n", "/srv/desk"},
        {"XDG_DESKTOP_DIR=\"$HOME\"\n", ""},
        {"XDG_DESKTOP_DIR=relative\n", "Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOME/a\\\"b\"\n", "a\"b"},
    };
    for (const auto& c : cases) {
        TempDir home;
        if (c.userDirs) home.write(".config/user-dirs.dirs", c.userDirs);
        FakeSystem sys;
        sys.env = {{"HOME", home.path().string()}};
        const UserFolders folders = resolveUserFolders(sys.lookup());
        // Builds the full path from the short form in the table: "/srv/desk" stays, an empty
        // string becomes the home folder without a slash at its end, and "My Desk" is put below
        // the home folder.
        const std::string expected = c.desktop.starts_with("/") ? c.desktop
                                     : c.desktop.empty()        ? home.path().string()
                                                         : home.path().string() + "/" + c.desktop;
        EXPECT_EQ(folders.desktop, expected) << (c.userDirs ? c.userDirs : "(none)");
        // With an ordinary user id and no SUDO_UID there is nobody to hand new files to.
        EXPECT_FALSE(folders.owner);
    }
}

// A named pipe or a device where user-dirs.dirs should be is never waited on, and under sudo
// a file that the user could not read themselves is not read for them.
TEST(SpecialFolders, UserDirsThatIsNoPlainFileOfTheUserIsPassedOver) {
    TempDir home;
    fs::create_directories(home.path() / ".config");
    const std::string userDirs = home.file(".config/user-dirs.dirs");
    // Opening a pipe for reading normally blocks until a writer comes, so a plain open would hang
    // this test instead of failing it.
    ASSERT_EQ(mkfifo(userDirs.c_str(), 0644), 0);
    FakeSystem sys;
    sys.env = {{"HOME", home.path().string()}};
    EXPECT_EQ(resolveUserFolders(sys.lookup()).desktop, home.file("Desktop"));

    // What follows needs real root, which alone can take on another user's rights. Returning
    // rather than skipping lets the pipe check above count as passed.
    if (geteuid() != 0) return;
    fs::remove(userDirs);
    // Root's rights would get through to this file and give "/etc" as the desktop. With mode 0600
    // it is closed to user 1234, so the default must come out.
    fs::create_symlink(home.write("root-only", "XDG_DESKTOP_DIR=\"/etc\"\n"), userDirs);
    // Lets user 1234 into the folder, so that only the mode of the file itself stands in the way.
    fs::permissions(home.path(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    fs::permissions(home.file("root-only"), fs::perms::owner_read | fs::perms::owner_write);
    sys.env = {{"SUDO_UID", "1234"}, {"HOME", "/root"}};
    sys.euid = 0;
    sys.users = {{1234, {home.path().string(), 4321}}};
    EXPECT_EQ(resolveUserFolders(sys.lookup()).desktop, home.file("Desktop"));
}

TEST(SpecialFolders, XdgVariablesMoveConfigAndMenuFolders) {
    TempDir dir;
    dir.write("cfg/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n");
    FakeSystem sys;
    // The slashes at the end of HOME and XDG_DATA_HOME must not show up in the results.
    sys.env = {{"HOME", "/home/ann/"},
               {"XDG_CONFIG_HOME", dir.file("cfg")},
               {"XDG_DATA_HOME", "/data/ann/"}};
    const UserFolders f = resolveUserFolders(sys.lookup());
    EXPECT_EQ(f.home, "/home/ann");
    EXPECT_EQ(f.configHome, dir.file("cfg"));
    // "$HOME" in user-dirs.dirs means the home folder, even though the file itself lies in the
    // moved config folder.
    EXPECT_EQ(f.desktop, "/home/ann/Desk");
    EXPECT_EQ(f.dataHome, "/data/ann");
    // Start menu and programs share one folder, "applications" below the data folder.
    EXPECT_EQ(f.startMenu, "/data/ann/applications");
    EXPECT_EQ(f.programs, "/data/ann/applications");

    // A relative path and an empty string both count as unset, so the defaults below the home
    // folder return.
    sys.env["XDG_CONFIG_HOME"] = "relative/cfg";
    sys.env["XDG_DATA_HOME"] = "";
    const UserFolders g = resolveUserFolders(sys.lookup());
    EXPECT_EQ(g.configHome, "/home/ann/.config");
    EXPECT_EQ(g.startMenu, "/home/ann/.local/share/applications");
}

TEST(SpecialFolders, UnderSudoOrPkexecTheInvokingUserCounts) {
    TempDir ann;
    ann.write(".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Skrivebord\"\n");
    // Ann's file is read with Ann's rights.
    fs::permissions(ann.path(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    struct Case {
        std::map<std::string, std::string> env;
        uid_t euid;
        bool forAnn;
    };
    const std::string rootHome = "/root";
    // An id counts only with effective user 0, and only if it is all digits, not 0 and in the user
    // table. When both variables are set SUDO_UID wins: 99 is not in the table, so going by
    // PKEXEC_UID would lose Ann.
    const std::vector<Case> cases = {
        {{{"SUDO_UID", "1234"}}, 0, true},
        {{{"PKEXEC_UID", "1234"}}, 0, true},
        {{{"SUDO_UID", "1234"}, {"PKEXEC_UID", "99"}}, 0, true},
        {{{"SUDO_UID", "1234"}}, 1000, false},  // not elevated: the variable is someone's leftover
        {{{"SUDO_UID", "0"}}, 0, false},
        {{{"SUDO_UID", "12x"}}, 0, false},
        {{{"SUDO_UID", "777"}}, 0, false},  // no such user
    };
    for (const auto& c : cases) {
        FakeSystem sys;
        sys.env = c.env;
        sys.env["HOME"] = rootHome;
        // Set in every case as a decoy. It belongs to the calling environment, so it may move the
        // config folder only in the case that runs as user 1000.
        sys.env["XDG_CONFIG_HOME"] = "/root/elsewhere";
        sys.euid = c.euid;
        sys.users = {{1234, {ann.path().string(), 4321}}, {0, {rootHome, 0}}};
        const UserFolders f = resolveUserFolders(sys.lookup());
        if (c.forAnn) {
            EXPECT_EQ(f.home, ann.path().string());
            EXPECT_EQ(f.configHome, ann.file(".config"));
            EXPECT_EQ(f.desktop, ann.file("Skrivebord"));
            EXPECT_EQ(f.startMenu, ann.file(".local/share/applications"));
            // Fatal, because the next lines read through the optional.
            ASSERT_TRUE(f.owner);
            EXPECT_EQ(f.owner->uid, 1234u);
            EXPECT_EQ(f.owner->gid, 4321u);
        } else {
            EXPECT_EQ(f.home, rootHome);
            // Root's own folders never follow the environment; a user's do.
            EXPECT_EQ(f.configHome, c.euid == 0 ? rootHome + "/.config" : "/root/elsewhere");
            EXPECT_FALSE(f.owner);
        }
    }
}

// After su or doas with keepenv, root's environment is still the user's: a user-dirs.dirs
// that XDG_CONFIG_HOME names would send root's shortcuts into any folder the user likes.
TEST(SpecialFolders, RootWithoutAnInvokingUserHasItsOwnFolders) {
    TempDir dir;
    dir.write("eve/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"/etc/cron.d\"\n");
    FakeSystem sys;
    sys.euid = 0;
    sys.env = {{"HOME", dir.file("eve")},
               {"XDG_CONFIG_HOME", dir.file("eve/.config")},
               {"XDG_DATA_HOME", dir.file("eve/.local/share")}};
    // Root's home comes from the user table, not from HOME, which names eve's folder here. The
    // "root" folder is not created, so it has no user-dirs.dirs and the desktop is the default;
    // "/etc/cron.d" would show that eve's file was used.
    sys.users = {{0, {dir.file("root/"), 0}}};
    const UserFolders f = resolveUserFolders(sys.lookup());
    EXPECT_EQ(f.home, dir.file("root"));
    EXPECT_EQ(f.configHome, dir.file("root/.config"));
    EXPECT_EQ(f.dataHome, dir.file("root/.local/share"));
    EXPECT_EQ(f.desktop, dir.file("root/Desktop"));
    EXPECT_EQ(f.startMenu, dir.file("root/.local/share/applications"));
    EXPECT_FALSE(f.owner);
}

TEST(SpecialFolders, MakeFoldersCreatesEveryLevel) {
    TempDir dir;
    EXPECT_TRUE(makeFolders(dir.file("a/b/c"), std::nullopt));
    EXPECT_TRUE(fs::is_directory(dir.file("a/b/c")));
    // Folders that already exist count as success, and so do doubled slashes and one at the end. A
    // plain file fails both as a parent and as the last level, and so does an empty path.
    EXPECT_TRUE(makeFolders(dir.file("a/b/c"), std::nullopt));
    EXPECT_TRUE(makeFolders(dir.file("a//b/"), std::nullopt));
    dir.write("file", "x");
    EXPECT_FALSE(makeFolders(dir.file("file/sub"), std::nullopt));
    EXPECT_FALSE(makeFolders(dir.file("file"), std::nullopt));
    EXPECT_FALSE(makeFolders("", std::nullopt));
}

TEST(SpecialFolders, NewLevelsBelongToTheOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give folders away";
    TempDir dir;
    ASSERT_TRUE(makeFolders(dir.file("x/y"), FileOwner{2345, 2346}));
    for (const char* level : {"x", "x/y"}) {
        struct stat st {};
        ASSERT_EQ(stat(dir.file(level).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 2345u) << level;
        EXPECT_EQ(st.st_gid, 2346u) << level;
    }
    // The folder that was there before keeps its owner; only the levels that the call creates are
    // given away.
    struct stat st {};
    ASSERT_EQ(stat(dir.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

TEST(SpecialFolders, ActingAsTheUserWritesTheirFilesAndComesBack) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
    TempDir dir;
    // User 2345 has to be able to create "mine" here, while the folder made next stays closed to
    // them with mode 0700.
    fs::permissions(dir.path(), fs::perms::all);
    const std::string rootOnly = dir.file("root-only");
    ASSERT_EQ(mkdir(rootOnly.c_str(), 0700), 0);
    {
        // The switch lasts as long as this object. The checks after the block rely on its end to
        // bring root's ids back.
        const ActAsUser asUser(FileOwner{2345, 2346});
        EXPECT_EQ(geteuid(), 2345u);
        EXPECT_EQ(getegid(), 2346u);
        dir.write("mine", "x");
        // A folder only root may write stays closed while acting as the user.
        EXPECT_NE(mkdir((rootOnly + "/x").c_str(), 0755), 0);
    }
    EXPECT_EQ(geteuid(), 0u);
    EXPECT_EQ(getegid(), 0u);
    struct stat st {};
    ASSERT_EQ(stat(dir.file("mine").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 2345u);
    {
        // Without an owner nothing is switched, so callers need no separate path for that case.
        const ActAsUser nobody(std::nullopt);
        EXPECT_EQ(geteuid(), 0u);
    }
}

}  // namespace
}  // namespace tessaroy
