/*
 * Tests of the join engine on real files in a temporary folder. The fixture gives the engine a
 * clip list, an output name, two recording progress bars, a recording message box and a pump; a
 * test fills the list, calls fb7Click() and compares the outcome, the output bytes, the marks and
 * the bars. The pump is the way into a running join: its action gets the number of the call, so a
 * test can shrink a file, edit the list or abandon at a chosen block.
 */
#include "joiner/join.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "callbackpump.h"
#include "recordingbox.h"
#include "tempdir.h"

namespace tessaroy {
namespace {

namespace fs = std::filesystem;

// Remembers every position it was given, so a test sees how the bar moved.
class RecordingBar final : public RangeOnlyProgressBar {
  public:
    void setMinimum(std::int64_t v) override {
        ++calls;
        RangeOnlyProgressBar::setMinimum(v);
    }
    void setMaximum(std::int64_t v) override {
        ++calls;
        RangeOnlyProgressBar::setMaximum(v);
    }
    void setPosition(std::int64_t v) override {
        ++calls;
        RangeOnlyProgressBar::setPosition(v);
        positions.push_back(position());
    }
    std::int64_t maximum() const { return range().maximum(); }
    std::vector<std::int64_t> positions;
    int calls = 0;
};

using test::RecordingBox;
using test::ShownBox;

using test::CallbackPump;

class FixedName final : public OutputNameSource {
  public:
    std::string outputName() const override { return name; }
    std::string name;
};

// Larger than any batch the join copies at once, so that a change to the file during
// the copy is met by a later batch.
constexpr std::size_t kLargerThanABatch = 10 << 20;

// n bytes of a pattern that repeats every 251 bytes, so no block equals its neighbour.
std::string bytes(std::size_t n, char seed) {
    // The first 251 bytes are computed; the rest comes from appending the string to itself. For n
    // = 1000 the length goes 251, 502, 1000. It is a multiple of 251 before each append, which
    // keeps the pattern unbroken at the seams. For n = 0 the string stays empty.
    std::string s(std::min<std::size_t>(n, 251), '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(seed + i);
    s.reserve(n);
    while (s.size() < n) s.append(s, 0, std::min(s.size(), n - s.size()));
    return s;
}

// Reads a whole file at once (the big outputs here make a byte-by-byte read slow).
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::string s(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(s.data(), static_cast<std::streamsize>(s.size()));
    return s;
}

// Compares contents without printing megabytes of bytes when they differ.
::testing::AssertionResult sameBytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    // The four-iterator form stops at the end of the shorter string: for got "ab" and want "abc"
    // it reports byte 2.
    const auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first;
    return ::testing::AssertionFailure()
           << got.size() << " bytes where " << want.size()
           << " were expected, first different at byte " << (at - got.begin());
}

// Reading /proc/self/fd takes a descriptor itself, which each call counts alike. Compare two
// results; one alone is not the exact number of files open.
std::size_t openFileCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A temp folder on another file system than `near`, or nothing where there is none.
std::unique_ptr<test::TempDir> otherFileSystemDir(const test::TempDir& near) {
    // Equal device numbers mean that /dev/shm is on the same file system as `near`; a failing stat
    // counts as having no other.
    struct stat here {};
    struct stat shm {};
    if (::stat(near.folder().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
        here.st_dev == shm.st_dev) {
        return nullptr;
    }
    const char* old = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer from getenv; `old` then just tells set from
    // unset.
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", "/dev/shm", 1);
    std::unique_ptr<test::TempDir> made;
    // The exception ends here, so TMPDIR is put back on this path too and the result is null.
    try {
        made = std::make_unique<test::TempDir>();
    } catch (const std::exception&) {
    }
    if (old) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    return made;
}

// Members are constructed in the order declared: the engine after the six objects it is given, and
// `otherDir` after `dir`, with which it is compared. Keep that order when adding members.
class JoinTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    ClipList list;
    FixedName output;
    RecordingBar bar1;
    RecordingBar bar2;
    RecordingBox box;
    CallbackPump pump;
    JoinEngine engine{{list, output, bar1, bar2, box, pump}};

    std::unique_ptr<test::TempDir> otherDir = otherFileSystemDir(dir);
    const test::TempDir* clipDir = &dir;

    // The output stays in `dir` under both placements; it is the clips that move.
    JoinTest() { output.name = dir.file("out.mpg"); }

    // The kernel copies a clip when clip and output share a file system; otherwise the
    // join reads and writes through its buffer. Tests of the block protocol run both ways.
    template <typename F>
    void eachPlacement(F&& body) {
        for (const test::TempDir* folder : {&dir, otherDir.get()}) {
            if (!folder) continue;
            SCOPED_TRACE(folder == &dir ? "clips beside the output"
                                        : "clips on another file system");
            clipDir = folder;
            list.clear();
            // Actions compare call numbers, so each placement counts anew. The message box and
            // pump.action are not reset here; a body that needs them fresh must do it.
            pump.calls = 0;
            body();
        }
        clipDir = &dir;
    }

    // Writes each clip and lists it; returns what the joined output must hold.
    std::string addClips(const std::vector<std::string>& contents) {
        // Appends to the list as it stands, so a test that loops over cases clears it first. The
        // names clip0.mpg, clip1.mpg and so on recur between calls.
        std::string joined;
        for (std::size_t i = 0; i < contents.size(); ++i) {
            list.append(clipDir->write("clip" + std::to_string(i) + ".mpg", contents[i]));
            joined += contents[i];
        }
        return joined;
    }
    std::vector<int> marks() const {
        std::vector<int> m;
        for (std::size_t i = 0; i < list.count(); ++i) m.push_back(list.mark(i));
        return m;
    }
    std::string out() const { return contents(output.name); }
    void expectOneErrorBox(const std::string& text) {
        // ASSERT leaves this helper, not the test; it guards the use of shown[0] below.
        ASSERT_EQ(box.shown.size(), 1u);
        EXPECT_EQ(box.shown[0].text, text);
        EXPECT_EQ(box.shown[0].title, "Tessaroy");
        EXPECT_EQ(box.shown[0].icon, MessageIcon::Error);
    }
};

// The trail has one position after each block and a 0 after each clip. Blocks are 4097 bytes: a
// 4097-byte clip gives 4097, 0, and one byte more gives 4097, 4098, 0. An empty clip adds its 0
// alone.
TEST_F(JoinTest, JoinsClipsInOrderBlockByBlock) {
    const struct {
        std::vector<std::string> clips;
        std::vector<std::int64_t> perFileTrail;  // every position Fpbar2 was given
    } cases[] = {
        {{"abc", "de"}, {3, 0, 2, 0}},
        {{bytes(4097, 'a'), "z"}, {4097, 0, 1, 0}},
        {{bytes(4098, 'b'), "z"}, {4097, 4098, 0, 1, 0}},
        {{bytes(8194, 'c'), "z"}, {4097, 8194, 0, 1, 0}},
        {{"", "xy", ""}, {0, 2, 0, 0}},
    };
    eachPlacement([&] {
        for (const auto& c : cases) {
            list.clear();
            bar2.positions.clear();
            pump.calls = 0;
            const std::string joined = addClips(c.clips);
            const JoinOutcome outcome = engine.fb7Click();
            EXPECT_EQ(outcome.kind, JoinOutcome::Kind::Joined);
            EXPECT_TRUE(sameBytes(out(), joined));
            EXPECT_EQ(marks(), std::vector<int>(c.clips.size(), kMarkJoined));
            EXPECT_EQ(bar2.positions, c.perFileTrail) << c.clips.size();
            EXPECT_EQ(bar2.maximum(), static_cast<std::int64_t>(c.clips.back().size()));
            EXPECT_EQ(bar1.maximum(), static_cast<std::int64_t>(c.clips.size()));
            EXPECT_EQ(bar1.position(), 0);
            // Two pumps per block: after its read and after its write.
            const std::size_t nonEmptyBlocks = c.perFileTrail.size() - c.clips.size();
            // One trail entry per block plus one 0 per clip, so subtracting the clips leaves the
            // blocks: {4097, 4098, 0, 1, 0} for two clips means 3 blocks and 6 calls.
            EXPECT_EQ(pump.calls, static_cast<int>(2 * nonEmptyBlocks));
        }
    });
    EXPECT_TRUE(box.shown.empty());
}

TEST_F(JoinTest, ClipListedTwiceIsCopiedTwiceAndLongerOutputIsReplaced) {
    // Longer than the six bytes to come, so a join that kept the old file's tail would be noticed.
    dir.write("out.mpg", bytes(10000, 'q'));
    const std::string clip = dir.write("a.mpg", "abc");
    list.append(clip);
    list.append(clip);
    EXPECT_EQ(engine.fb7Click().kind, JoinOutcome::Kind::Joined);
    EXPECT_EQ(out(), "abcabc");
}

TEST_F(JoinTest, FewerThanTwoEntriesDoNothing) {
    for (int n : {0, 1}) {
        if (n == 1) list.append(dir.write("a.mpg", "abc"));
        EXPECT_EQ(engine.fb7Click().kind, JoinOutcome::Kind::TooFewClips);
        EXPECT_FALSE(fs::exists(output.name));
        EXPECT_EQ(bar1.calls + bar2.calls, 0);
        EXPECT_TRUE(box.shown.empty());
    }
}

TEST_F(JoinTest, EmptyOutputNameShowsTheFilenameBoxOnly) {
    addClips({"a", "b"});
    // A mark set beforehand shows that a refused join leaves the marks alone; had it reset them,
    // they would read {0, 0}.
    list.setMark(1, kMarkJoined);
    output.name.clear();
    EXPECT_EQ(engine.fb7Click().kind, JoinOutcome::Kind::NoOutputName);
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text, "OOOoooh! Should be have a Filename.");
    EXPECT_EQ(box.shown[0].title, "Filename Error");
    EXPECT_EQ(box.shown[0].icon, MessageIcon::None);
    EXPECT_EQ(bar1.calls + bar2.calls, 0);
    EXPECT_EQ(marks(), (std::vector<int>{0, 1}));
}

TEST_F(JoinTest, MissingSecondOfThreeStopsAfterTheFirst) {
    list.append(dir.write("a.mpg", "abc"));
    list.append(dir.file("missing.mpg"));
    list.append(dir.write("c.mpg", "c"));
    // With the marks set beforehand, {1, 0, 0} shows that starting clears old marks and that the
    // clip copied before the failure is marked again.
    for (std::size_t i = 0; i < 3; ++i) list.setMark(i, kMarkJoined);
    const JoinOutcome outcome = engine.fb7Click();
    EXPECT_EQ(outcome.kind, JoinOutcome::Kind::Failed);
    EXPECT_EQ(outcome.code, 2);
    expectOneErrorBox("File not found.");
    EXPECT_EQ(out(), "abc");
    EXPECT_EQ(marks(), (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(bar1.position(), 1);
    EXPECT_EQ(bar2.position(), 0);
}

// The first clip is good in every case; `setup` adds the second or moves the output. `outputMade`
// separates the two kinds of failure: a bad clip is met after "abc" was written and counted, a bad
// output before any position is set.
TEST_F(JoinTest, FailingFileOperationsShowTheirMessage) {
    const struct {
        const char* name;
        std::function<void(test::TempDir&, ClipList&, FixedName&)> setup;
        int code;
        const char* text;
        bool outputMade;
    } cases[] = {
        {"clip in missing folder",
         [](auto& d, auto& l, auto&) { l.append(d.file("nowhere/b.mpg")); }, 3, "Invalid filename.",
         true},
        {"clip is a folder",
         [](auto& d, auto& l, auto&) {
             fs::create_directory(d.path() / "sub.mpg");
             l.append(d.file("sub.mpg"));
         },
         5, "File access denied.", true},
        {"output in missing folder",
         [](auto& d, auto& l, auto& o) {
             l.append(d.write("b.mpg", "b"));
             o.name = d.file("nowhere/out.mpg");
         },
         3, "Invalid filename.", false},
        {"output is a folder",
         [](auto& d, auto& l, auto& o) {
             l.append(d.write("b.mpg", "b"));
             fs::create_directory(d.path() / "outdir");
             o.name = d.file("outdir");
         },
         5, "File access denied.", false},
    };
    for (const auto& c : cases) {
        test::TempDir d;
        ClipList l;
        FixedName o;
        o.name = d.file("out.mpg");
        RecordingBar b1, b2;
        RecordingBox bx;
        NoMessagePump p;
        l.append(d.write("a.mpg", "abc"));
        c.setup(d, l, o);
        l.setMark(0, kMarkJoined);
        const JoinOutcome outcome = JoinEngine({l, o, b1, b2, bx, p}).fb7Click();
        EXPECT_EQ(outcome.code, c.code) << c.name;
        ASSERT_EQ(bx.shown.size(), 1u) << c.name;
        EXPECT_EQ(bx.shown[0].text, c.text) << c.name;
        EXPECT_EQ(bx.shown[0].title, "Tessaroy");
        EXPECT_EQ(bx.shown[0].icon, MessageIcon::Error);
        EXPECT_EQ(b1.maximum(), 2) << c.name;
        if (c.outputMade) {
            EXPECT_EQ(test::readFile(o.name), "abc") << c.name;
            EXPECT_EQ(l.mark(0), kMarkJoined) << c.name;
            EXPECT_EQ(b1.position(), 1) << c.name;
        } else {
            // The mark set above is still there, so the output must be opened before old marks are
            // cleared.
            EXPECT_EQ(l.mark(0), kMarkJoined) << c.name;
            EXPECT_TRUE(b1.positions.empty()) << c.name;
            EXPECT_EQ(b2.calls, 0) << c.name;
        }
    }
}

TEST_F(JoinTest, OutputThatMayNotBeWrittenIsAccessDenied) {
    // Permission bits do not stop root from writing, so there would be no error to see.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
    addClips({"a", "b"});
    dir.write("out.mpg", "keep");
    fs::permissions(output.name, fs::perms::owner_read);
    engine.fb7Click();
    expectOneErrorBox("File access denied.");
    // The refused open must not have emptied the old file.
    EXPECT_EQ(out(), "keep");
    EXPECT_EQ(marks(), (std::vector<int>{0, 0}));
}

TEST_F(JoinTest, FullDiskIsReportedAsDiskFull) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    addClips({"abc", "de"});
    // /dev/full can be opened but refuses writes for lack of space, so the error comes from the
    // first write, before a clip is marked or counted.
    fs::create_symlink("/dev/full", output.name);
    const JoinOutcome outcome = engine.fb7Click();
    EXPECT_EQ(outcome.code, 101);
    expectOneErrorBox("Disk full.");
    EXPECT_EQ(marks(), (std::vector<int>{0, 0}));
    EXPECT_EQ(bar1.position(), 0);
}

// Each `outputFor` reaches the second clip by another route. Comparing path strings would miss
// three of the four, so the join has to recognise the file itself.
TEST_F(JoinTest, OutputThatIsAClipIsRefusedBeforeAnythingChanges) {
    const struct {
        const char* name;
        std::function<std::string(test::TempDir&, const std::string&)> outputFor;
    } cases[] = {
        {"same name", [](auto&, const std::string& clip) { return clip; }},
        {"symbolic link",
         [](auto& d, const std::string& clip) {
             fs::create_symlink(clip, d.path() / "sym.mpg");
             return d.file("sym.mpg");
         }},
        {"hard link",
         [](auto& d, const std::string& clip) {
             fs::create_hard_link(clip, d.path() / "hard.mpg");
             return d.file("hard.mpg");
         }},
        {"path with dots",
         [](auto& d, const std::string&) { return d.folder() + "./sub/../b.mpg"; }},
    };
    for (const auto& c : cases) {
        list.clear();
        box.shown.clear();
        fs::create_directories(dir.path() / "sub");
        list.append(dir.write("a.mpg", "abc"));
        const std::string clip = dir.write("b.mpg", "de");
        list.append(clip);
        list.setMark(0, kMarkJoined);
        output.name = c.outputFor(dir, clip);
        const JoinOutcome outcome = engine.fb7Click();
        EXPECT_EQ(outcome.kind, JoinOutcome::Kind::OutputIsClip) << c.name;
        expectOneErrorBox(kOutputIsClipText);
        EXPECT_EQ(test::readFile(clip), "de") << c.name;
        EXPECT_EQ(marks(), (std::vector<int>{1, 0})) << c.name;
        EXPECT_EQ(bar1.calls + bar2.calls, 0) << c.name;
        fs::remove(dir.path() / "sym.mpg");
        fs::remove(dir.path() / "hard.mpg");
    }
}

// The output does not exist when the join starts, so there is nothing yet to compare the second
// entry with. The first clip's bytes bring it into being, and on reaching the entry the join has
// to see that this is its own output and stop with "abc" kept.
TEST_F(JoinTest, ClipThatTurnsOutToBeTheOutputIsNotReadBack) {
    list.append(dir.write("a.mpg", "abc"));
    list.append(output.name);
    EXPECT_EQ(engine.fb7Click().kind, JoinOutcome::Kind::OutputIsClip);
    expectOneErrorBox(kOutputIsClipText);
    EXPECT_EQ(out(), "abc");
    EXPECT_EQ(marks(), (std::vector<int>{1, 0}));
}

TEST_F(JoinTest, ClipLargerThanTwoGibibytesGetsAWideRange) {
    // 2147483653, beyond the largest signed 32-bit number, 2147483647.
    constexpr std::int64_t kSize = (std::int64_t{1} << 31) + 5;
    const std::string big = dir.write("big.mpg", "");
    ASSERT_EQ(::truncate(big.c_str(), kSize), 0);
    struct stat st {};
    ASSERT_EQ(::stat(big.c_str(), &st), 0);
    // st_blocks counts allocated units of 512 bytes; if they cover the whole length, the hole left
    // by truncate was filled with real blocks.
    if (st.st_blocks * 512 >= kSize) GTEST_SKIP() << "the temp file system keeps no sparse files";
    list.append(big);
    list.append(dir.write("b.mpg", "b"));
    // Copying it all would cost gigabytes of disk: leave after three blocks.
    pump.action = [&](int call) {
        if (call == 6) engine.abandon();
    };
    EXPECT_EQ(engine.fb7Click().kind, JoinOutcome::Kind::Abandoned);
    EXPECT_EQ(bar2.maximum(), kSize);
    // The third block is in the file but not in the trail: call 6 follows its write, the bar moves
    // after that call, and the join left during it.
    EXPECT_EQ(bar2.positions, (std::vector<std::int64_t>{4097, 8194}));
    EXPECT_TRUE(sameBytes(out(), std::string(3 * 4097, '\0')));
    EXPECT_TRUE(box.shown.empty());
}

TEST_F(JoinTest, ShrinkingClipEndsItsCopyWithReadBeyondEnd) {
    const std::string clip2 = bytes(kLargerThanABatch, 'k');
    eachPlacement([&] {
        box.shown.clear();
        addClips({"abc", clip2, "z"});
        pump.action = [&](int call) {
            // Calls 1 and 2 belong to "abc"; call 3 comes after the first read of the long clip,
            // which then loses everything past byte 5000.
            if (call == 3) {
                ASSERT_EQ(::truncate(list.path(1).c_str(), 5000), 0);
            }
        };
        const JoinOutcome outcome = engine.fb7Click();
        EXPECT_EQ(outcome.code, 100);
        expectOneErrorBox("Read beyond end of file.");
        // The copy keeps every block it had taken before the clip shrank, and nothing more.
        const std::string joined = out();
        // How much was taken before the cut depends on the batch size, so the length is bounded,
        // not fixed. The lower bound also keeps `- 3` from wrapping.
        ASSERT_GE(joined.size(), 3u + 5000u);
        ASSERT_LT(joined.size(), 3u + clip2.size());
        EXPECT_TRUE(sameBytes(joined, "abc" + clip2.substr(0, joined.size() - 3)));
        EXPECT_EQ(bar2.position(), static_cast<std::int64_t>(joined.size() - 3));
        EXPECT_EQ(marks(), (std::vector<int>{1, 0, 0}));
        EXPECT_EQ(bar1.position(), 1);
    });
}

TEST_F(JoinTest, GrowingClipIsCopiedUpToItsSizeAtOpening) {
    const std::string clip1 = bytes(kLargerThanABatch, 'g');
    eachPlacement([&] {
        addClips({clip1, "de"});
        pump.action = [&](int call) {
            // The temporary stream is closed at the end of the statement, so the four bytes are in
            // the file before the join goes on.
            if (call == 1) std::ofstream(list.path(0), std::ios::app) << "MORE";
        };
        EXPECT_EQ(engine.fb7Click().kind, JoinOutcome::Kind::Joined);
        EXPECT_TRUE(sameBytes(out(), clip1 + "de"));
    });
}

// The change comes at call 1, after the first of the two blocks of the first clip, so the rest of
// the join runs with an altered list. Opening "/nowhere/x.mpg" would fail, so the expected Joined
// shows that the paths were fixed at the start. An entry added meanwhile stays unmarked.
TEST_F(JoinTest, ListChangesDuringTheJoinDoNotChangeWhatIsJoined) {
    const struct {
        const char* name;
        std::function<void(ClipList&)> change;
        std::vector<int> marksAfter;
    } cases[] = {
        {"delete all", [](ClipList& l) { l.clear(); }, {}},
        {"delete first", [](ClipList& l) { l.removeAt(0); }, {1, 1}},
        {"move first down", [](ClipList& l) { l.swapPaths(0, 1); }, {1, 1, 1}},
        {"append", [](ClipList& l) { l.append("/nowhere/x.mpg"); }, {1, 1, 1, 0}},
        {"rename last", [](ClipList& l) { l.setPath(2, "/nowhere/x.mpg"); }, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        list.clear();
        const std::string joined = addClips({bytes(5000, '1'), "two", "three"});
        pump.calls = 0;
        pump.action = [&](int call) {
            if (call == 1) c.change(list);
        };
        EXPECT_EQ(engine.fb7Click().kind, JoinOutcome::Kind::Joined) << c.name;
        EXPECT_TRUE(sameBytes(out(), joined)) << c.name;
        EXPECT_EQ(marks(), c.marksAfter) << c.name;
    }
}

// A pump can deliver a second click while the first is at work. Here it comes inside call 2 and
// must return at once, with no box and no effect on the outer join.
TEST_F(JoinTest, SecondJoinWhileRunningDoesNothing) {
    const std::string joined = addClips({bytes(9000, 's'), "de"});
    JoinOutcome inner;
    pump.action = [&](int call) {
        if (call == 2) {
            EXPECT_TRUE(engine.running());
            inner = engine.fb7Click();
        }
    };
    EXPECT_EQ(engine.fb7Click().kind, JoinOutcome::Kind::Joined);
    EXPECT_EQ(inner.kind, JoinOutcome::Kind::AlreadyRunning);
    EXPECT_FALSE(engine.running());
    EXPECT_TRUE(sameBytes(out(), joined));
    EXPECT_TRUE(box.shown.empty());
}

// Odd calls follow a read and even ones a write, so the bytes kept are half the call number,
// rounded down, times 4097: call 5 leaves 8194. The clip of 2097152 bytes takes 512 blocks and
// 1024 calls, so call 600 falls inside it.
TEST_F(JoinTest, AbandonStopsAfterThePumpKeepingWhatWasWritten) {
    const struct {
        int abandonAtCall;
        std::size_t bytesKept;
    } cases[] = {
        {1, 0},     // after the first read: that block is not written
        {2, 4097},  // after the first write
        {5, 8194},
        {600, 300 * 4097},  // in the second batch
    };
    const std::string joined = bytes(2 << 20, 'w') + "de";
    eachPlacement([&] {
        for (const auto& c : cases) {
            list.clear();
            addClips({joined.substr(0, 2 << 20), "de"});
            pump.calls = 0;
            pump.action = [&](int call) {
                if (call == c.abandonAtCall) engine.abandon();
            };
            const std::size_t filesBefore = openFileCount();
            EXPECT_EQ(engine.fb7Click().kind, JoinOutcome::Kind::Abandoned);
            // Equal counts mean that the abandoned join closed what it had opened.
            EXPECT_EQ(openFileCount(), filesBefore);
            EXPECT_TRUE(sameBytes(out(), joined.substr(0, c.bytesKept))) << c.abandonAtCall;
            EXPECT_EQ(pump.calls, c.abandonAtCall);
            EXPECT_EQ(marks(), (std::vector<int>{0, 0}));
            EXPECT_FALSE(engine.running());
        }
    });
    EXPECT_TRUE(box.shown.empty());
    // The list still holds the last case's clips; this join must finish, so an earlier abandon may
    // not linger in the engine.
    pump.action = nullptr;
    EXPECT_EQ(engine.fb7Click().kind, JoinOutcome::Kind::Joined);
}

TEST_F(JoinTest, EveryFileIsClosedWhenAJoinFails) {
    const std::size_t before = openFileCount();
    eachPlacement([&] {
        box.shown.clear();
        addClips({bytes(300000, 'f'), "x"});
        list.append(dir.file("missing.mpg"));
        engine.fb7Click();
        EXPECT_EQ(openFileCount(), before);

        list.clear();
        addClips({"a", bytes(kLargerThanABatch, 'f')});
        pump.calls = 0;
        pump.action = [&](int call) {
            // "a" uses calls 1 and 2, so the cut falls after the first read of the long clip.
            if (call == 3) {
                ASSERT_EQ(::truncate(list.path(1).c_str(), 0), 0);
            }
        };
        EXPECT_EQ(engine.fb7Click().code, 100);
        EXPECT_EQ(openFileCount(), before);
        EXPECT_EQ(box.shown.size(), 2u);
        // The next placement counts from 1 again, and a leftover action would empty the second
        // clip of its first join.
        pump.action = nullptr;
    });
}

}  // namespace
}  // namespace tessaroy
