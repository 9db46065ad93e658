/*
 * Checks the list of clips to be joined and the commands that fill, reorder and empty it. Commands
 * take names from dialogs, drops, start arguments or a folder scan, and the scan reads folders
 * through a reader and calls a pump for each entry, so both can be replaced. Tests of order, loops
 * and open folders use a reader held in memory; tests of links, sorting and scarce descriptors
 * build real trees in a temporary folder. Results are mostly read back as the paths and marks of
 * the rows.
 */
#include "joiner/core/cliplist.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include "callbackpump.h"
#include "cliprows.h"
#include "tempdir.h"

namespace tessaroy::joiner {
namespace {

using Kind = DirectoryReader::Kind;

using test::marks;
using test::paths;

// Folders with a fixed listing order, as a file system might give them.
class FakeReader final : public DirectoryReader {
  public:
    // Folders are looked up by the exact string, so the name must end in the slash the scan uses.
    // Two names added with the same inode count as one folder, which is how a loop is made.
    void add(const std::string& folder, std::uint64_t inode, std::vector<Entry> entries) {
        folders_[folder] = {FolderId{1, inode}, std::move(entries)};
    }
    // Failed attempts are logged as well, so a test can prove that a folder was not even tried. An
    // unknown folder gives null, as an unreadable one would.
    std::unique_ptr<Listing> open(const std::string& folder) override {
        opened.push_back(folder);
        const auto it = folders_.find(folder);
        if (it == folders_.end()) return nullptr;
        // The count goes up before the maximum is taken, so the listing about to be made is
        // included.
        mostOpen = std::max(mostOpen, ++open_);
        return std::make_unique<FakeListing>(it->second, open_);
    }
    std::vector<std::string> opened;
    std::size_t open_ = 0;  // listings open now
    std::size_t mostOpen = 0;

  private:
    struct Folder {
        FolderId id;
        std::vector<Entry> entries;
    };
    class FakeListing final : public Listing {
      public:
        // Keeps references to the reader's folder and counter, so a listing must not outlive its
        // reader. Adding other folders meanwhile does no harm, since map elements stay where they
        // are.
        FakeListing(const Folder& f, std::size_t& open) : folder_(f), open_(open) {}
        ~FakeListing() override { --open_; }
        // A copy would lower the open count a second time when destroyed.
        FakeListing(const FakeListing&) = delete;
        FakeListing& operator=(const FakeListing&) = delete;
        FolderId id() const override { return folder_.id; }
        std::optional<Entry> next() override {
            if (at_ == folder_.entries.size()) return std::nullopt;
            return folder_.entries[at_++];
        }

      private:
        const Folder& folder_;
        std::size_t& open_;
        std::size_t at_ = 0;
    };
    std::map<std::string, Folder> folders_;
};

// An empty answer stands for a cancelled dialog. The two settings are optional so that a test can
// tell "never set" from "set to an empty string", which is a valid extension or folder here.
class FakeDialogs final : public ClipDialogs {
  public:
    std::vector<std::string> chooseClipFiles() override { return chosen; }
    void setOpenDialogFolder(const std::string& f) override { openFolder = f; }
    void setSaveDefaultExtension(const std::string& e) override { defaultExtension = e; }
    std::string BrowseFolder() override { return browsed; }

    std::vector<std::string> chosen;
    std::string browsed;
    std::optional<std::string> openFolder;
    std::optional<std::string> defaultExtension;
};

using test::CallbackPump;

// Insertions and removals are logged as first row and count, changes as first and last row, both
// included: "ins 1 1" is one row, and "chg 0 1" is two.
struct Recorder final : ClipListObserver {
    void entriesInserted(std::size_t first, std::size_t count) override {
        log.push_back("ins " + std::to_string(first) + " " + std::to_string(count));
    }
    void entriesRemoved(std::size_t first, std::size_t count) override {
        log.push_back("rem " + std::to_string(first) + " " + std::to_string(count));
    }
    void entriesChanged(std::size_t first, std::size_t last) override {
        log.push_back("chg " + std::to_string(first) + " " + std::to_string(last));
    }
    void selectionChanged() override { log.push_back("sel"); }
    std::vector<std::string> log;
};

class ClipListCommandsTest : public ::testing::Test {
  protected:
    ClipList list;
    FakeDialogs dialogs;
    FakeReader reader;
    CallbackPump pump;
    // Built from references to the members above, so it has to stay below them.
    ClipListCommands commands{list, dialogs, reader, pump};

