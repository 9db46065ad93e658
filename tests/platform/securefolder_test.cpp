/*
 * Checks the opening of a folder by walking its path level by level, optionally making missing
 * levels and optionally refusing levels that other users could change. A walk yields an open
 * descriptor, an error number and, for a guarded refusal, the path of the level at fault. The
 * tests ask the kernel where the descriptor really points instead of trusting the path that was
 * passed in. The same trees are also put to levelOthersCanChange, which must name the same level,
 * and a last test compares folders by identity.
 */
#include "platform/core/securefolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tempdir.h"

namespace tessaroy {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr FolderWalk kMake{.create = true, .guarded = false};
constexpr FolderWalk kGuarded{.create = false, .guarded = true};

// The folder that a descriptor from openFolder really is.
fs::path where(const OpenedFolder& opened) {
    // The kernel keeps the resolved path of an open descriptor here, so links, doubled slashes and
    // dots are already gone from the result. The descriptor has to be open still when this runs.
    return fs::read_symlink("/proc/self/fd/" + std::to_string(opened.folder.fd()));
}

TEST(OpenFolder, MakesMissingLevelsAndTakesEverySpellingOfAPath) {
    const TempDir dir;
    const std::string top = dir.path().string();
    const struct {
        std::string path;
        std::string lands;  // under top
    } cases[] = {
        {top + "/a/b/c", "a/b/c"},      {top + "/a/b/c/", "a/b/c"}, {top + "//a/./b//c", "a/b/c"},
        {top + "/a/b/../b/c", "a/b/c"}, {top + "/a", "a"},
    };
    // The first row makes a/b/c; later rows must reach that same folder or its parent a. In
    // a/b/../b/c the walk enters b, steps back to a and enters b again.
    for (const auto& c : cases) {
        const OpenedFolder opened = openFolder(c.path, kMake);
        ASSERT_EQ(opened.error, 0) << c.path;
        EXPECT_EQ(where(opened), dir.path() / c.lands) << c.path;
    }
    // The root has no level below it to walk. The temporary result lives until the end of the full
    // expression, so its descriptor is open while where reads it.
    EXPECT_EQ(where(openFolder("/", kMake)), "/");
}

TEST(OpenFolder, FailsWithTheErrorOfTheLevelThatStopsIt) {
    const TempDir dir;
    dir.write("file", "x");
    // An empty walk makes nothing, so a missing level gives ENOENT. With kMake a plain file still
    // stops the walk with ENOTDIR, whether it is a middle level or the last one. Relative and
    // empty paths are refused with EINVAL.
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
        // The level is named for guarded refusals, so ordinary errors leave it empty.
        EXPECT_TRUE(opened.changeable.empty()) << c.path;
    }
}

TEST(OpenFolder, FollowsLinksLevelByLevel) {
    const TempDir dir;
    fs::create_directories(dir.path() / "real/inner");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "absolute");
    // A relative target is resolved from the folder that holds the link, not from the process's
    // working folder.
    fs::create_directory_symlink("real/inner", dir.path() / "relative");
    // The link names itself, so following it never ends and the walk must give up with ELOOP.
    fs::create_directory_symlink("loop", dir.path() / "loop");
    EXPECT_EQ(where(openFolder(dir.file("absolute/inner"), {})), dir.path() / "real/inner");
    EXPECT_EQ(where(openFolder(dir.file("relative"), {})), dir.path() / "real/inner");
    // The step up starts from where the link led: real/inner goes to real, not to the folder that
    // holds the link.
    EXPECT_EQ(where(openFolder(dir.file("relative/.."), {})), dir.path() / "real");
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
    // The modes are set with chmod because the umask would strip bits from those given at
    // creation.
    ASSERT_EQ(chmod((top + "/open").c_str(), 0777), 0);
    ASSERT_EQ(chmod((top + "/sticky").c_str(), 01777), 0);
    ASSERT_EQ(chmod((top + "/group").c_str(), 0775), 0);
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
        // One column decides both results: an empty level means the walk succeeds, a named one
        // means EPERM.
        EXPECT_EQ(opened.error, c.changeable.empty() ? 0 : EPERM) << c.path;
        EXPECT_EQ(levelOthersCanChange(c.path), c.changeable) << c.path;
    }
    // Root's group is root's: only root can put a user in it.
    if (geteuid() == 0) {
        // Mode 0775 is judged by who the group is: with group 0 the folder passes, with group 4242
        // the same mode is refused. Giving files to another group freely needs root, hence the
        // condition.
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
    ASSERT_EQ(chown((top + "/theirs").c_str(), 4242, 4242), 0);
    fs::create_directory_symlink(top + "/mine", top + "/their-link");
    // lchown changes the link itself; chown would follow it and give away mine, and the test would
    // no longer be about the link.
    ASSERT_EQ(lchown((top + "/their-link").c_str(), 4242, 4242), 0);
    fs::create_directory_symlink(top + "/mine", top + "/my-link");

    EXPECT_EQ(levelOthersCanChange(top + "/theirs/inside/Tessaroy"), top + "/theirs");
    EXPECT_EQ(levelOthersCanChange(top + "/their-link/inside"), top + "/their-link");
    // The levels new and levels do not exist, and a missing level counts as nothing that others
    // can change.
    EXPECT_EQ(levelOthersCanChange(top + "/my-link/inside/new/levels"), "");
    const OpenedFolder opened =
        openFolder(top + "/their-link/inside", {.create = true, .guarded = true});
    // The guard also holds when the walk may create folders, and a refusal leaves no descriptor
    // open.
    EXPECT_EQ(opened.error, EPERM);
    EXPECT_FALSE(opened.folder.isOpen());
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
    // Equal text is not enough: with nothing at the path there is no object to compare, so the
    // answer is false.
    EXPECT_FALSE(sameFileSystemObject(top + "/missing", top + "/missing"));
    EXPECT_FALSE(sameFileSystemObject("", ""));
}

}  // namespace
}  // namespace tessaroy
