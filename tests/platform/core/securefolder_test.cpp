/*
 * Tests opening folders and files by walking a path level by level, and checks through /proc where
 * each descriptor really landed. Plain walks make missing levels and follow links; guarded walks
 * also refuse a level that another user could change. A further group opens files while following
 * only links that belong to this user or to root. Failures come back as errno values, and a
 * refused folder walk also names the level at fault. Cases that need files of other users run only
 * as root, since only root can give files away.
 */
#include "platform/core/securefolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "tempdir.h"

namespace tessaroy {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Makes missing levels but accepts folders that others may write.
constexpr FolderWalk kMake{.create = true, .guarded = false};
// Makes nothing, so a guarded test sees only the folders it has set up.
constexpr FolderWalk kGuarded{.create = false, .guarded = true};

// The folder that a descriptor from openFolder really is.
fs::path where(const OpenedFolder& opened) {
    // The kernel gives the resolved path, without links, dots or doubled slashes. The descriptor
    // must still be open here, which holds for a temporary passed straight in, as it lives to the
    // end of the full expression.
    return fs::read_symlink("/proc/self/fd/" + std::to_string(opened.folder.fd()));
}

TEST(OpenFolder, MakesMissingLevelsAndTakesEverySpellingOfAPath) {
    const TempDir dir;
    // Landing places are compared with this path as text, so it must not itself run through a
    // link.
    const std::string top = dir.path().string();
    const struct {
        std::string path;
        std::string lands;  // under top
    } cases[] = {
        {top + "/a/b/c", "a/b/c"},      {top + "/a/b/c/", "a/b/c"}, {top + "//a/./b//c", "a/b/c"},
        {top + "/a/b/../b/c", "a/b/c"}, {top + "/a", "a"},
    };
    // The first row makes all three levels; the other spellings have to land in those same
    // folders.
    for (const auto& c : cases) {
        const OpenedFolder opened = openFolder(c.path, kMake);
        ASSERT_EQ(opened.error, 0) << c.path;
        EXPECT_EQ(where(opened), dir.path() / c.lands) << c.path;
    }
    // The root folder has no level below it to walk, and still opens.
    EXPECT_EQ(where(openFolder("/", kMake)), "/");
}

TEST(OpenFolder, FailsWithTheErrorOfTheLevelThatStopsIt) {
    const TempDir dir;
    dir.write("file", "x");
    // The first row leaves creation off, so a missing level is ENOENT. Creation does not help
    // where a plain file stands in the way, be it in the middle or at the end. A path that does
    // not begin with "/", the empty one included, is EINVAL.
    const struct {
        std::string path;
        FolderWalk walk;
        int error;
    } cases[] = {
        {dir.file("missing/x"), {}, ENOENT},
        {dir.file("file/x"), kMake, ENOTDIR},
        {dir.file("file"), kMake, ENOTDIR},
        {"relative/x", kMake, EINVAL},
        {"", kMake, EINVAL},
    };
    for (const auto& c : cases) {
        const OpenedFolder opened = openFolder(c.path, c.walk);
        EXPECT_EQ(opened.error, c.error) << c.path;
        EXPECT_FALSE(opened.folder.isOpen()) << c.path;
        // Only a refusal for reasons of ownership or permissions names a level; ordinary errors
        // leave it empty.
        EXPECT_TRUE(opened.changeable.empty()) << c.path;
    }
}

TEST(OpenFolder, FollowsLinksLevelByLevel) {
    const TempDir dir;
    fs::create_directories(dir.path() / "real/inner");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "absolute");
    // A relative target counts from the folder that holds the link, not from the current folder.
    fs::create_directory_symlink("real/inner", dir.path() / "relative");
    // Points to itself, so following it never ends and has to be given up with ELOOP.
    fs::create_directory_symlink("loop", dir.path() / "loop");
    EXPECT_EQ(where(openFolder(dir.file("absolute/inner"), {})), dir.path() / "real/inner");
    EXPECT_EQ(where(openFolder(dir.file("relative"), {})), dir.path() / "real/inner");
    // ".." after a link means the parent of the link's target: relative leads to real/inner, so
    // this lands in real and not in the top folder.
    EXPECT_EQ(where(openFolder(dir.file("relative/.."), {})), dir.path() / "real");
    // A missing level behind a link is made in the folder that the link leads to.
    EXPECT_EQ(where(openFolder(dir.file("absolute/made"), kMake)), dir.path() / "real/made");
    EXPECT_EQ(openFolder(dir.file("loop/x"), {}).error, ELOOP);
}

