#include "joiner/core/join.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "cachedslowdevice.h"
#include "callbackpump.h"
#include "cliprows.h"
#include "filesizelimit.h"
#include "recordingbox.h"
#include "samebytes.h"
#include "tempdir.h"

namespace tessaroy::joiner {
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

using test::sameBytes;

std::size_t openFileCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A temp folder on another file system than `near`, or nothing where there is none.
std::unique_ptr<test::TempDir> otherFileSystemDir(const test::TempDir& near) {
    struct stat here {};
    struct stat shm {};
    if (::stat(near.folder().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
        here.st_dev == shm.st_dev) {
        return nullptr;
    }
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", "/dev/shm", 1);
    std::unique_ptr<test::TempDir> made;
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

// Runs `work`, and ends the whole test program when it has not returned in time: a join
// that blocks would otherwise hold the test run until ctest gives up on it.
template <typename Work>
void withinSeconds(int seconds, Work work) {
    std::packaged_task<void()> task(std::move(work));
    auto done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        std::fprintf(stderr, "blocked for more than %d s\n", seconds);
        std::fflush(stderr);
        std::_Exit(1);
    }
    runner.join();
    done.get();
}

// A listening Unix socket at `path`, closed with the object.
class SocketFile {
  public:
    explicit SocketFile(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                 ::listen(fd_, 1) == 0;
    }
    ~SocketFile() { ::close(fd_); }
    SocketFile(const SocketFile&) = delete;
    SocketFile& operator=(const SocketFile&) = delete;
    bool bound() const { return bound_; }

  private:
    int fd_;
    bool bound_ = false;
};

using test::CachedSlowDevice;
using test::FileSizeLimit;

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
            pump.calls = 0;
            body();
        }
        clipDir = &dir;
    }

    // Writes each clip and lists it; returns what the joined output must hold.
    std::string addClips(const std::vector<std::string>& contents) {
        std::string joined;
        for (std::size_t i = 0; i < contents.size(); ++i) {
            list.append(clipDir->write("clip" + std::to_string(i) + ".mpg", contents[i]));
            joined += contents[i];
        }
        return joined;
    }
    std::vector<int> marks() const { return test::marks(list); }
    std::string out() const { return contents(output.name); }
    void expectOneErrorBox(const std::string& text) {
        ASSERT_EQ(box.shown.size(), 1u);
        EXPECT_EQ(box.shown[0].text, text);
        EXPECT_EQ(box.shown[0].title, "Tessaroy");
        EXPECT_EQ(box.shown[0].icon, MessageIcon::Error);
    }
};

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
            EXPECT_EQ(pump.calls, static_cast<int>(2 * nonEmptyBlocks));
        }
    });
    EXPECT_TRUE(box.shown.empty());
}

TEST_F(JoinTest, ClipListedTwiceIsCopiedTwiceAndLongerOutputIsReplaced) {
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
            EXPECT_EQ(l.mark(0), kMarkJoined) << c.name;
            EXPECT_TRUE(b1.positions.empty()) << c.name;
            EXPECT_EQ(b2.calls, 0) << c.name;
        }
    }
}

TEST_F(JoinTest, OutputThatMayNotBeWrittenIsAccessDenied) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
    addClips({"a", "b"});
    dir.write("out.mpg", "keep");
    fs::permissions(output.name, fs::perms::owner_read);
    engine.fb7Click();
    expectOneErrorBox("File access denied.");
    EXPECT_EQ(out(), "keep");
    EXPECT_EQ(marks(), (std::vector<int>{0, 0}));
}

TEST_F(JoinTest, FullDiskIsReportedAsDiskFull) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    addClips({"abc", "de"});
    fs::create_symlink("/dev/full", output.name);
    const JoinOutcome outcome = engine.fb7Click();
    EXPECT_EQ(outcome.code, 101);
    expectOneErrorBox("Disk full.");
    EXPECT_EQ(marks(), (std::vector<int>{0, 0}));
    EXPECT_EQ(bar1.position(), 0);
}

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

