/*
 * Tests the parsing of numbers and the reading and writing of single keys in INI-style settings
 * files. Most file tests put exact bytes into a temporary folder, call a read or write function,
 * and compare the value or the whole file, so that line ends and untouched lines are checked as
 * well. Reads give the caller's default when nothing is found, while writes return 0 or an errno
 * value. The later tests look at how a save reaches the disk, telling a new file renamed into
 * place from one written over by its inode number.
 */
#include "platform/core/profile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <functional>

#include "filesizelimit.h"
#include "tempdir.h"

namespace tessaroy {
namespace {

TEST(ParseProfileInt, ReadsDecimalAndBothHexForms) {
    struct Case {
        const char* text;
        int expected;
    };
    // Hex takes all 32 bits, so 0xFFFFFFFF wraps to -1, but decimal has to fit a signed int:
    // 2147483648 falls back. The lowest int is spelled as a subtraction because 2147483648 is too
    // large for an int before the minus sign is applied.
    const Case cases[] = {
        {"0x40", 64},
        {"0X1f", 31},
        {"$40", 64},
        {"-$10", -16},
        {"-20", -20},
        {"+7", 7},
        {"0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", int(-2147483647 - 1)},
        {"0xFFFFFFFF", -1},
        {"007", 7},
        // Everything below is not an integer, so the fallback (99) comes back.
        {"", 99},
        {"abc", 99},
        {"0x", 99},
        {"12a", 99},
        {"2147483648", 99},
        {"0x100000000", 99},
        {"-", 99},
        {"$", 99},
        {"1.5", 99},
        {"0xG1", 99},
        {"--1", 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No valid row expects 99, so that result can only be the fallback.
        EXPECT_EQ(parseProfileInt(c.text, 99), c.expected);
    }
}

class ProfileFile : public testing::Test {
  protected:
    // Declared before the file name, whose initializer calls it. GoogleTest builds a new fixture
    // for each test, so no test sees another's files.
    test::TempDir dir;
    // Only a name at first: the file exists once a test has written it.
    std::string file = dir.file("misuc.dat");
};

TEST_F(ProfileFile, TemplateFormGivesEveryDefault) {
    dir.write("misuc.dat", "[form1]\r\n\r\n\r\n[txt]\r\n");
    // The section is there but the key is not, which gives the default just as a missing file
    // does.
    EXPECT_EQ(profileReadInt(file, "form1", "top", 159), 159);
    EXPECT_EQ(profileReadString(file, "txt", "Saven", "/d/joined.mpg"), "/d/joined.mpg");
}

TEST_F(ProfileFile, ReadsTheFormTheWindowsFunctionsWrite) {
    dir.write("misuc.dat",
              "\r\n[form1]\r\ntop=-20\r\nleft=0x40\r\n[txt]\r\nSaven=/home/u/My Clips/out.mpg\r\n"
              "OpenP=\r\n");
    // Section and key names match whatever their letter case.
    EXPECT_EQ(profileReadInt(file, "FORM1", "Top", 1), -20);
    EXPECT_EQ(profileReadInt(file, "form1", "left", 1), 64);
    EXPECT_EQ(profileReadString(file, "txt", "saven", "x"), "/home/u/My Clips/out.mpg");
    // A key with nothing after the "=" counts as present: its empty value is returned, not the
    // default.
    EXPECT_EQ(profileReadString(file, "txt", "OpenP", "x"), "");
}

TEST_F(ProfileFile, MissingFileGivesDefaults) {
    EXPECT_EQ(profileReadString(file, "txt", "Saven", "dflt"), "dflt");
    EXPECT_EQ(profileReadInt(file, "form1", "top", -3), -3);
}

TEST_F(ProfileFile, ReadsAtMost2047Characters) {
    const std::string longValue(5000, 'v');
    dir.write("misuc.dat", "[txt]\r\nSaven=" + longValue + "\r\n");
    // A longer value is cut, not refused: the first 2047 of the 5000 characters come back.
    EXPECT_EQ(profileReadString(file, "txt", "Saven", ""), longValue.substr(0, 2047));
}

TEST_F(ProfileFile, WritesIntoTheTemplateAndReadsBack) {
    dir.write("misuc.dat", "[form1]\r\n\r\n\r\n[txt]\r\n");
    ASSERT_EQ(profileWriteInt(file, "form1", "top", -5), 0);
    ASSERT_EQ(profileWriteInt(file, "form1", "left", 300), 0);
    ASSERT_EQ(profileWriteString(file, "txt", "Saven", "/a/b.mpg"), 0);
    ASSERT_EQ(profileWriteString(file, "txt", "OpenP", "/a/"), 0);
    // New keys go below the last line of their section that is not blank, in the order written, so
    // the two blank lines stay in front of [txt].
    EXPECT_EQ(test::readFile(file),
              "[form1]\r\ntop=-5\r\nleft=300\r\n\r\n\r\n[txt]\r\nSaven=/a/b.mpg\r\nOpenP=/a/\r\n");
    EXPECT_EQ(profileReadInt(file, "form1", "top", 0), -5);
    EXPECT_EQ(profileReadString(file, "txt", "OpenP", ""), "/a/");
}

TEST_F(ProfileFile, WriteCreatesAMissingFile) {
    ASSERT_EQ(profileWriteString(file, "txt", "Saven", "x"), 0);
    // A file made from nothing starts with the section header, with no blank line before it.
    EXPECT_EQ(test::readFile(file), "[txt]\r\nSaven=x\r\n");
}

TEST_F(ProfileFile, WriteFailureReportsErrnoAndLeavesNothing) {
    // Missing folders are not created for the file, so the write fails.
    EXPECT_NE(profileWriteString(dir.file("no/such/folder/misuc.dat"), "a", "b", "c"), 0);
    EXPECT_NE(profileWriteString(dir.folder(), "a", "b", "c"), 0);  // a folder, not a file
}

using test::FileSizeLimit;

// Follows symbolic links, so a link gives the inode of its target; 0 stands for a file that cannot
// be read.
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Blanks are cut from the end of a stored value and of a default alike; those between words stay.
TEST_F(ProfileFile, DefaultLosesItsTrailingBlanks) {
    EXPECT_EQ(profileReadString(file, "s", "k", "default  "), "default");
    EXPECT_EQ(profileReadString(file, "s", "k", "one two  "), "one two");
    EXPECT_EQ(profileReadString(file, "s", "k", "one two"), "one two");
    EXPECT_EQ(profileReadInt(file, "s", "k", 5), 5);
    dir.write("misuc.dat", "[s]\r\nk=v  \r\n");
    EXPECT_EQ(profileReadString(file, "s", "other", "d "), "d");
    EXPECT_EQ(profileReadString(file, "s", "k", "d "), "v");
}

// Files written by other programs: CR-only and CR CR LF line ends and a byte-order mark read
// as the Windows functions read them, and a write changes only the line it names.
TEST_F(ProfileFile, ReadsAndWritesFilesFromElsewhere) {
    // The mark stands right before "[form1]" and must not hide that header from the search, nor
    // get lost in a write.
    const std::string bom = "\xEF\xBB\xBF";
    // The rewritten line keeps the kind of line end it had. In the last row the final line,
    // left=6, had none and gains CR LF although only top is written.
    const struct {
        const char* name;
        std::string before;
        std::string after;  // once top is 9
    } cases[] = {
        {"CR only", "[form1]\rtop=5\rleft=6\r", "[form1]\rtop=9\rleft=6\r"},
        {"CR CR LF", "[form1]\r\r\ntop=5\r\r\nleft=6\r\r\n",
         "[form1]\r\r\ntop=9\r\r\nleft=6\r\r\n"},
        {"LF", "; mine\n[form1]\ntop=5\nleft=6\n", "; mine\n[form1]\ntop=9\nleft=6\n"},
        {"byte-order mark", bom + "[form1]\r\ntop=5\r\nleft=6\r\n",
         bom + "[form1]\r\ntop=9\r\nleft=6\r\n"},
        {"no line end at the end", "[form1]\r\ntop=5\r\nleft=6", "[form1]\r\ntop=9\r\nleft=6\r\n"},
    };
    for (const auto& c : cases) {
        dir.write("misuc.dat", c.before);
        EXPECT_EQ(profileReadInt(file, "form1", "top", 0), 5) << c.name;
        EXPECT_EQ(profileReadInt(file, "form1", "left", 0), 6) << c.name;
        ASSERT_EQ(profileWriteInt(file, "form1", "top", 9), 0) << c.name;
        EXPECT_EQ(test::readFile(file), c.after) << c.name;
    }
}

TEST_F(ProfileFile, ValueWithALineEndIsRefusedAndTheFileStaysAsItWas) {
    const std::string before = "[txt]\r\nSaven=/a.mpg\r\n";
    dir.write("misuc.dat", before);
    for (const char* value : {"/x\ny.mpg", "/x\ry.mpg", "\r\n"}) {
        // Line ends are refused in the value, the key and the section name, since each of them
        // would split one line of the file into two.
        EXPECT_EQ(profileWriteString(file, "txt", "Saven", value), EINVAL);
        EXPECT_EQ(profileWriteString(file, "txt", "Open\nP", "x"), EINVAL);
        EXPECT_EQ(profileWriteString(file, "t\rxt", "OpenP", "x"), EINVAL);
        EXPECT_EQ(test::readFile(file), before);
    }
}

TEST_F(ProfileFile, WriteReplacesTheFileKeepingItsMode) {
    dir.write("misuc.dat", "[txt]\r\nSaven=/a.mpg\r\n");
    ::chmod(file.c_str(), 0640);
    // Taken before the save, to be compared with the inode after it.
    const ino_t before = inodeOf(file);
    ASSERT_EQ(profileWriteString(file, "txt", "Saven", "/b.mpg"), 0);
    EXPECT_EQ(test::readFile(file), "[txt]\r\nSaven=/b.mpg\r\n");
    EXPECT_NE(inodeOf(file), before) << "a new file was renamed over the old one";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions with the set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Nothing is left beside it.
    std::size_t files = 0;
    // A count of one shows that the save left no temporary file behind.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u);
}

// A full disk in the middle of a save leaves the file as it was: no cut file, whether the
// new text is renamed over it or (for a linked file) written in place.
TEST_F(ProfileFile, FullDiskDuringASaveLeavesTheFileWhole) {
    const std::string before = "[form1]\r\ntop=1\r\n[txt]\r\nOpenP=/home/u/Videos/\r\n";
    const std::string longName(300, 'n');
    const struct {
        const char* name;
        // Called only after the file has been written afresh, because the links have to be made to
        // that file.
        std::function<std::string()> target;  // the name written through
    } cases[] = {
        {"renamed over", [&] { return file; }},
        {"hard link, written in place",
         [&] {
             std::filesystem::create_hard_link(file, dir.file("other-name"));
             return file;
         }},
        {"symbolic link, written in place",
         [&] {
             std::filesystem::create_symlink(file, dir.file("link.dat"));
             return dir.file("link.dat");
         }},
    };
    for (const auto& c : cases) {
        // Links from the case before must go first: a second name for the file would turn the next
        // save into one written in place.
        std::filesystem::remove(dir.file("other-name"));
        std::filesystem::remove(dir.file("link.dat"));
        dir.write("misuc.dat", before);
        const std::string target = c.target();
        const ino_t inode = inodeOf(file);
        // The symbolic link case writes through a different name. The hard link case writes
        // through the usual one, so there only the second name gives it away.
        const bool inPlace = target != file || std::filesystem::exists(dir.file("other-name"));
        int err = 0;
        {
            // The old text is 46 bytes, so the limit is 56, far too little for a value of 300. The
            // block ends the limit before the file is read back and saved again.
            const FileSizeLimit limit(before.size() + 10);
            err = profileWriteString(target, "txt", "Saven", longName);
        }
        // EFBIG is what a write past the process's file size limit reports; the limit plays the
        // part of the full disk.
        EXPECT_EQ(err, EFBIG) << c.name;
        EXPECT_EQ(test::readFile(file), before) << c.name;
        EXPECT_EQ(profileReadString(file, "txt", "OpenP", ""), "/home/u/Videos/") << c.name;
        // And with room again the same save goes through, through the same name.
        ASSERT_EQ(profileWriteString(target, "txt", "Saven", longName), 0) << c.name;
        EXPECT_EQ(profileReadString(file, "txt", "Saven", ""), longName) << c.name;
        EXPECT_EQ(inodeOf(file) == inode, inPlace) << c.name;
    }
    // The last case leaves its link in place: the save went through it and did not put a plain
    // file under its name.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.dat")));
}

// The installed file belongs to its user in a folder that user may not write: the save
// writes the file in place, and it keeps its owner.
TEST_F(ProfileFile, FileInAFolderThatTakesNoNewFileIsWrittenInPlace) {
    const std::string before = "[txt]\r\nSaven=/a.mpg\r\nOpenP=/long/folder/name/\r\n";
    dir.write("misuc.dat", before);
    const ino_t inode = inodeOf(file);
    // Folder permissions do not stop root, so a run as root has to save under another user id.
    const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
    // A group of -1 leaves the group alone, and giving a file to its present owner is allowed
    // without root.
    ASSERT_EQ(::chown(file.c_str(), user, static_cast<gid_t>(-1)), 0);
    // Has to come after the file is made, as the folder then takes no new names. The mode is set
    // back at the end so that the folder can be emptied.
    ASSERT_EQ(::chmod(dir.folder().c_str(), 0555), 0);
    // Root runs the work in a child process, because setuid cannot be undone and the test needs
    // root again afterwards. The result travels back as the exit status, which holds 0 to 255.
    const auto asUser = [&](const std::function<int()>& work) {
        if (::geteuid() != 0) return work();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // _exit leaves the child without running the destructors and exit handlers that belong
            // to the parent.
            if (::setuid(user) != 0) ::_exit(100);
            ::_exit(work());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(asUser([&] { return profileWriteString(file, "txt", "Saven", "/b.mpg"); }), 0);
    EXPECT_EQ(test::readFile(file), "[txt]\r\nSaven=/b.mpg\r\nOpenP=/long/folder/name/\r\n");
    EXPECT_EQ(asUser([&] { return profileWriteString(file, "txt", "OpenP", "/"); }), 0);
    // The new value is shorter than the old one, so writing in place also has to cut the file, or
    // the old tail would remain.
    EXPECT_EQ(test::readFile(file), "[txt]\r\nSaven=/b.mpg\r\nOpenP=/\r\n");
    EXPECT_EQ(inodeOf(file), inode);
    // A full disk: the file stays whole.
    const std::string now = test::readFile(file);
    EXPECT_EQ(asUser([&] {
                  // Made inside the work so that it binds the process that saves. The file is 30
                  // bytes and the limit 35, while the new text needs 129.
                  const FileSizeLimit limit(now.size() + 5);
                  return profileWriteString(file, "txt", "OpenP", std::string(100, 'x'));
              }),
              EFBIG);
    EXPECT_EQ(test::readFile(file), now);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user);
    ::chmod(dir.folder().c_str(), 0755);
}

// Reading a named pipe that nobody writes would never return.
TEST_F(ProfileFile, NamedPipeInTheFilesPlaceIsNotWaitedFor) {
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // A pipe is treated like a missing file when read, giving the default.
    EXPECT_EQ(profileReadString(file, "txt", "Saven", "d"), "d");
    EXPECT_NE(profileWriteString(file, "txt", "Saven", "x"), 0);
}

}  // namespace
}  // namespace tessaroy