// Folders that others may write are where a link can be swapped in under root's feet.
TEST(OpenFolder, GuardedRefusesFoldersThatOthersCanWrite) {
    const TempDir dir;
    const std::string top = dir.path().string();
    fs::create_directories(dir.path() / "open/inside");
    fs::create_directories(dir.path() / "sticky/inside");
    fs::create_directories(dir.path() / "group/inside");
    // Set with chmod because the umask would take bits away from a mode given at creation.
    ASSERT_EQ(chmod((top + "/open").c_str(), 0777), 0);
    ASSERT_EQ(chmod((top + "/sticky").c_str(), 01777), 0);
    ASSERT_EQ(chmod((top + "/group").c_str(), 0775), 0);
    // The first row names the outer folder although the path goes on: whoever may write there can
    // rename inside and put something else in its place.
    const struct {
        std::string path;
        std::string changeable;
    } cases[] = {
        {top + "/open/inside", top + "/open"},
        {top + "/open", top + "/open"},
        // Others may add names to a sticky folder but not rename what is in it.
        {top + "/sticky/inside", ""},
        {top + "/sticky", top + "/sticky"},
    };
    for (const auto& c : cases) {
        const OpenedFolder opened = openFolder(c.path, kGuarded);
        EXPECT_EQ(opened.changeable, c.changeable) << c.path;
        EXPECT_EQ(opened.error, c.changeable.empty() ? 0 : EPERM) << c.path;
        // The query gives the same answer as the guarded walk, without handing back an open
        // folder.
        EXPECT_EQ(levelOthersCanChange(c.path), c.changeable) << c.path;
    }
    // Root's group is root's: only root can put a user in it.
    if (geteuid() == 0) {
        // The mode stays 0775 in both checks; only the group changes the answer.
        ASSERT_EQ(chown((top + "/group").c_str(), 0, 0), 0);
        EXPECT_EQ(levelOthersCanChange(top + "/group/inside"), "");
        ASSERT_EQ(chown((top + "/group").c_str(), 0, 4242), 0);
        EXPECT_EQ(levelOthersCanChange(top + "/group/inside"), top + "/group");
    }
}

TEST(OpenFolder, GuardedRefusesFoldersAndLinksOfOtherUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give folders away";
    const TempDir dir;
    const std::string top = dir.path().string();
    fs::create_directories(dir.path() / "theirs/inside");
    fs::create_directories(dir.path() / "mine/inside");
    // Only the outer folder is given away. The inner one stays root's, yet the path is refused, as
    // the outer folder's owner can replace what is in it.
    ASSERT_EQ(chown((top + "/theirs").c_str(), 4242, 4242), 0);
    fs::create_directory_symlink(top + "/mine", top + "/their-link");
    // lchown changes the link itself; chown would follow it and give away the folder it points to.
    ASSERT_EQ(lchown((top + "/their-link").c_str(), 4242, 4242), 0);
    fs::create_directory_symlink(top + "/mine", top + "/my-link");

    EXPECT_EQ(levelOthersCanChange(top + "/theirs/inside/Tessaroy"), top + "/theirs");
    EXPECT_EQ(levelOthersCanChange(top + "/their-link/inside"), top + "/their-link");
    // Levels that do not exist yet are no objection: nobody else can change the last one that
    // does.
    EXPECT_EQ(levelOthersCanChange(top + "/my-link/inside/new/levels"), "");
    // With creation on, the refusal still comes and no folder is handed back.
    const OpenedFolder opened =
        openFolder(top + "/their-link/inside", {.create = true, .guarded = true});
    EXPECT_EQ(opened.error, EPERM);
    EXPECT_FALSE(opened.folder.isOpen());
}