TEST_F(JoinTest, ClipThatTurnsOutToBeTheOutputIsNotReadBack) {
    list.append(dir.write("a.mpg", "abc"));
    list.append(output.name);
    EXPECT_EQ(engine.fb7Click().kind, JoinOutcome::Kind::OutputIsClip);
    expectOneErrorBox(kOutputIsClipText);
    EXPECT_EQ(out(), "abc");
    EXPECT_EQ(marks(), (std::vector<int>{1, 0}));
}

TEST_F(JoinTest, ClipLargerThanTwoGibibytesGetsAWideRange) {
    constexpr std::int64_t kSize = (std::int64_t{1} << 31) + 5;
    const std::string big = dir.write("big.mpg", "");
    ASSERT_EQ(::truncate(big.c_str(), kSize), 0);
    struct stat st {};
    ASSERT_EQ(::stat(big.c_str(), &st), 0);
    if (st.st_blocks * 512 >= kSize) GTEST_SKIP() << "the temp file system keeps no sparse files";
    // Its first blocks are read once, so that the join finds them in memory and pumps twice a
    // block, not also while it waits for the read-ahead.
    std::vector<char> head(3 * 4097);
    std::ifstream(big, std::ios::binary).read(head.data(), std::streamsize(head.size()));
    list.append(big);
    list.append(dir.write("b.mpg", "b"));
    // Copying it all would cost gigabytes of disk: leave after three blocks.
    pump.action = [&](int call) {
        if (call == 6) engine.abandon();
    };
    EXPECT_EQ(engine.fb7Click().kind, JoinOutcome::Kind::Abandoned);
    EXPECT_EQ(bar2.maximum(), kSize);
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
            if (call == 3) {
                ASSERT_EQ(::truncate(list.path(1).c_str(), 5000), 0);
            }
        };
        const JoinOutcome outcome = engine.fb7Click();
        EXPECT_EQ(outcome.code, 100);
        expectOneErrorBox("Read beyond end of file.");
        // The copy keeps every block it had taken before the clip shrank, and nothing more.
        const std::string joined = out();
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
            if (call == 1) std::ofstream(list.path(0), std::ios::app) << "MORE";
        };
        EXPECT_EQ(engine.fb7Click().kind, JoinOutcome::Kind::Joined);
        EXPECT_TRUE(sameBytes(out(), clip1 + "de"));
    });
}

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
            EXPECT_EQ(openFileCount(), filesBefore);
            EXPECT_TRUE(sameBytes(out(), joined.substr(0, c.bytesKept))) << c.abandonAtCall;
            EXPECT_EQ(pump.calls, c.abandonAtCall);
            EXPECT_EQ(marks(), (std::vector<int>{0, 0}));
            EXPECT_FALSE(engine.running());
        }
    });
    EXPECT_TRUE(box.shown.empty());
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
            if (call == 3) {
                ASSERT_EQ(::truncate(list.path(1).c_str(), 0), 0);
            }
        };
        EXPECT_EQ(engine.fb7Click().code, 100);
        EXPECT_EQ(openFileCount(), before);
        EXPECT_EQ(box.shown.size(), 2u);
        pump.action = nullptr;
    });
}

