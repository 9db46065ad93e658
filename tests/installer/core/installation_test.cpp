/*
 * Runs the installation inside a temporary folder and compares the files, registry values, page
 * events and message boxes it leaves with what is expected. Machine supplies the folder, hive,
 * resources and installer; its context() turns them into the steps handed to install(), and the
 * page records its calls in one ordered list. Failing runs check what exists on either side of the
 * step that stopped, which pins the order: payload files, registry, uninstaller copy, shortcut.
 * The helper objects that spawn a program or limit file sizes act for their scope, so where they
 * are declared matters.
 */
#include "installer/core/installation.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

#include "filesizelimit.h"
#include "mapresources.h"
#include "recordingbox.h"
#include "tempdir.h"

extern char** environ;

namespace tessaroy::installer {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;

constexpr auto LM = RegistryRoot::LocalMachine;

// Status, bar, pump, pause and button calls share one vector, so their order relative to each
// other can be checked. Message boxes go to box instead and leave no event.
class RecordingPage final : public WorkPage {
  public:
    void setStatus(const std::string& text) override { events.push_back("status " + text); }
    void setBar(int position) override { events.push_back("bar " + std::to_string(position)); }
    void pump() override { events.push_back("pump"); }
    // Records the wait and returns at once. A full run asks for five pauses of 400 ms and one of
    // 700 ms, 2.7 seconds the tests don't spend.
    void pause(std::chrono::milliseconds duration) override {
        events.push_back("pause " + std::to_string(duration.count()));
    }
    void enableNext(const std::string& caption) override { events.push_back("next " + caption); }
    MessageBox& messageBox() override { return box; }

    test::RecordingBox box;
    std::vector<std::string> events;

    // Filters the bar events and parses what follows the four characters of "bar ", so "bar 90"
    // gives 90.
    std::vector<int> bars() const {
        std::vector<int> out;
        for (const auto& e : events)
            if (e.starts_with("bar ")) out.push_back(std::stoi(e.substr(4)));
        return out;
    }
};

using test::MapResources;

// A machine in a temporary folder: install folder, hive and the running installer.
struct Machine {
    // Must stay the first member: the registry and installer initialisers below use it, and
    // members are built in declaration order. It is also destroyed last.
    TempDir root;
    RecordingPage page;
    MapResources resources;
    // The hive file appears only once something is written, so several tests take a missing
    // hklm.ini as proof that the registry was not reached.
    Registry registry{RegistryHives{root.file("hklm.ini"), root.file("hkcu.ini"), "", "", "", ""}};
    // Lies outside the install folder, so a default run has to copy it there.
    std::string installer = root.write("download/install.exe", "installer image");
    int shortcutRuns = 0;