    void fill(std::initializer_list<const char*> names) {
        for (const char* n : names) list.append(n);
    }
};

// One list makes the clip extensions: each of them is a clip in any letter case.
TEST(Ism, AcceptsEveryExtensionOfEveryClipKind) {
    std::size_t count = 0;
    for (const ClipKind& kind : clipKinds()) {
        for (const std::string_view e : kind.extensions) {
            std::string upper(e);
            // Only ASCII letters are changed, so the result does not depend on the locale.
            for (char& c : upper)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            EXPECT_TRUE(ism("/clips/a." + std::string(e))) << e;
            EXPECT_TRUE(ism("/clips/a." + upper)) << upper;
            ++count;
        }
    }
    // Fails when an extension is added or dropped, and also keeps the loops above from passing
    // over an empty list.
    EXPECT_EQ(count, 7u);
}

// What counts is the text after the last dot of the last path component. So "a.b.mp2" is a clip,
// while "/v/clips.mpg/file" is not, because its dot belongs to a folder. The match is exact: a
// trailing space or one more letter is enough to refuse a name.
TEST(Ism, AcceptsClipExtensionsInAnyCaseAndRefusesTheRest) {
    const struct {
        const char* name;
        bool clip;
    } cases[] = {
        {"clip.MPG", true},
        {"clip.mpg", true},
        {"Clip.Mpeg", true},
        {"a.b.mp2", true},
        {"track.dat", true},
        {"/v/x.M2v", true},
        {"/v/x.mp1", true},
        {"/v/x.mP3", true},
        {".mpg", true},
        {"clip.mpga", false},
        {"clip.mp4", false},
        {"clip", false},
        {"clip.", false},
        {"", false},
        {"/v/clips.mpg/file", false},
        {"/v/clips.mpg/", false},
        // ":" is part of a name here, not a drive or stream separator.
        {"/v/a:b.mpg", true},
        {"/v/a.mpg:b", false},
        {"clip.mpg ", false},
        {"clip.mp\xc3\xa9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ism(c.name), c.clip) << c.name;
}

// An empty name stays empty; adding a slash would turn "no folder" into the root folder.
TEST(Getpath, EndsInExactlyOneSlash) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/home/u/Video", "/home/u/Video/"},
        {"/home/u/Video/", "/home/u/Video/"},
        {"/", "/"},
        {"", ""},
        {"a:b", "a:b/"},
    };
    for (const auto& c : cases) EXPECT_EQ(getpath(c.in), c.out) << c.in;
}

TEST(ClipListModel, IdsAreNeverReusedAndMarksFollowIds) {
    ClipList list;
    const auto a = list.append("/a.mpg");
    const auto b = list.append("/b.mpg");
    list.removeAt(0);
    const auto c = list.append("/c.mpg");
    EXPECT_NE(a, b);
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    // The entry is gone, so its id is refused. A late result for a removed clip therefore cannot
    // mark the row that took its place.
    EXPECT_FALSE(list.setMarkOf(a, kMarkJoined));
    EXPECT_TRUE(list.setMarkOf(c, kMarkJoined));
    EXPECT_EQ(marks(list), (std::vector<int>{0, 1}));
}

TEST(ClipListModel, FindsRowsByIdThroughAppendsRemovalsAndClears) {
    ClipList list;
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 6; ++i) ids.push_back(list.append("/" + std::to_string(i) + ".mpg"));
    EXPECT_EQ(list.indexOf(ids[4]), 4u);
    // Rows now hold ids 0, 2, 3, 4, 5, so removing row 3 next takes id 4. With the new entry the
    // rows are 0, 2, 3, 5, new, which gives the positions expected below.
    list.removeAt(1);
    list.removeAt(3);  // the entry that had id ids[4]
    const auto added = list.append("/new.mpg");
    EXPECT_EQ(list.indexOf(ids[0]), 0u);
    EXPECT_EQ(list.indexOf(ids[1]), std::nullopt);
    EXPECT_EQ(list.indexOf(ids[2]), 1u);
    EXPECT_EQ(list.indexOf(ids[3]), 2u);
    EXPECT_EQ(list.indexOf(ids[4]), std::nullopt);
    EXPECT_EQ(list.indexOf(ids[5]), 3u);
    EXPECT_EQ(list.indexOf(added), 4u);
    list.swapPaths(0, 1);  // ids stay with their rows
    EXPECT_EQ(list.indexOf(ids[0]), 0u);
    EXPECT_TRUE(list.setMarkOf(ids[5], kMarkJoined));
    EXPECT_EQ(marks(list), (std::vector<int>{0, 0, 0, 1, 0}));
    list.clear();
    EXPECT_EQ(list.indexOf(ids[0]), std::nullopt);
    // Positions start again at 0 after a clear, and the lookup must not count the rows that were
    // there before.
    const auto fresh = list.append("/x.mpg");
    EXPECT_EQ(list.indexOf(fresh), 0u);
}

// A call that changes nothing is silent: the second select(1) and the second clear leave no entry.
// Removing the selected row reports the removal first and the selection after it. The swap is
// given as (1, 0) but reported in ascending order, "chg 0 1".
TEST(ClipListModel, TellsTheObserverOfEveryChange) {
    ClipList list;
    Recorder rec;
    list.setObserver(&rec);
    list.append("/a.mpg");
    list.append("/b.mpg");
    list.setMark(1, kMarkJoined);
    list.swapPaths(1, 0);
    list.select(1);
    list.select(1);
    list.removeAt(1);
    list.clear();
    list.clear();
    EXPECT_EQ(rec.log, (std::vector<std::string>{"ins 0 1", "ins 1 1", "chg 1 1", "chg 0 1", "sel",
                                                 "rem 1 1", "sel", "rem 0 1"}));
}

// The clip in sub comes between a.mpg and c.mpg because the scan enters a folder as soon as it
// meets it. LABEL.MPG has a clip's name but is left out for its kind, notes.txt for its extension.
// The pump runs for skipped entries too, even "." and "..": 7 + 3 = 10.
TEST_F(ClipListCommandsTest, SearchnewsIsDepthFirstInFileSystemOrderAndPumpsPerEntry) {
    reader.add("/r/", 1,
               {{".", Kind::Directory},
                {"..", Kind::Directory},
                {"a.mpg", Kind::File},
                {"sub", Kind::Directory},
                {"notes.txt", Kind::File},
                {"LABEL.MPG", Kind::VolumeLabel},
                {"c.mpg", Kind::File}});
    reader.add("/r/sub/", 2,
               {{".", Kind::Directory}, {"..", Kind::Directory}, {"b.mpg", Kind::File}});
    commands.searchnews("/r/");
    EXPECT_EQ(paths(list), (std::vector<std::string>{"/r/a.mpg", "/r/sub/b.mpg", "/r/c.mpg"}));
    EXPECT_EQ(marks(list), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(pump.calls, 10);
    EXPECT_EQ(reader.opened, (std::vector<std::string>{"/r/", "/r/sub/"}));
}

TEST_F(ClipListCommandsTest, SearchnewsOfAFolderThatCannotBeReadAddsNothing) {
    commands.searchnews("/gone/");
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(pump.calls, 0);
}

// The folder /r/loop/ has the same id as /r/, so it is the same folder under another path. Without
// the check on ids the scan would add its a.mpg as well, and on a real loop it would not end by
// itself.
TEST_F(ClipListCommandsTest, SearchnewsSkipsAFolderThatIsAlreadyOnItsWayDown) {
    reader.add("/r/", 1, {{"loop", Kind::Directory}, {"a.mpg", Kind::File}});
    reader.add("/r/loop/", 1, {{"a.mpg", Kind::File}});
    commands.searchnews("/r/");
    EXPECT_EQ(paths(list), (std::vector<std::string>{"/r/a.mpg"}));
}

TEST_F(ClipListCommandsTest, SearchnewsGoesOnAppendingWhenThePumpClearsTheList) {
    reader.add("/r/", 1, {{"a.mpg", Kind::File}, {"b.mpg", Kind::File}, {"c.mpg", Kind::File}});
    // The pump lets other commands run in the middle of a scan. It is called before its entry is
    // appended: a and b are in the list when call 3 clears it, and then c is added. The scan must
    // not rely on row numbers it saw before a pump.
    pump.action = [&](int call) {
        if (call == 3) commands.DeleteAll1Click();
    };
    commands.searchnews("/r/");
    EXPECT_EQ(paths(list), (std::vector<std::string>{"/r/c.mpg"}));
}

TEST_F(ClipListCommandsTest, AddFolderScansTheBrowsedFolderWithOneTrailingSlash) {
    reader.add("/r/", 1, {{"a.mpg", Kind::File}});
    for (const char* browsed : {"/r", "/r/"}) {
        list.clear();
        dialogs.browsed = browsed;
        // Unlike adding files, adding a folder leaves the remembered folder and the dialog
        // settings alone.
        commands.LastOpenFolder = "/keep";
        commands.fb2Click();
        EXPECT_EQ(paths(list), (std::vector<std::string>{"/r/a.mpg"})) << browsed;
        EXPECT_EQ(commands.LastOpenFolder, "/keep");
        EXPECT_FALSE(dialogs.openFolder || dialogs.defaultExtension);
    }
    list.clear();
    // Cancelling: the count of two opened folders below comes from the two rounds above, so
    // nothing was scanned.
    dialogs.browsed.clear();
    commands.fb2Click();
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(reader.opened.size(), 2u);
}

TEST(PosixDirectoryReaderScan, AddsLinksToFilesButDoesNotFollowLinksToFolders) {
    test::TempDir dir;
    test::TempDir elsewhere;
    namespace fs = std::filesystem;
    dir.write("a.mpg", "a");
    dir.write("notes.txt", "t");
    dir.write("sub/b.MPG", "b");
    dir.write("sub/deeper/c.dat", "c");
    elsewhere.write("far.mpg", "f");
    // Points back to the top folder, so following it would scan the tree in a circle.
    fs::create_directory_symlink("..", dir.path() / "sub" / "up");
    fs::create_directory_symlink("sub", dir.path() / "side");
    // Named like a clip, but it leads to a folder, so it must neither be listed nor entered.
    fs::create_directory_symlink(elsewhere.path(), dir.path() / "away.mpg");
    // As a Wine prefix's dosdevices/z: is: the whole file system one link away.
    fs::create_directory_symlink("/", dir.path() / "z:");
    fs::create_symlink("a.mpg", dir.path() / "alias.mpg");
    fs::create_symlink(elsewhere.file("far.mpg"), dir.path() / "farlink.mpg");
    // The target does not exist, yet the link is listed: a link that does not lead to a folder is
    // treated as a file.
    fs::create_symlink("missing", dir.path() / "broken.mpg");

    ClipList list;
    FakeDialogs dialogs;
    PosixDirectoryReader reader;
    // The expected count includes "." and "..": the top folder has those, two files, sub and six
    // links, which is 11; sub has 5 with its link "up"; deeper has 3.
    test::CallbackPump pump;
    ClipListCommands(list, dialogs, reader, pump).searchnews(dir.folder());

    std::vector<std::string> found = paths(list);
    std::sort(found.begin(), found.end());
    const std::string r = dir.folder();
    EXPECT_EQ(found, (std::vector<std::string>{r + "a.mpg", r + "alias.mpg", r + "broken.mpg",
                                               r + "farlink.mpg", r + "sub/b.MPG",
                                               r + "sub/deeper/c.dat"}));
    // One pump per entry of the three folders: nothing behind the links was read.
    EXPECT_EQ(pump.calls, 11 + 5 + 3);

    // The link itself, chosen as the folder to scan, is followed.
    list.clear();
    // Gives b.MPG and deeper/c.dat. The link "up" inside is met during the scan, so it is still
    // skipped.
    ClipListCommands(list, dialogs, reader, pump).searchnews(dir.folder() + "side/");
    EXPECT_EQ(list.count(), 2u);
}

TEST(PosixDirectoryReaderScan, ReportsWhatEachEntryIs) {
    test::TempDir dir;
    namespace fs = std::filesystem;
    dir.write("f.mpg", "f");
    fs::create_directory(dir.path() / "d");
    fs::create_directory_symlink("d", dir.path() / "ld");
    fs::create_symlink("f.mpg", dir.path() / "lf");
    fs::create_symlink("nothing", dir.path() / "lx");
    // Opening a pipe for reading normally blocks until there is a writer, so a reader that opened
    // entries to find their kind could hang here.
    ASSERT_EQ(::mkfifo(dir.file("p.mpg").c_str(), 0600), 0);
    PosixDirectoryReader reader;
    auto listing = reader.open(dir.folder());
    ASSERT_TRUE(listing);
    std::map<std::string, Kind> kinds;
    while (auto e = listing->next()) kinds[e->name] = e->kind;
    EXPECT_EQ(kinds, (std::map<std::string, Kind>{{".", Kind::Directory},
                                                  {"..", Kind::Directory},
                                                  {"f.mpg", Kind::File},
                                                  {"d", Kind::Directory},
                                                  {"ld", Kind::LinkToFolder},
                                                  {"lf", Kind::File},
                                                  {"lx", Kind::File},
                                                  {"p.mpg", Kind::File}}));
}

TEST_F(ClipListCommandsTest, SearchnewsSkipsLinksToFolders) {
    reader.add("/r/", 1,
               {{"a.mpg", Kind::File}, {"z:", Kind::LinkToFolder}, {"b.mpg", Kind::File}});
    // This folder can be opened and holds a clip, so a scan that followed the link would show up
    // both in the list and in the opened folders.
    reader.add("/r/z:/", 2, {{"c.mpg", Kind::File}});
    commands.searchnews("/r/");
    EXPECT_EQ(paths(list), (std::vector<std::string>{"/r/a.mpg", "/r/b.mpg"}));
    EXPECT_EQ(reader.opened, (std::vector<std::string>{"/r/"}));
}

// A tree deeper than the bound keeps the bound of open folders and the depth-first order,
// with one pump per entry.
TEST_F(ClipListCommandsTest, SearchnewsKeepsABoundedNumberOfFoldersOpen) {
    constexpr int kDepth = 40;
    std::string folder = "/r/";
    std::vector<std::string> expected;
    for (int level = 0; level < kDepth; ++level) {
        // The deepest "d" names a folder that was not added. Opening it fails, and the scan has to
        // go on with the z.mpg beside it.
        reader.add(folder, static_cast<std::uint64_t>(level + 1),
                   {{".", Kind::Directory},
                    {"a.mpg", Kind::File},
                    {"d", Kind::Directory},
                    {"z.mpg", Kind::File}});
        folder += "d/";
    }
    std::string at = "/r/";
    // On the way down each level gives its a.mpg, since that stands before "d". The z.mpg files
    // follow on the way back, deepest first.
    for (int level = 0; level < kDepth; ++level) {
        expected.push_back(at + "a.mpg");
        at += "d/";
    }
    for (int level = kDepth; level-- > 0;) {
        // Cuts the last "d/". The path starts one level below the deepest folder, so the first cut
        // gives that folder and the last gives "/r/".
        at.resize(at.size() - 2);
        expected.push_back(at + "z.mpg");
    }
    commands.searchnews("/r/");
    EXPECT_EQ(paths(list), expected);
    // Equality shows that the tree is deep enough to reach the bound as well as that the scan
    // keeps to it.
    EXPECT_EQ(reader.mostOpen, ClipListCommands::kMaxOpenFolders);
    EXPECT_EQ(reader.open_, 0u);
    // Four entries at 40 levels make 160 calls, so an entry must not be pumped twice, even if its
    // folder had to be closed and read again.
    EXPECT_EQ(pump.calls, 4 * kDepth);
}

// Limits the descriptors this process may open; undone at the end.
class DescriptorLimit {
  public:
    // Lowers only the soft limit. The hard limit stays as it was, so the destructor may raise the
    // soft one again without privileges.
    explicit DescriptorLimit(rlim_t n) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = n;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

  private:
    rlimit saved_{};
};

// The tree is 300 folders deep with one clip in each, but only 64 descriptors may be open. A scan
// holding every parent open would fail part of the way down and lose the clips below.
TEST(PosixDirectoryReaderScan, DeepTreeLosesNoClipsWhenDescriptorsAreFew) {
    test::TempDir dir;
    constexpr int kDepth = 300;
    std::string rel;
    for (int level = 0; level < kDepth; ++level) {
        rel += "d/";
        dir.write(rel + "c.mpg", "x");
    }
    ClipList list;
    FakeDialogs dialogs;
    PosixDirectoryReader reader;
    NoMessagePump pump;
    {
        const DescriptorLimit limit(64);
        ClipListCommands(list, dialogs, reader, pump).searchnews(dir.folder());
    }
    EXPECT_EQ(list.count(), static_cast<std::size_t>(kDepth));
}

TEST(PosixDirectoryReaderScan, KeepsDepthFirstOrderOfTheRealListing) {
    test::TempDir dir;
    dir.write("x/one.mpg", "1");
    dir.write("x/y/two.mpg", "2");
    PosixDirectoryReader reader;
    auto listing = reader.open(dir.folder() + "x/");
    ASSERT_TRUE(listing);
    std::vector<std::string> expected;
    // The expected order is taken from the reader's own listing, so this test holds whichever of
    // the two entries comes first.
    while (auto e = listing->next()) {
        if (e->name == "one.mpg") expected.push_back(dir.folder() + "x/one.mpg");
        if (e->name == "y") {
            EXPECT_EQ(e->kind, Kind::Directory);
            expected.push_back(dir.folder() + "x/y/two.mpg");
        }
    }
    ClipList list;
    FakeDialogs dialogs;
    NoMessagePump pump;
    ClipListCommands(list, dialogs, reader, pump).searchnews(dir.folder() + "x/");
    EXPECT_EQ(paths(list), expected);
    EXPECT_FALSE(reader.open(dir.folder() + "nothing/"));
}

// A camcorder card copied in any order, with a folder of extra parts among the clips: the
// scan lists each folder by name with numbers by value, and a subfolder's clips enter where
// the subfolder stands in its parent.
TEST(PosixDirectoryReaderScan, ListsFoldersAsAFileManagerDoes) {
    test::TempDir dir;
    std::vector<std::string> names;
    // Twelve parts are needed to tell the orders apart: by plain text part10.mpg would come before
    // part2.mpg.
    for (int i = 1; i <= 12; ++i) names.push_back("part" + std::to_string(i) + ".mpg");
    for (const char* name : {"MVI_0003.MPG", "mvi_0010.mpg", "Part7b.mpg", "notes.txt"})
        names.push_back(name);
    std::mt19937 random(11);
    // Files are created in mixed order, so a listing that merely follows creation cannot pass. The
    // fixed seed makes a failure repeatable.
    std::shuffle(names.begin(), names.end(), random);
    for (const std::string& name : names) dir.write(name, name);
    dir.write("part6/b10.mp2", "x");
    dir.write("part6/b9.mp2", "x");

    ClipList list;
    FakeDialogs dialogs;
    PosixDirectoryReader reader;
    NoMessagePump pump;
    ClipListCommands(list, dialogs, reader, pump).searchnews(dir.folder());

    std::vector<std::string> expected;
    const std::string r = dir.folder();
    expected.push_back(r + "MVI_0003.MPG");
    expected.push_back(r + "mvi_0010.mpg");
    // Letter case is ignored, so Part7b.mpg stands right after part7.mpg instead of ahead of all
    // the lower-case names.
    for (int i = 1; i <= 12; ++i) {
        if (i == 6) {  // "part6" is a prefix of "part6.mpg"
            expected.push_back(r + "part6/b9.mp2");
            expected.push_back(r + "part6/b10.mp2");
        }
        expected.push_back(r + "part" + std::to_string(i) + ".mpg");
        if (i == 7) expected.push_back(r + "Part7b.mpg");
    }
    EXPECT_EQ(paths(list), expected);
}

// The names the program is started with: a folder is scanned like "Add Folder" (it was
// tested as a file name and dropped before), a file joins as a drop does, and a name that
// names nothing is handed back instead of entering the list.
TEST(PosixDirectoryReaderScan, StartNamesScanFoldersAndHandBackMissingNames) {
    test::TempDir dir;
    dir.write("card/MVI_10.MPG", "x");
    dir.write("card/MVI_9.MPG", "x");
    dir.write("card/notes.txt", "x");
    dir.write("one.mp3", "x");
    dir.write("readme.txt", "x");
    const std::string r = dir.folder();
    ClipList list;
    FakeDialogs dialogs;
    PosixDirectoryReader reader;
    NoMessagePump pump;
    ClipListCommands commands(list, dialogs, reader, pump);

    // A name is handed back only if nothing exists under it, which includes a path below a plain
    // file such as one.mp3/x.mpg. The file readme.txt exists but is no clip, so it is dropped
    // without being reported. The card folder is given twice, with and without a slash, and its
    // clips enter twice.
    const std::vector<std::string> missing =
        commands.addStartNames({r + "one.mp3", r + "gone.mpg", r + "card", r + "readme.txt",
                                r + "one.mp3/x.mpg", r + "card/"});

    EXPECT_EQ(missing, (std::vector<std::string>{r + "gone.mpg", r + "one.mp3/x.mpg"}));
    EXPECT_EQ(paths(list),
              (std::vector<std::string>{r + "one.mp3", r + "card/MVI_9.MPG", r + "card/MVI_10.MPG",
                                        r + "card/MVI_9.MPG", r + "card/MVI_10.MPG"}));
    EXPECT_EQ(commands.LastOpenFolder, "");
    EXPECT_FALSE(dialogs.openFolder || dialogs.defaultExtension);
}

TEST_F(ClipListCommandsTest, AddMovieSetsLastFolderFromTheLastAndExtensionFromTheFirst) {
    dialogs.chosen = {"/x/one.mpeg"};
    commands.fb1Click();
    EXPECT_EQ(dialogs.defaultExtension, "mpeg");
    // The list is no longer empty now. The remembered folder moves on to /y/, while the extension
    // stays the one of the first clip.
    dialogs.chosen = {"/y/two.mp3"};
    commands.fb1Click();
    EXPECT_EQ(paths(list), (std::vector<std::string>{"/x/one.mpeg", "/y/two.mp3"}));
    EXPECT_EQ(commands.LastOpenFolder, "/y/");
    EXPECT_EQ(dialogs.openFolder, "/y/");
    EXPECT_EQ(dialogs.defaultExtension, "mpeg");
}

// The folder comes from the last chosen name, the extension from the first, with its letter case
// kept. A dot in a folder name or at the end of a name gives no extension. Chosen files are not
// filtered, so notes.txt is appended, and the same file may be added twice.
TEST_F(ClipListCommandsTest, AddMovieDefaultExtensionAndFolderRules) {
    const struct {
        std::vector<std::string> chosen;
        const char* folder;
        const char* extension;
    } cases[] = {
        {{"/v/Clip.MPG"}, "/v/", "MPG"},
        {{"/v/noext"}, "/v/", ""},
        {{"/v/dot.", "/w/b.mpg"}, "/w/", ""},
        {{"/v.d/file"}, "/v.d/", ""},
        {{"/v/notes.txt"}, "/v/", "txt"},
        {{"/a:b/c.mpg"}, "/a:b/", "mpg"},
        {{"bare.mpg"}, "", "mpg"},
        {{"/v/a.mpg", "/v/a.mpg"}, "/v/", "mpg"},
    };
    for (const auto& c : cases) {
        // Each case needs an empty list, because clips left from the case before would keep their
        // extension as the default.
        list.clear();
        dialogs.chosen = c.chosen;
        commands.fb1Click();
        EXPECT_EQ(paths(list), c.chosen);
        EXPECT_EQ(commands.LastOpenFolder, c.folder) << c.chosen.front();
        EXPECT_EQ(dialogs.openFolder, c.folder);
        EXPECT_EQ(dialogs.defaultExtension, c.extension) << c.chosen.front();
        dialogs.chosen.clear();
    }
}

TEST_F(ClipListCommandsTest, CancelledAddMovieChangesNothing) {
    fill({"/v/a.mpg"});
    commands.LastOpenFolder = "/home/u/Desktop";
    // Nothing was put into the dialog's answer, so this is a cancelled choice.
    commands.fb1Click();
    EXPECT_EQ(list.count(), 1u);
    EXPECT_EQ(commands.LastOpenFolder, "/home/u/Desktop");
    EXPECT_FALSE(dialogs.openFolder || dialogs.defaultExtension);
}

// Dropped names are judged by their text alone: /d/folder.mpg passes without a look at what it is,
// and /d/clips.mpg/x is refused as its last part has no extension.
TEST_F(ClipListCommandsTest, DropAppendsOnlyClipNamesWithoutPumping) {
    commands.LastOpenFolder = "/keep/";
    commands.WMDROPFILES(
        {"/d/a.mpg", "/d/notes.txt", "/d/folder.mpg", "/d/clips.mpg/x", "/d/b.MP3"});
    EXPECT_EQ(paths(list), (std::vector<std::string>{"/d/a.mpg", "/d/folder.mpg", "/d/b.MP3"}));
    EXPECT_EQ(pump.calls, 0);
    EXPECT_EQ(commands.LastOpenFolder, "/keep/");
    EXPECT_FALSE(dialogs.openFolder || dialogs.defaultExtension);
}

// A move swaps the paths of two neighbouring rows and takes the selection along, so repeated
// clicks carry the same clip further. The mark set on row 0 stays there: after moving row 0 down
// the paths are 1, 0, 2 and row 0 is still marked. At either end, or with nothing selected,
// nothing happens.
TEST_F(ClipListCommandsTest, MovesSwapPathsWhileMarksStayWithTheirRows) {
    enum Move { Up, Down };
    const struct {
        std::size_t count;
        std::optional<std::size_t> selected;
        Move move;
        std::vector<std::string> after;
        std::optional<std::size_t> selectedAfter;
    } cases[] = {
        {3, 0, Down, {"1", "0", "2"}, 1},
        {3, 1, Up, {"1", "0", "2"}, 0},
        {3, 2, Down, {"0", "1", "2"}, 2},
        {3, 0, Up, {"0", "1", "2"}, 0},
        {3, std::nullopt, Down, {"0", "1", "2"}, std::nullopt},
        {3, std::nullopt, Up, {"0", "1", "2"}, std::nullopt},
        {1, 0, Down, {"0"}, 0},
        {1, 0, Up, {"0"}, 0},
    };
    for (const auto& c : cases) {
        list.clear();
        for (std::size_t i = 0; i < c.count; ++i) list.append(std::to_string(i));
        list.setMark(0, kMarkJoined);
        if (c.selected) list.select(*c.selected);
        if (c.move == Up) {
            commands.fb3Click();
        } else {
            commands.fb4Click();
        }
        EXPECT_EQ(paths(list), c.after);
        EXPECT_EQ(list.mark(0), kMarkJoined);
        EXPECT_EQ(list.firstSelected(), c.selectedAfter);
        // The selection has to move, not grow to cover both rows.
        EXPECT_LE(list.selectedCount(), 1u);
    }
}

TEST_F(ClipListCommandsTest, DeleteRemovesEverySelectedEntry) {
    fill({"a", "b", "c", "d"});
    // Nothing is selected yet, so this click must leave the list alone.
    commands.fb5Click();
    EXPECT_EQ(list.count(), 4u);
    list.setSelected(0, true);
    list.setSelected(2, true);
    list.setSelected(3, true);
    // Rows shift as others go: once row 0 is removed, "c" is at row 1 instead of 2. Using the old
    // numbers from the top down would delete the wrong entries.
    commands.fb5Click();
    EXPECT_EQ(paths(list), (std::vector<std::string>{"b"}));
    EXPECT_EQ(list.selectedCount(), 0u);
}

TEST_F(ClipListCommandsTest, DeleteAllEmptiesTheListAndIsQuietWhenEmpty) {
    Recorder rec;
    list.setObserver(&rec);
    commands.DeleteAll1Click();
    EXPECT_TRUE(rec.log.empty());
    fill({"a", "b"});
    commands.DeleteAll1Click();
    EXPECT_EQ(list.count(), 0u);
    // Both rows are reported in one removal, not one by one.
    EXPECT_EQ(rec.log.back(), "rem 0 2");
}

TEST_F(ClipListCommandsTest, EditingARowSetsItsPathUnlessTheRowIsGone) {
    fill({"/a.mpg", "/b.mpg"});
    // An edited path is taken as typed, even without a clip extension. Row 5 does not exist in a
    // list of two, and that edit is ignored without adding a row.
    commands.editPath(1, "/renamed.txt");
    commands.editPath(5, "/ignored");
    EXPECT_EQ(paths(list), (std::vector<std::string>{"/a.mpg", "/renamed.txt"}));
}

}  // namespace
}  // namespace tessaroy::joiner