// A clip that is no regular file is refused as a folder is, and no open of it waits: a
// named pipe with no writer, a device, a socket, and links to them.
TEST_F(JoinTest, ClipsThatAreNoRegularFilesAreRefusedWithoutWaiting) {
    const std::string fifo = dir.file("2.mpg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = dir.file("s.mpg");
    SocketFile socket(socketPath);
    fs::create_symlink("/dev/zero", dir.path() / "zero.mpg");
    fs::create_symlink(fifo, dir.path() / "fifolink.mpg");
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"named pipe", fifo},
        {"device", "/dev/zero"},
        {"link to a device", dir.file("zero.mpg")},
        {"link to a named pipe", dir.file("fifolink.mpg")},
        {"socket", socketPath},
        {"terminal", "/dev/tty"},
    };
    for (const auto& c : cases) {
        if (c.path == socketPath && !socket.bound()) continue;
        if (!fs::exists(c.path)) continue;
        list.clear();
        box.shown.clear();
        list.append(dir.write("a.mpg", "abc"));
        list.append(c.path);
        list.append(dir.write("c.mpg", "c"));
        JoinOutcome outcome;
        withinSeconds(10, [&] { outcome = engine.fb7Click(); });
        EXPECT_EQ(outcome.kind, JoinOutcome::Kind::Failed) << c.name;
        EXPECT_EQ(outcome.code, 5) << c.name;
        expectOneErrorBox("File access denied.");
        EXPECT_EQ(out(), "abc") << c.name;
        EXPECT_EQ(marks(), (std::vector<int>{1, 0, 0})) << c.name;
        EXPECT_EQ(outcome.failedId, list.entry(1).id) << c.name;
        EXPECT_EQ(outcome.failedPath, c.path) << c.name;
        EXPECT_EQ(outcome.failedFile, c.path) << c.name;
    }
}

TEST_F(JoinTest, NamedPipeAsOutputWithNobodyReadingIsRefusedAtOnce) {
    addClips({"abc", "de"});
    output.name = dir.file("pipe.mpg");
    ASSERT_EQ(::mkfifo(output.name.c_str(), 0600), 0);
    JoinOutcome outcome;
    withinSeconds(10, [&] { outcome = engine.fb7Click(); });
    EXPECT_EQ(outcome.code, 5);
    expectOneErrorBox("File access denied.");
    EXPECT_EQ(outcome.failedId, 0u);
    EXPECT_EQ(outcome.failedFile, output.name);
    EXPECT_EQ(marks(), (std::vector<int>{0, 0}));
}

TEST_F(JoinTest, FailureNamesTheEntryAndTheFileThatFailed) {
    list.append(dir.write("a.mpg", "abc"));
    const auto missing = list.append(dir.file("gone.mpg"));
    const JoinOutcome outcome = engine.fb7Click();
    EXPECT_EQ(outcome.failedId, missing);
    EXPECT_EQ(outcome.failedPath, dir.file("gone.mpg"));
    EXPECT_EQ(outcome.failedFile, dir.file("gone.mpg"));

    const JoinOutcome joined = (list.setPath(1, dir.write("b.mpg", "b")), engine.fb7Click());
    EXPECT_EQ(joined.kind, JoinOutcome::Kind::Joined);
    EXPECT_EQ(joined.failedId, 0u);
    EXPECT_EQ(joined.failedPath, "");
}

// A disk that fills up in the middle of a block: the output keeps the failing clip's whole
// blocks that reached it, and the per-file bar shows exactly those, not the whole batch
// that had been handed out.
TEST_F(JoinTest, AfterAFullDiskTheBarShowsTheBytesThatAreInTheOutput) {
    const std::string clip2 = bytes(3 << 20, 'f');
    constexpr std::size_t kBlocksThatFit = 100;
    eachPlacement([&] {
        box.shown.clear();
        fs::remove(output.name);
        addClips({"abc", clip2, "z"});
        JoinOutcome outcome;
        {
            const FileSizeLimit limit(3 + kBlocksThatFit * 4097 + 1000);
            outcome = engine.fb7Click();
        }
        EXPECT_EQ(outcome.code, 101);
        expectOneErrorBox("Disk full.");
        EXPECT_EQ(outcome.failedFile, output.name);
        EXPECT_EQ(outcome.failedPath, list.path(1));
        const std::string joined = out();
        ASSERT_GE(joined.size(), 3u);
        const std::size_t ofClip = joined.size() - 3;
        EXPECT_EQ(ofClip % 4097, 0u) << "whole blocks only";
        EXPECT_LE(ofClip, kBlocksThatFit * 4097);
        EXPECT_TRUE(sameBytes(joined, "abc" + clip2.substr(0, ofClip)));
        EXPECT_EQ(bar2.position(), static_cast<std::int64_t>(ofClip));
        if (clipDir != &dir) {
            // Written through the buffer: every block that fitted is there.
            EXPECT_EQ(ofClip, kBlocksThatFit * 4097);
        }
        EXPECT_EQ(marks(), (std::vector<int>{1, 0, 0}));
        EXPECT_EQ(bar1.position(), 1);
    });
}