    std::string dir() const { return root.folder() + "Program Files/Tessaroy/"; }
    // The hive is a parameter so that a test can pass one that fails. The callback captures this
    // Machine, so the steps must not outlive it. The last value turns the folder guard on only
    // when the tests run as root.
    InstallSteps context(const std::string& from, Registry& hive) {
        return {page, hive, resources, from, [this] { ++shortcutRuns; }, "", geteuid() == 0};
    }
    // The call is qualified because the member functions named install hide the namespace's
    // function here.
    void install(const std::string& installDir, const std::string& from) {
        tessaroy::installer::install(installDir, context(from, registry));
    }
    void install() { install(dir(), installer); }
};

TEST(Installation, FreshInstallWritesFilesRegistryAndUninstaller) {
    Machine m;
    m.install();
    const std::string dir = m.dir();
    EXPECT_EQ(readFile(dir + "Tessaroy.exe"), m.resources.bytes["APPFILE/MAPP"]);
    EXPECT_EQ(readFile(dir + "misuc.dat"), "[form1]\r\n\r\n\r\n[txt]\r\n");
    EXPECT_EQ(readFile(dir + "readme.chm"), "ITSF help");
    EXPECT_EQ(readFile(dir + "Tessaroy.xml"), "<XML_DIZ_INFO/>");
    EXPECT_EQ(readFile(dir + "install.exe"), "installer image");
    // The program arrives as resource bytes, so the right to execute it has to be set by the
    // installation.
    EXPECT_NE(fs::status(dir + "Tessaroy.exe").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    EXPECT_EQ(m.registry.readString(LM, kUninstallKey, "DisplayName"), "Tessaroy");
    // The command is stored in quotes because the folder contains a blank, in "Program Files".
    EXPECT_EQ(m.registry.readString(LM, kUninstallKey, "UninstallString"),
              "\"" + dir + "install.exe\"");
    EXPECT_EQ(m.registry.readString(LM, kProductKey, "exepath"), dir);
    EXPECT_EQ(m.shortcutRuns, 1);
    EXPECT_TRUE(m.page.box.shown.empty());
}

TEST(Installation, StatusLinesBarsAndPausesInOrder) {
    Machine m;
    m.install();
    const std::string dir = m.dir();
    const std::vector<std::string> expected = {
        "status copy main exe to " + dir,
        "bar 0",
        "pump",
        "bar 10",
        "pause 400",
        "bar 90",
        "status copy " + dir + "misuc.dat",
        "pump",
        "bar 20",
        "pause 400",
        "bar 90",
        "status copy " + dir + "readme.chm",
        "pump",
        "bar 30",
        "pause 400",
        "bar 90",
        "status copy " + dir + "Tessaroy.xml",
        "pump",
        "bar 50",
        "pause 400",
        "status Write to Registry",
        "pump",
        "pause 400",
        "bar 90",
        "bar 95",
        "bar 20",
        "status Create desktop icon  ",
        "pump",
        "pause 700",
        "next Finish",
        "bar 100",
        "status install has finish!",
    };
    EXPECT_EQ(m.page.events, expected);
    // Positions alone, which also exercises bars(). The bar is not monotonic: it drops from 90 to
    // the next step's start, and from 95 to 20 before the desktop icon.
    EXPECT_EQ(m.page.bars(), (std::vector<int>{0, 10, 90, 20, 90, 30, 90, 50, 90, 95, 20, 100}));
}

TEST(Installation, InstallingAgainReplacesEverythingAndResetsSettings) {
    Machine m;
    m.install();
    const std::string dir = m.dir();
    // The old settings take 33 bytes and the new ones 20, so writing over the file without
    // truncating it would leave 13 bytes of old text behind.
    m.root.write("Program Files/Tessaroy/misuc.dat", "[form1]\r\ntop=5\r\n[txt]\r\nSaven=/x\r\n");
    m.root.write("Program Files/Tessaroy/Tessaroy.exe", "an older joiner that was much longer");
    m.root.write("Program Files/Tessaroy/install.exe", "older installer");
    m.registry.writeString(LM, kProductKey, "exepath", "/elsewhere/");

    // Without this, the check on the last event below could be met by the first run.
    m.page.events.clear();
    m.install();
    EXPECT_EQ(readFile(dir + "misuc.dat"), "[form1]\r\n\r\n\r\n[txt]\r\n");
    EXPECT_EQ(readFile(dir + "Tessaroy.exe"), m.resources.bytes["APPFILE/MAPP"]);
    EXPECT_EQ(readFile(dir + "install.exe"), "installer image");
    EXPECT_EQ(m.registry.readString(LM, kProductKey, "exepath"), dir);
    EXPECT_EQ(m.page.events.back(), "status install has finish!");
}

TEST(Installation, RunningFromTheInstallFolderLeavesInstallExeAlone) {
    Machine m;
    // The text differs from that of m.installer, so a copy taken from the download folder would
    // show.
    const std::string running = m.root.write("Program Files/Tessaroy/install.exe", "me, running");
    m.install(m.dir(), running);
    EXPECT_EQ(readFile(running), "me, running");
    EXPECT_EQ(readFile(m.dir() + "Tessaroy.exe"), m.resources.bytes["APPFILE/MAPP"]);
}

TEST(Installation, SameFileThroughALinkedFolderIsLeftAlone) {
    Machine m;
    const std::string running = m.root.write("Program Files/Tessaroy/install.exe", "me, running");
    // The install path and the running path now differ as text but lead to the same file, so
    // comparing spellings would not reveal that source and target are one.
    fs::create_directory_symlink(m.root.folder() + "Program Files", m.root.file("linked"));
    m.install(m.root.folder() + "linked/Tessaroy/", running);
    EXPECT_EQ(readFile(running), "me, running");
}

TEST(Installation, FolderThatCannotBeMadeShowsBoxAndWritesNothing) {
    Machine m;
    // A regular file in the middle of the path makes creating the folder fail even for root, whom
    // permission bits would not stop.
    m.root.write("blocker", "a file where a folder should be");
    m.install(m.root.folder() + "blocker/Tessaroy/", m.installer);
    ASSERT_EQ(m.page.box.shown.size(), 1u);
    EXPECT_EQ(m.page.box.shown[0].text, "fail to make dir!");
    EXPECT_EQ(m.page.box.shown[0].title, "OOooooP");
    EXPECT_EQ(m.page.box.shown[0].icon, MessageIcon::None);
    // This failure is reported by a box, not an exception, and comes before the first status line.
    EXPECT_TRUE(m.page.events.empty());
    EXPECT_FALSE(fs::exists(m.root.file("hklm.ini")));
    EXPECT_EQ(m.shortcutRuns, 0);
}

TEST(Installation, NestedFolderIsMadeLevelByLevel) {
    Machine m;
    const std::string deep = m.root.folder() + "a/b/c/Tessaroy/";
    m.install(deep, m.installer);
    EXPECT_TRUE(fs::is_regular_file(deep + "Tessaroy.xml"));
    // The second run finds all the levels in place: an existing folder must not count as a failure
    // to make one.
    m.install(deep, m.installer);
    EXPECT_TRUE(m.page.box.shown.empty());
}

TEST(Installation, MissingPayloadStopsAtItsStep) {
    Machine m;
    // The key has the form type/name; the error below quotes only the name.
    m.resources.bytes.erase("README/MREADME");
    try {
        m.install();
        FAIL() << "no error";
    } catch (const InstallError& e) {
        EXPECT_STREQ(e.what(), "Resource MREADME not found");
    }
    EXPECT_TRUE(fs::exists(m.dir() + "misuc.dat"));
    // The payload is looked up before its file is created, so a missing one leaves no empty
    // readme.chm.
    EXPECT_FALSE(fs::exists(m.dir() + "readme.chm"));
    EXPECT_FALSE(fs::exists(m.root.file("hklm.ini")));
    // The step had set its status and pumped, but stopped before moving the bar to 30.
    EXPECT_EQ(m.page.events.back(), "pump");
}

// A running copy of the installed joiner: Linux refuses to rewrite a running program.
class RunningProgram {
  public:
    explicit RunningProgram(const std::string& path) {
        // A copy is run because the file at this path itself must be the one executing. The 30
        // seconds only need to outlast the test, as the destructor ends the process.
        fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
        const std::string arg = "30";
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(arg.c_str()), nullptr};
        // posix_spawn returns an error number and may leave the pid unspecified on failure, so -1
        // is put back to mark that there is no child.
        if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~RunningProgram() {
        // Needed before kill(): a pid of 0 would signal the test's own process group, and -1 every
        // process it may signal.
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        // Reaps the child, so no zombie remains and the file is no longer busy when the destructor
        // returns.
        waitpid(pid_, nullptr, 0);
    }
    // A copy would kill and wait for the same pid a second time, when the id may belong to another
    // process.
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    bool running() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

TEST(Installation, BusyJoinerStopsAtTheFirstPayload) {
    Machine m;
    fs::create_directories(m.dir());
    const std::string joiner = m.dir() + "Tessaroy.exe";
    // Declared after the Machine, so the program is ended before the temporary folder goes.
    const RunningProgram busy(joiner);
    ASSERT_TRUE(busy.running());
    try {
        m.install();
        FAIL() << "no error";
    } catch (const InstallError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + joiner + "\". Text file busy");
    }
    EXPECT_FALSE(fs::exists(m.dir() + "misuc.dat"));
    EXPECT_FALSE(fs::exists(m.root.file("hklm.ini")));
    EXPECT_EQ(m.shortcutRuns, 0);
}

using test::FileSizeLimit;

TEST(Installation, PayloadThatDoesNotFitIsAStreamWriteError) {
    Machine m;
    fs::create_directories(m.dir());
    const std::size_t fits = m.resources.bytes["APPFILE/MAPP"].size();
    // The limit equals the size of the first payload, which therefore just fits. The test depends
    // on this one being larger; otherwise nothing would fail.
    ASSERT_LT(fits, m.resources.bytes["FACE/MFACE"].size());
    {
        const FileSizeLimit limit(fits);
        try {
            m.install();
            // Unlike FAIL(), this does not return from the test, so the checks after the block
            // still run.
            ADD_FAILURE() << "no error";
        } catch (const InstallError& e) {
            EXPECT_STREQ(e.what(), "Stream write error");
        }
    }
    EXPECT_EQ(readFile(m.dir() + "Tessaroy.exe"), m.resources.bytes["APPFILE/MAPP"]);
    EXPECT_FALSE(fs::exists(m.dir() + "readme.chm"));
}

// A link planted at a payload's name is not followed: the file it points to stays as it
// is, and the installation stops there with the file-creation error.
TEST(Installation, LinkAtAPayloadNameIsNotFollowed) {
    Machine m;
    fs::create_directories(m.dir());
    const std::string victim = m.root.write("victim", "not the installer's");
    fs::create_symlink(victim, m.dir() + "misuc.dat");
    try {
        m.install();
        FAIL() << "no error";
    } catch (const InstallError& e) {
        // This is the system's text for ELOOP, which opening with O_NOFOLLOW gives for a single
        // link too, not only for a loop.
        EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + m.dir() +
                                             "misuc.dat\". Too many levels of symbolic links");
    }
    EXPECT_EQ(readFile(victim), "not the installer's");
    EXPECT_FALSE(fs::exists(m.root.file("hklm.ini")));
}

// The uninstaller goes in under a new name and is renamed into place: a link planted at its
// name is replaced, not followed, and nothing but install.exe is left behind.
TEST(Installation, UninstallerCopyReplacesALinkAndLeavesNoTemporaryFile) {
    Machine m;
    fs::create_directories(m.dir());
    const std::string victim = m.root.write("victim", "not the installer's");
    fs::create_symlink(victim, m.dir() + "install.exe");
    m.install();
    EXPECT_EQ(readFile(victim), "not the installer's");
    EXPECT_FALSE(fs::is_symlink(m.dir() + "install.exe"));
    EXPECT_EQ(readFile(m.dir() + "install.exe"), "installer image");
    // Four payloads and install.exe. A leftover temporary file would make it six.
    EXPECT_EQ(std::distance(fs::directory_iterator(m.dir()), {}), 5);
}

// The copy is made from the running image, not from a path that may name another file by now.
TEST(Installation, UninstallerIsCopiedFromTheRunningImage) {
    Machine m;
    const std::string image = m.root.write("image", "the running image");
    InstallSteps context = m.context(m.installer, m.registry);
    // From here the path and the image name files with different contents, so the copied text
    // tells which one was read.
    context.installerImage = image;
    tessaroy::installer::install(m.dir(), context);
    EXPECT_EQ(readFile(m.dir() + "install.exe"), "the running image");
}

// An uninstaller that does not fit is an error, never a truncated copy reported as done.
TEST(Installation, UninstallerThatDoesNotFitIsAStreamWriteError) {
    Machine m;
    const std::string big = m.root.write("big/install", std::string(1 << 20, 'x'));
    {
        // The limit is 65536 bytes against an installer of 1048576, so the payloads get through
        // and only the uninstaller copy fails.
        const FileSizeLimit limit(64 << 10);
        try {
            m.install(m.dir(), big);
            ADD_FAILURE() << "no error";
        } catch (const InstallError& e) {
            EXPECT_STREQ(e.what(), "Stream write error");
        }
    }
    EXPECT_FALSE(fs::exists(m.dir() + "install.exe"));
    // The four payloads remain; the partly written copy under its temporary name must be gone too.
    EXPECT_EQ(std::distance(fs::directory_iterator(m.dir()), {}), 4);
    EXPECT_EQ(m.shortcutRuns, 0);
    EXPECT_NE(m.page.events.back(), "status install has finish!");
}

// Root never writes into a folder that another user could swap for a link meanwhile.
TEST(Installation, AsRootRefusesFoldersOfOtherUsersBeforeWriting) {
    if (geteuid() != 0) GTEST_SKIP() << "the guard is root's";
    Machine m;
    const std::string theirs = m.root.folder() + "theirs";
    fs::create_directories(theirs + "/Tessaroy");
    // Only the parent changes hands. Its Tessaroy subfolder still belongs to root, but the
    // parent's owner could rename it and put something else there.
    ASSERT_EQ(chown(theirs.c_str(), 4242, 4242), 0);
    // The first folder exists; in the second, new is missing, so the check has to look at the
    // nearest existing parent before creating anything.
    for (const std::string& dir : {theirs + "/Tessaroy/", theirs + "/new/Tessaroy/"}) {
        try {
            m.install(dir, m.installer);
            ADD_FAILURE() << "no error for " << dir;
        } catch (const InstallError& e) {
            EXPECT_NE(std::string(e.what()).find("Another user can change \"" + theirs + "\""),
                      std::string::npos)
                << e.what();
        }
    }
    EXPECT_TRUE(m.page.events.empty());
    EXPECT_TRUE(fs::is_empty(theirs + "/Tessaroy"));
    EXPECT_FALSE(fs::exists(theirs + "/new"));
    EXPECT_FALSE(fs::exists(m.root.file("hklm.ini")));

    // The same folder with the guard off, as for a user installing for themselves.
    InstallSteps unguarded = m.context(m.installer, m.registry);
    unguarded.guarded = false;
    tessaroy::installer::install(theirs + "/Tessaroy/", unguarded);
    EXPECT_TRUE(fs::exists(theirs + "/Tessaroy/Tessaroy.exe"));
}

// An access ACL can let another user write a folder whose mode bits let nobody else: such a
// folder is refused as one that user owns, as far as the ACL's mask lets the entry write.
TEST(Installation, GuardedFolderChecksReadTheAccessAcl) {
    if (std::system("setfacl --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setfacl";
    // Must differ from the user running the test, since an entry for oneself is not a reason to
    // refuse.
    const std::string other = std::to_string(geteuid() == 0 ? 4242 : geteuid() + 1);
    const std::string self = std::to_string(geteuid());
    struct Case {
        std::string acl;  // setfacl's -m argument on the parent of the install folder
        bool refused;
    };
    // An entry's effective rights are its own bits and the mask together: rwx under a mask of r-x
    // leaves r-x, without write, so the third case is accepted. The fourth keeps -wx under rwx and
    // is refused. Entries for the user itself and for group 0 don't count as someone else's.
    const std::vector<Case> cases = {
        {"u:" + other + ":rwx", true},
        {"g:" + other + ":rwx", true},
        {"u:" + other + ":rwx,m::r-x", false},
        {"g:" + other + ":-wx,m::rwx", true},
        {"u:" + other + ":r-x", false},
        {"u:" + self + ":rwx", false},
        {"g:0:rwx", false},
    };
    for (const Case& c : cases) {
        // A new folder for each case, because setfacl -m adds to the entries already there.
        TempDir root;
        const std::string parent = root.folder() + "parent";
        fs::create_directories(parent);
        const std::string command = "setfacl -m '" + c.acl + "' '" + parent + "'";
        if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no ACLs in " << root.folder();
        try {
            // Calls only the check, with the guard forced on so that it also runs for ordinary
            // users. The Tessaroy folder does not exist, so the parent decides.
            checkInstallFolder(parent + "/Tessaroy/", true);
            EXPECT_FALSE(c.refused) << c.acl;
        } catch (const InstallError& e) {
            EXPECT_TRUE(c.refused) << c.acl;
            EXPECT_NE(std::string(e.what()).find("Another user can change \"" + parent + "\""),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST(Installation, RegistryFailureStopsBeforeTheUninstaller) {
    Machine m;
    m.root.write("hive-blocker", "x");
    // The hive's path runs through a regular file, so it cannot be created and the first key
    // written fails.
    Registry blocked{RegistryHives{m.root.file("hive-blocker/hklm.ini"), "", "", "", "", ""}};
    try {
        tessaroy::installer::install(m.dir(), m.context(m.installer, blocked));
        FAIL() << "no error";
    } catch (const RegistryError& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to create key " + std::string(kUninstallKey));
    }
    EXPECT_TRUE(fs::exists(m.dir() + "Tessaroy.xml"));
    // Registry values are written before the uninstaller is copied, so a failure there leaves the
    // payloads but no install.exe.
    EXPECT_FALSE(fs::exists(m.dir() + "install.exe"));
    EXPECT_EQ(m.shortcutRuns, 0);
}

TEST(Installation, TrimControlsDropsCodesUpTo32AtBothEnds) {
    // Blanks and codes such as 0x01 and 0x1f go from both ends, while the blank inside "/a b/"
    // stays. 0x7f is 127, above 32, and is kept. Input of blanks alone becomes empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  /opt/Tessaroy  ", "/opt/Tessaroy"},
        {"\t\r\n\x01/a b/\x1f ", "/a b/"},
        {"   ", ""},
        {"/x\x7f", "/x\x7f"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(trimControls(in), out) << in;
}

}  // namespace
}  // namespace tessaroy::installer