// In a sticky folder that anyone may write (/tmp), a link that another user planted is not
// followed even without the guard, as the kernel's protected_symlinks has it: a user's own
// installation there must not be sent into another of that user's folders.
TEST(OpenFolder, LinksThatOthersPlantInSharedStickyFoldersAreNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give links away";
    struct Case {
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
    };
    // A link is refused when its folder is both sticky and writable by others, and the link
    // belongs neither to the caller (uid 0 here) nor to the folder's owner. Row two has folder
    // owner 4242 and link owner 4343, so it fails; row four has 4343 for both and passes.
    const std::vector<Case> cases = {
        {01777, 0, 4343, false},     // another user's link in /tmp
        {01777, 4242, 4343, false},  // in a shared folder of a third user's
        {01777, 0, 0, true},         // this user's own link
        {01777, 4343, 4343, true},   // the folder owner's link
        {00777, 0, 4343, true},      // not sticky: the guard's business
        {01755, 0, 4343, true},      // sticky, but nobody else may write it
    };
    for (const Case& c : cases) {
        const TempDir dir;
        const std::string top = dir.path().string();
        fs::create_directories(dir.path() / "victim/Documents");
        fs::create_directory(dir.path() / "shared");
        ASSERT_EQ(chown((top + "/shared").c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(chmod((top + "/shared").c_str(), c.folderMode), 0);
        fs::create_directory_symlink(top + "/victim/Documents", top + "/shared/Tessaroy");
        ASSERT_EQ(lchown((top + "/shared/Tessaroy").c_str(), c.linkOwner, c.linkOwner), 0);
        // This walk is not guarded, so a refusal can only come from the rule about planted links.
        const OpenedFolder opened = openFolder(top + "/shared/Tessaroy", kMake);
        EXPECT_EQ(opened.folder.isOpen(), c.followed)
            << std::oct << c.folderMode << " " << std::dec << c.linkOwner;
        if (!c.followed) {
            EXPECT_EQ(opened.error, EPERM);
            // The level named is the link, not the shared folder around it.
            EXPECT_EQ(opened.changeable, top + "/shared/Tessaroy");
        }
    }
}

// Root reading or writing a user's names follows only root's own links, at every level, the
// last included, and makes a new file under a link's name only where root's link leads.
TEST(OpenFollowingOwnLinks, FollowsOnlyLinksOfThisUserOrRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give links away";
    const TempDir dir;
    const std::string top = dir.path().string();
    dir.write("real/clip.mpg", "clip");
    // A failed ASSERT in here leaves only the lambda, not the test.
    const auto link = [&](const std::string& target, const std::string& name, uid_t owner) {
        ASSERT_EQ(symlink(target.c_str(), dir.file(name).c_str()), 0);
        ASSERT_EQ(lchown(dir.file(name).c_str(), owner, owner), 0);
    };
    link("real", "roots", 0);
    link("real", "users", 4242);
    link("real/clip.mpg", "rootclip", 0);
    link("real/clip.mpg", "userclip", 4242);
    // Root's own link, but its target passes through the user's link, which must stop it all the
    // same.
    link("users/clip.mpg", "deep", 0);
    // Its target does not exist, so an open that creates and follows would make a file of the
    // user's choosing.
    link(top + "/real/new.mpg", "usernew", 4242);
    link(top + "/real/made.mpg", "rootnew", 0);
    // O_NOFOLLOW refuses even root's link when it is the last level. With O_EXCL the link's name
    // already counts as taken, so EEXIST comes back and not EPERM.
    const struct {
        std::string path;
        int flags;
        int error;
        const char* lands;  // under top; nullptr: nothing opened
    } cases[] = {
        {top + "/real/clip.mpg", O_RDONLY, 0, "real/clip.mpg"},
        {top + "/roots/clip.mpg", O_RDONLY, 0, "real/clip.mpg"},
        {top + "/rootclip", O_RDONLY, 0, "real/clip.mpg"},
        {top + "/rootclip", O_RDONLY | O_NOFOLLOW, ELOOP, nullptr},
        {top + "/users/clip.mpg", O_RDONLY, EPERM, nullptr},
        {top + "/userclip", O_RDONLY, EPERM, nullptr},
        {top + "/deep", O_RDONLY, EPERM, nullptr},
        {top + "/usernew", O_WRONLY | O_CREAT | O_TRUNC, EPERM, nullptr},
        {top + "/usernew", O_WRONLY | O_CREAT | O_EXCL, EEXIST, nullptr},
        {top + "/rootnew", O_WRONLY | O_CREAT | O_TRUNC, 0, "real/made.mpg"},
        {top + "/real/../roots/./clip.mpg", O_RDONLY, 0, "real/clip.mpg"},
        {top + "/users", O_RDONLY | O_DIRECTORY, EPERM, nullptr},
        {top + "/roots/", O_RDONLY | O_DIRECTORY, 0, "real"},
        {top + "/real/gone.mpg", O_RDONLY, ENOENT, nullptr},
    };
    for (const auto& c : cases) {
        PosixFile file;
        EXPECT_EQ(openFollowingOwnLinks(c.path, c.flags, 0644, file), c.error) << c.path;
        EXPECT_EQ(file.isOpen(), c.lands != nullptr) << c.path;
        if (c.lands && file.isOpen()) {
            EXPECT_EQ(fs::read_symlink("/proc/self/fd/" + std::to_string(file.fd())),
                      dir.path() / c.lands)
                << c.path;
        }
    }
    // The refused opens must not have created the target on the way.
    EXPECT_FALSE(fs::exists(dir.path() / "real/new.mpg"));

    // /dev/stdout and /proc's other links to open files, a pipe too, are root's own.
    int ends[2];
    // The link for a pipe in /proc holds no path that could be walked, so its text cannot simply
    // be followed. One byte sent through and read back shows that the same pipe was reached.
    ASSERT_EQ(pipe(ends), 0);
    PosixFile written;
    EXPECT_EQ(
        openFollowingOwnLinks("/proc/self/fd/" + std::to_string(ends[1]), O_WRONLY, 0, written), 0);
    EXPECT_EQ(::write(written.fd(), "x", 1), 1);
    char got = 0;
    EXPECT_EQ(::read(ends[0], &got, 1), 1);
    EXPECT_EQ(got, 'x');
    ::close(ends[0]);
    ::close(ends[1]);

    // A name without a leading "/" is taken from the current folder.
    const fs::path before = fs::current_path();
    // The current folder belongs to the whole process, so it is put back before the temporary
    // folder goes.
    fs::current_path(dir.path());
    PosixFile relative;
    // The ownership rule holds for relative names too.
    EXPECT_EQ(openFollowingOwnLinks("users/clip.mpg", O_RDONLY, 0, relative), EPERM);
    EXPECT_EQ(openFollowingOwnLinks("roots/clip.mpg", O_RDONLY, 0, relative), 0);
    fs::current_path(before);
}

TEST(SameFileSystemObject, TellsOneFolderUnderEverySpelling) {
    const TempDir dir;
    fs::create_directories(dir.path() / "real/Tessaroy");
    fs::create_directory(dir.path() / "other");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    const std::string top = dir.path().string();
    EXPECT_TRUE(sameFileSystemObject(top + "/real/Tessaroy/", top + "/link//Tessaroy/"));
    EXPECT_TRUE(sameFileSystemObject(top + "/real/Tessaroy", top + "/./real/./Tessaroy/"));
    EXPECT_FALSE(sameFileSystemObject(top + "/real/Tessaroy", top + "/other"));
    // Two missing paths are not the same object, even when spelled alike; the same goes for empty
    // ones.
    EXPECT_FALSE(sameFileSystemObject(top + "/missing", top + "/missing"));
    EXPECT_FALSE(sameFileSystemObject("", ""));
}

}  // namespace
}  // namespace tessaroy