// The system's calls behind a disk of `bytesPerSecond`: each call takes as long as the
// disk would for the bytes it moves. Records the sizes asked for.
class SlowDisk final : public JoinIo {
  public:
    explicit SlowDisk(double bytesPerSecond) : rate_(bytesPerSecond) {}
    ssize_t read(int fd, char* data, std::size_t size) override {
        return slow(JoinIo::read(fd, data, size), size);
    }
    ssize_t copyFileRange(int in, int out, std::size_t size) override {
        return slow(JoinIo::copyFileRange(in, out, size), size);
    }
    std::vector<std::size_t> asked;

  private:
    ssize_t slow(ssize_t n, std::size_t size) {
        asked.push_back(size);
        if (n > 0) std::this_thread::sleep_for(std::chrono::duration<double>(double(n) / rate_));
        return n;
    }
    double rate_;
};

// On a slow disk the batches shrink to what the disk moves in a few milliseconds, so that
// the pump still runs that often (bench/windows_join_bench measures the waits).
TEST_F(JoinTest, BatchesAreSizedByTimeOnASlowDisk) {
    const std::string clip1 = bytes(3 << 20, 's');
    eachPlacement([&] {
        SlowDisk disk(20e6);
        JoinEngine slowEngine({list, output, bar1, bar2, box, pump, &disk});
        const std::string joined = addClips({clip1, "de"});
        EXPECT_EQ(slowEngine.fb7Click().kind, JoinOutcome::Kind::Joined);
        EXPECT_TRUE(sameBytes(out(), joined));
        const std::size_t largest = *std::max_element(disk.asked.begin(), disk.asked.end());
        // 8 ms at 20 MB/s are 39 blocks; a fast disk would have had up to 4096 per batch.
        EXPECT_LE(largest, std::size_t(39) * 4097);
    });
}

// The caller chooses how long a batch may hold off its pump: a join with nothing to redraw
// more than ten times a second (tessaroy-join) copies in far larger batches than the
// window's, and a longer target allows more than the window's 16 MiB per kernel copy.
TEST_F(JoinTest, TheCallerChoosesHowLongABatchMayTake) {
    const struct {
        std::chrono::microseconds target;
        std::size_t atLeast, atMost;
    } cases[] = {
        // 8 ms at 200 MB/s are 390 blocks.
        {kBatchTarget, 1, std::size_t(390) * 4097},
        {kHeadlessBatchTarget, (std::size_t(4) << 20) + 1, std::size_t(12 * 4096) * 4097},
    };
    const std::string clip1 = bytes(24 << 20, 'h');
    for (const auto& c : cases) {
        list.clear();
        SlowDisk disk(200e6);
        JoinEngine engine2({list, output, bar1, bar2, box, pump, &disk, c.target});
        const std::string joined = addClips({clip1, "de"});
        EXPECT_EQ(engine2.fb7Click().kind, JoinOutcome::Kind::Joined);
        EXPECT_TRUE(sameBytes(out(), joined));
        const std::size_t largest = *std::max_element(disk.asked.begin(), disk.asked.end());
        EXPECT_GE(largest, c.atLeast) << c.target.count();
        EXPECT_LE(largest, c.atMost) << c.target.count();
    }
}

// Where the output was when each of the kernel's copies ended, and whether the clip went on.
class CopyEnds final : public JoinIo {
  public:
    ssize_t copyFileRange(int in, int out, std::size_t size) override {
        const ssize_t n = JoinIo::copyFileRange(in, out, size);
        struct stat st {};
        ::fstat(in, &st);
        if (n == ssize_t(size)) {
            ends.push_back({::lseek(out, 0, SEEK_CUR), ::lseek(in, 0, SEEK_CUR) < st.st_size});
        }
        return n;
    }
    struct End {
        off_t output;
        bool clipGoesOn;
    };
    std::vector<End> ends;
};

// The kernel's copies that stop inside a clip stop on a page of the output, and once their
// batches are large enough on a 64 KiB boundary, however the clips before left the output:
// copies that start elsewhere cost the kernel a fifth more. The block they cut is carried
// over, and the blocks still go out one by one.
TEST_F(JoinTest, KernelCopiesEndOnBoundariesOfTheOutput) {
    CopyEnds io;
    JoinEngine alignedEngine({list, output, bar1, bar2, box, pump, &io});
    const std::string joined = addClips({"abc", bytes(3 << 20, 'b'), bytes(70'000, 'c')});
    EXPECT_EQ(alignedEngine.fb7Click().kind, JoinOutcome::Kind::Joined);
    EXPECT_TRUE(sameBytes(out(), joined));
    int inside = 0;
    int onBoundaries = 0;
    for (const CopyEnds::End& end : io.ends) {
        if (!end.clipGoesOn) continue;
        ++inside;
        EXPECT_EQ(end.output % 4096, 0) << end.output;
        if (end.output % (64 * 1024) == 0) ++onBoundaries;
    }
    EXPECT_GT(inside, 2);
    EXPECT_GT(onBoundaries, 0);
    std::vector<std::int64_t> positions;
    for (std::int64_t done = 0; done < 3 << 20;) {
        done = std::min<std::int64_t>(3 << 20, done + 4097);
        positions.push_back(done);
    }
    const auto second = std::find(bar2.positions.begin(), bar2.positions.end(), 4097);
    ASSERT_NE(second, bar2.positions.end());
    EXPECT_TRUE(std::equal(positions.begin(), positions.end(), second)) << "one block at a time";
}

// A slow device is read ahead on another thread: the join's own reads find every byte in
// memory, the blocks still go out one by one, and what the join leaves stays the same.
TEST_F(JoinTest, ReadAheadKeepsTheJoinOffASlowDevice) {
    const std::string clip1 = bytes(300'000, 'r');
    const std::string clip3 = bytes(200'000, 't');
    eachPlacement([&] {
        CachedSlowDevice device(50e6);
        JoinEngine slowEngine({list, output, bar1, bar2, box, pump, &device});
        const std::string joined = addClips({clip1, "x", clip3});
        bar2.positions.clear();
        EXPECT_EQ(slowEngine.fb7Click().kind, JoinOutcome::Kind::Joined);
        EXPECT_TRUE(sameBytes(out(), joined));
        EXPECT_EQ(device.metOnDevice, 0) << "the join read bytes that were not in memory";
        EXPECT_GT(device.readsAhead, 0);
        EXPECT_EQ(marks(), (std::vector<int>{1, 1, 1}));
        std::vector<std::int64_t> expected;
        for (const std::size_t size : {clip1.size(), std::size_t(1), clip3.size()}) {
            for (std::size_t done = 0; done < size;) {
                done = std::min(size, done + 4097);
                expected.push_back(std::int64_t(done));
            }
            expected.push_back(0);
        }
        EXPECT_EQ(bar2.positions, expected) << "one block at a time";
        EXPECT_TRUE(box.shown.empty());
    });
}

// A read that fails on the device fails the read-ahead first; the join then reads there
// itself and reports the failure as it always has.
TEST_F(JoinTest, ReadAheadLeavesFailuresToTheJoin) {
    const std::string clip2 = bytes(300'000, 'f');
    eachPlacement([&] {
        box.shown.clear();
        CachedSlowDevice device(50e6);
        JoinEngine slowEngine({list, output, bar1, bar2, box, pump, &device});
        const std::string joined = addClips({"abc", clip2, "z"});
        ASSERT_TRUE(device.failFrom(list.path(1), 100'000));
        const JoinOutcome outcome = slowEngine.fb7Click();
        EXPECT_EQ(outcome.kind, JoinOutcome::Kind::Failed);
        expectOneErrorBox("I/O error 5.");
        EXPECT_EQ(outcome.failedFile, list.path(1));
        const std::string written = out();
        ASSERT_GE(written.size(), 3u);
        EXPECT_LE(written.size(), 3u + 100'000);
        EXPECT_EQ((written.size() - 3) % 4097, 0u) << "whole blocks of the failing clip";
        EXPECT_TRUE(sameBytes(written, joined.substr(0, written.size())));
        EXPECT_EQ(bar2.position(), std::int64_t(written.size() - 3));
        EXPECT_EQ(marks(), (std::vector<int>{1, 0, 0}));
    });
}

// Closing the window while the read-ahead thread waits on the device: the join stops at
// the pump as always, and the thread's own descriptor of the clip is closed with it.
TEST_F(JoinTest, AbandonStopsTheReadAheadToo) {
    const std::string clip1 = bytes(1 << 20, 'a');
    eachPlacement([&] {
        CachedSlowDevice device(4e6);
        JoinEngine slowEngine({list, output, bar1, bar2, box, pump, &device});
        const std::string joined = addClips({clip1, "de"});
        pump.calls = 0;
        pump.action = [&](int call) {
            if (call == 3) slowEngine.abandon();
        };
        const std::size_t filesBefore = openFileCount();
        EXPECT_EQ(slowEngine.fb7Click().kind, JoinOutcome::Kind::Abandoned);
        EXPECT_EQ(openFileCount(), filesBefore);
        const std::string written = out();
        EXPECT_EQ(written.size() % 4097, 0u);
        EXPECT_TRUE(sameBytes(written, joined.substr(0, written.size())));
        EXPECT_EQ(pump.calls, 3);
        EXPECT_EQ(marks(), (std::vector<int>{0, 0}));
        EXPECT_FALSE(slowEngine.running());
        pump.action = nullptr;
    });
    EXPECT_TRUE(box.shown.empty());
}

TEST(BatchSizerTest, GrowsOnFastDisksAndShrinksAtOnceOnSlowOnes) {
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    BatchSizer sizer(1024, microseconds(8000));
    EXPECT_EQ(sizer.blocks(), 16u);
    // Fast: at most twice as many blocks each time, up to the maximum.
    sizer.took(16 * 4097, microseconds(100));
    EXPECT_EQ(sizer.blocks(), 32u);
    for (int i = 0; i < 10; ++i) sizer.took(sizer.blocks() * 4097, microseconds(1));
    EXPECT_EQ(sizer.blocks(), 1024u);
    // 1024 blocks took 200 ms (20 MB/s): 8 ms hold about 40 of them.
    sizer.took(1024 * 4097, milliseconds(200));
    EXPECT_EQ(sizer.blocks(), 40u);
    // Never fewer than the minimum, however slow.
    sizer.took(40 * 4097, milliseconds(5000));
    EXPECT_EQ(sizer.blocks(), BatchSizer::kMinBlocks);
    BatchSizer small(3, microseconds(8000));
    EXPECT_EQ(small.blocks(), 3u);
    small.took(3 * 4097, milliseconds(500));
    EXPECT_EQ(small.blocks(), 3u);
}

}  // namespace
}  // namespace tessaroy::joiner
