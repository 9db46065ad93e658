/*
 * Tests of the finished command-line program, run as a child process. runJoin() starts it, waits,
 * and hands back its exit status and both output streams; PipedJoin has it write into a pipe, so
 * that a test can stop it partway with a signal; runOnTerminal() gives it a terminal on stderr and
 * returns what was drawn. All three build the argument list before fork(), which leaves the child
 * little to do but set up its surroundings and call execv.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "samebytes.h"
#include "tempdir.h"
#include "tests/playback/mediafiles.h"

namespace tessaroy {
namespace {

namespace fs = std::filesystem;

// A status of -1 stands for a program that did not exit by itself, such as one killed by a signal,
// or for a failed fork.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built program in `dir` with stdout and stderr caught in files (not a terminal).
Result runJoin(const test::TempDir& dir, const std::vector<std::string>& args) {
    // Files take any amount of text without a reader, so the wait below cannot deadlock on a full
    // pipe.
    const std::string outFile = dir.file(".stdout");
    const std::string errFile = dir.file(".stderr");
    // execv wants non-const pointers and a null at the end. The pointers lead into `args`, which
    // must stay unchanged until the call.
    std::vector<char*> argv{const_cast<char*>(TESSAROY_JOIN_EXE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit skips the exit handlers and stream flushes that the child copied from the test
        // process. No case expects 127, so it shows up as a mismatch.
        if (out < 0 || err < 0 || ::chdir(dir.folder().c_str()) != 0) ::_exit(127);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Result r;
    int wstatus = 0;
    if (pid > 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
        r.status = WEXITSTATUS(wstatus);
    }
    r.out = test::readFile(outFile);
    r.err = test::readFile(errFile);
    // Removed before returning, since the --check test counts the entries left in the folder.
    fs::remove(outFile);
    fs::remove(errFile);
    return r;
}

using test::sameBytes;

// "a\nb\n" gives "b". A text without its closing newline comes back with a remark in front, so the
// comparison fails and shows why.
std::string lastLine(const std::string& text) {
    if (text.empty() || text.back() != '\n') return "(no line ending) " + text;
    const std::string body = text.substr(0, text.size() - 1);
    const auto newline = body.rfind('\n');
    return newline == std::string::npos ? body : body.substr(newline + 1);
}

constexpr const char* kUsage = "usage: tessaroy-join [-q] [--] OUTPUT CLIP CLIP...";

// Folders are replaced by the clips found in them before the clips are counted: "scan" alone gives
// one clip and the usage text, "three" alone gives three and a join. A file named directly is
// joined whatever its extension, while the scan skips readme.txt. When a clip fails, the status is
// 1 and the clips before it stay in the output.
TEST(TessaroyJoin, ExitStatusMessagesAndOutput) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* stdoutText;
        const char* lastErrLine;  // nullptr: stderr stays empty
        const char* output;       // nullptr: out.mpg is not made
    } cases[] = {
        {"two clips", {"out.mpg", "a.mpg", "b.mpg"}, 0, "", nullptr, "abcde"},
        {"clip listed twice", {"out.mpg", "b.mpg", "b.mpg", "a.mpg"}, 0, "", nullptr, "dedeabc"},
        {"folder scanned like Add Folder", {"out.mpg", "scan", "b.mpg"}, 0, "", nullptr, "xyzde"},
        {"folder with a trailing slash", {"out.mpg", "scan/", "a.mpg"}, 0, "", nullptr, "xyzabc"},
        {"named file need not be a clip",
         {"out.mpg", "notes.txt", "a.mpg"},
         0,
         "",
         nullptr,
         "textabc"},
        {"name after --", {"out.mpg", "--", "-dash.mpg", "a.mpg"}, 0, "", nullptr, "-abc"},
        {"help",
         {"--help"},
         0,
         "usage: tessaroy-join [-q] [--] OUTPUT CLIP CLIP...\n"
         "       tessaroy-join --check [--] CLIP...\n",
         nullptr,
         nullptr},
        {"version", {"--version"}, 0, "tessaroy-join " TESSAROY_VERSION "\n", nullptr, nullptr},
        {"quiet", {"-q", "out.mpg", "a.mpg", "b.mpg"}, 0, "", nullptr, "abcde"},
        {"unknown option", {"-x", "out.mpg", "a.mpg", "b.mpg"}, 2, "", kUsage, nullptr},
        {"no arguments", {}, 2, "", kUsage, nullptr},
        {"one clip", {"out.mpg", "a.mpg"}, 2, "", kUsage, nullptr},
        {"folder gives one clip", {"out.mpg", "scan"}, 2, "", kUsage, nullptr},
        {"one folder holding three clips", {"out.mpg", "three"}, 0, "", nullptr, "xxx"},
        {"named pipe among the clips",
         {"out.mpg", "a.mpg", "fifo.mpg", "b.mpg"},
         1,
         "",
         "File access denied.",
         "abc"},
        {"device among the clips",
         {"out.mpg", "a.mpg", "/dev/zero"},
         1,
         "",
         "File access denied.",
         "abc"},
        {"empty folder", {"out.mpg", "empty", "a.mpg"}, 2, "", kUsage, nullptr},
        {"unknown option", {"-x", "out.mpg", "a.mpg", "b.mpg"}, 2, "", kUsage, nullptr},
        {"missing clip",
         {"out.mpg", "a.mpg", "missing.mpg", "b.mpg"},
         1,
         "",
         "File not found.",
         "abc"},
        {"clip in missing folder",
         {"out.mpg", "a.mpg", "gone/b.mpg"},
         1,
         "",
         "Invalid filename.",
         "abc"},
        {"output in missing folder",
         {"gone/out.mpg", "a.mpg", "b.mpg"},
         1,
         "",
         "Invalid filename.",
         nullptr},
        {"empty output name",
         {"", "a.mpg", "b.mpg"},
         1,
         "",
         "OOOoooh! Should be have a Filename.",
         nullptr},
        {"output is a clip",
         {"a.mpg", "a.mpg", "b.mpg"},
         1,
         "",
         "The output file is one of the clips to join. Choose another output name.",
         nullptr},
    };
    for (const auto& c : cases) {
        // A new folder per case, so an out.mpg found afterwards was made by this run.
        test::TempDir dir;
        dir.write("a.mpg", "abc");
        dir.write("b.mpg", "de");
        dir.write("-dash.mpg", "-");
        dir.write("notes.txt", "text");
        dir.write("scan/x.mpg", "xyz");
        dir.write("scan/readme.txt", "skipped");
        fs::create_directory(dir.path() / "empty");
        // The same content at three depths: "xxx" shows that subfolders are searched, but says
        // nothing about the order.
        dir.write("three/1.mpg", "x");
        dir.write("three/d/2.mpg", "x");
        dir.write("three/d/e/3.mpg", "x");
        // Nothing writes to this pipe, so an ordinary blocking open for reading would wait for
        // ever; the cases that name it expect an access error instead.
        ASSERT_EQ(::mkfifo(dir.file("fifo.mpg").c_str(), 0600), 0);
        const Result r = runJoin(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, c.stdoutText) << c.name;
        if (c.lastErrLine) {
            EXPECT_EQ(lastLine(r.err), c.lastErrLine) << c.name;
        } else {
            EXPECT_EQ(r.err, "") << c.name;
        }
        if (c.output) {
            EXPECT_EQ(test::readFile(dir.file("out.mpg")), c.output) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(dir.path() / "out.mpg")) << c.name;
        }
        // Matters most where a.mpg is also the output name: the refusal has to come before the
        // file is emptied.
        EXPECT_EQ(test::readFile(dir.file("a.mpg")), "abc") << c.name;
    }
}

// --check describes the clips, one line each, says how each differs from the first, and
// joins nothing; its status tells whether they match (0), differ (3) or could not be read (1).
TEST(TessaroyJoin, CheckDescribesTheClipsAndTheirDifferences) {
    const test::MediaFiles& media = test::MediaFiles::get();
    ASSERT_TRUE(media.ok());
    const std::string mpeg1 = media.path("clip.mpg");
    const std::string mpeg2 = media.path("mpeg2.mpg");
    const std::string mp3 = media.path("tone.mp3");
    const std::string mpeg1Line =
        ": 0:03.01, MPEG-1 video 160×120 25 fps, MPEG-1 Layer II audio 44.1 kHz mono\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {"all alike",
         {"--check", mpeg1, media.path("clip2.mpg")},
         0,
         mpeg1 + mpeg1Line + media.path("clip2.mpg") +
             ": 0:02.01, MPEG-1 video 160×120 25 fps, MPEG-1 Layer II audio 44.1 kHz mono\n"},
        {"one clip", {"--check", mpeg1}, 0, mpeg1 + mpeg1Line},
        {"differ",
         {"--check", mpeg1, mpeg2, mp3},
         3,
         mpeg1 + mpeg1Line + mpeg2 +
             ": 0:02.01, MPEG-2 video 160×120 25 fps, MPEG-1 Layer II audio 44.1 kHz mono\n"
             "  differs: MPEG-2 video, the first clip has MPEG-1 video\n" +
             mp3 + ": 0:02.04, MP3 64 kb/s 44.1 kHz mono, ID3v2 tag\n" +
             "  differs: no video, the first clip has video; MP3, the first clip has MPEG-1 "
             "Layer II audio\n"},
        {"not a clip",
         {"--check", mpeg1, "notes.txt"},
         3,
         mpeg1 + mpeg1Line +
             "notes.txt: duration unknown, not an MPEG stream\n"
             "  differs: not an MPEG stream, the first clip is one\n"},
        {"cannot be read wins over differing",
         {"--check", mpeg1, "gone.mpg", mpeg2},
         1,
         mpeg1 + mpeg1Line + "gone.mpg: File not found\n" + mpeg2 +
             ": 0:02.01, MPEG-2 video 160×120 25 fps, MPEG-1 Layer II audio 44.1 kHz mono\n"
             "  differs: MPEG-2 video, the first clip has MPEG-1 video\n"},
        {"named pipe", {"--check", "fifo.mpg"}, 1, "fifo.mpg: File access denied\n"},
        {"no clip", {"--check"}, 2, ""},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        // This file and the pipe are the two entries counted at the end; a third would mean that
        // the program wrote something.
        dir.write("notes.txt", "text");
        ASSERT_EQ(::mkfifo(dir.file("fifo.mpg").c_str(), 0600), 0);
        const Result r = runJoin(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        // A file that cannot be read is reported on stdout among the descriptions, so stderr stays
        // empty except for the usage text.
        EXPECT_EQ(r.err, c.status == 2 ? std::string(kUsage) + "\n" : "") << c.name;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
            << c.name << ": nothing written";
    }
}

// For "p\nq\nr\n" the search from size - 2 skips the closing newline and finds the one after q;
// the next finds the one after p, and "q" lies between. A single line gives an empty result.
std::string lineBeforeLast(const std::string& text) {
    const auto last = text.rfind('\n', text.size() - 2);
    if (last == std::string::npos) return {};
    const auto before = text.rfind('\n', last - 1);
    return text.substr(before == std::string::npos ? 0 : before + 1,
                       last - (before == std::string::npos ? 0 : before + 1));
}

// The name is expected just as it was given on the command line, whether the clip or the output
// failed.
TEST(TessaroyJoin, NamesTheFailingFileOnTheLineBeforeTheMessage) {
    test::TempDir dir;
    dir.write("a.mpg", "abc");
    dir.write("b.mpg", "de");
    ASSERT_EQ(::mkfifo(dir.file("2.mpg").c_str(), 0600), 0);
    const struct {
        std::vector<std::string> args;
        const char* named;
        const char* message;
    } cases[] = {
        {{"out.mpg", "a.mpg", "gone.mpg"}, "tessaroy-join: gone.mpg", "File not found."},
        {{"out.mpg", "a.mpg", "2.mpg", "b.mpg"}, "tessaroy-join: 2.mpg", "File access denied."},
        {{"gone/out.mpg", "a.mpg", "b.mpg"}, "tessaroy-join: gone/out.mpg", "Invalid filename."},
        {{"/dev/full", "a.mpg", "b.mpg"}, "tessaroy-join: /dev/full", "Disk full."},
    };
    for (const auto& c : cases) {
        const Result r = runJoin(dir, c.args);
        EXPECT_EQ(r.status, 1) << c.named;
        EXPECT_EQ(lastLine(r.err), c.message) << r.err;
        EXPECT_EQ(lineBeforeLast(r.err), c.named) << r.err;
    }
}

// Starts the program with the output on a named pipe that the test reads, so that the test
// decides how far the join gets before the signal.
class PipedJoin {
  public:
    PipedJoin(const test::TempDir& dir, const std::vector<std::string>& clips)
        : pipe_(dir.file("out.pipe")) {
        // `reader_` and `pid_` then stay -1, and readAtLeast() returns false after its timeout,
        // because poll ignores a negative descriptor.
        if (::mkfifo(pipe_.c_str(), 0600) != 0) return;
        std::vector<std::string> args{pipe_};
        args.insert(args.end(), clips.begin(), clips.end());
        std::vector<char*> argv{const_cast<char*>(TESSAROY_JOIN_EXE)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Reading end first: the program's open then finds a reader.
        reader_ = ::open(pipe_.c_str(), O_RDONLY | O_NONBLOCK);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    // wait() sets pid_ to -1 once it has collected the program, so a process already gone is not
    // signalled; one still running is killed and collected here.
    ~PipedJoin() {
        if (reader_ >= 0) ::close(reader_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would close the same descriptor and kill the same process a second time.
    PipedJoin(const PipedJoin&) = delete;
    PipedJoin& operator=(const PipedJoin&) = delete;

    // Reads until at least `bytes` arrived (or the pipe ends); false after 10 s.
    bool readAtLeast(std::size_t bytes) {
        while (got.size() < bytes) {
            // The ten seconds apply to each wait for data, not to the whole call.
            pollfd p{reader_, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return false;
            char buf[65536];
            const ssize_t n = ::read(reader_, buf, sizeof buf);
            // The descriptor is non-blocking, so a read may find nothing yet; that is not the end
            // of the pipe.
            if (n < 0 && errno == EAGAIN) continue;
            // Zero means that the writing end is closed. The result is true even if fewer than
            // `bytes` arrived, so check got.size() where that matters.
            if (n <= 0) return true;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    void signal(int sig) { ::kill(pid_, sig); }
    // The exit status, reading the pipe to its end meanwhile when `drain`; -1000 when the
    // program has not ended after 30 s.
    int wait(bool drain) {
        // npos is a length that cannot be reached, so this reads until the pipe ends or ten
        // seconds pass without data.
        if (drain) readAtLeast(std::string::npos);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            int wstatus = 0;
            if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
                pid_ = -1;
                // Death by a signal gives the negated number: SIGTERM yields -15 if it killed the
                // program, and 143 if the program caught it and exited with 128 + 15.
                return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // pid_ is kept, so the destructor still kills the program.
        return -1000;
    }

    std::string got;

  private:
    std::string pipe_;
    int reader_ = -1;
    pid_t pid_ = -1;
};

TEST(TessaroyJoin, SignalEndsTheJoinKeepingWholeBlocksAndExitsWith128PlusItsNumber) {
    test::TempDir dir;
    // Eight mebibytes are far more than the first reads and the pipe take up, so the program is
    // still copying when the signal comes.
    std::string big(8 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 % 251);
    dir.write("big.mpg", big);
    dir.write("b.mpg", "tail");
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        PipedJoin join(dir, {dir.file("big.mpg"), dir.file("b.mpg")});
        ASSERT_TRUE(join.readAtLeast(100000));
        join.signal(sig);
        // Reading on meanwhile lets a waiting write finish, so that its block arrives whole.
        EXPECT_EQ(join.wait(true), 128 + sig) << sig;
        EXPECT_LT(join.got.size(), big.size()) << sig;
        EXPECT_EQ(join.got.size() % 4097, 0u) << "what a closed window leaves: whole blocks";
        EXPECT_TRUE(sameBytes(join.got, big.substr(0, join.got.size()))) << sig;
        // The next pass makes a pipe of the same name, and mkfifo fails if one is there.
        fs::remove(dir.file("out.pipe"));
    }
}

// A write that nobody takes (the pipe's reader is stalled) cannot hold the program: it
// ends a moment after the signal all the same.
TEST(TessaroyJoin, SignalEndsTheProgramEvenWhileAWriteWaits) {
    test::TempDir dir;
    dir.write("big.mpg", std::string(4 << 20, 'w'));
    dir.write("b.mpg", "tail");
    PipedJoin join(dir, {dir.file("big.mpg"), dir.file("b.mpg")});
    ASSERT_TRUE(join.readAtLeast(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the pipe fills up
    join.signal(SIGTERM);
    // Without draining, the waiting write cannot complete; the program has to exit with 143 all
    // the same, before wait() gives up.
    EXPECT_EQ(join.wait(false), 128 + SIGTERM);
}

TEST(TessaroyJoin, JoinsLargeClipsAcrossManyBlocks) {
    test::TempDir dir;
    // 1000003 bytes are 244 blocks of 4097 and a last one of 335, so a partial block comes before
    // the change to the next clip.
    std::string first(1'000'003, '\0');
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>(i * 7 % 253);
    dir.write("one.mpg", first);
    dir.write("two.mpg", "tail");
    const Result r = runJoin(dir, {"out.mpg", "one.mpg", "two.mpg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(sameBytes(test::readFile(dir.file("out.mpg")), first + "tail"));
}

// Runs the program with stderr on a terminal and returns what the terminal showed.
std::string runOnTerminal(const test::TempDir& dir, const std::vector<std::string>& args,
                          int& status) {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "(no terminal)";
    std::vector<char*> argv{const_cast<char*>(TESSAROY_JOIN_EXE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.folder().c_str()) != 0) ::_exit(127);
        ::dup2(slave, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(slave);
    // The terminal must be read while the program runs, or its writes would block.
    std::string shown;
    char buf[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        const ssize_t n = ::read(master, buf, sizeof buf);
        // When the program exits, the last descriptor on the terminal's other end closes and
        // reading fails or returns 0. The parent closed its own copy above so that this can
        // happen.
        if (n <= 0) break;
        shown.append(buf, static_cast<std::size_t>(n));
    }
    ::close(master);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return shown;
}

TEST(TessaroyJoin, DrawsProgressOnATerminalAndClearsIt) {
    test::TempDir dir;
    dir.write("one.mpg", std::string(500'000, 'o'));
    dir.write("two.mpg", std::string(500'000, 't'));
    int status = -1;
    const std::string shown = runOnTerminal(dir, {"out.mpg", "one.mpg", "two.mpg"}, status);
    EXPECT_EQ(status, 0);
    // The two clips make 1000000 bytes, which is 976.6 KiB, rounded to 977.
    const auto complete = shown.find("100%  977 KiB of 977 KiB");
    EXPECT_NE(complete, std::string::npos) << shown;
    // Wiped at the end, as wide as the widest line drawn.
    const std::size_t wiped = shown.rfind('\r', shown.size() - 2);
    // The characters between the carriage returns around the complete line: in "\r100%\r" they
    // stand at 0 and 5, so the width is 4. The search for `wiped` starts before the final carriage
    // return, to find the one that opens the blanks.
    const std::size_t width = shown.find('\r', complete) - shown.rfind('\r', complete) - 1;
    EXPECT_EQ(shown.substr(wiped), "\r" + std::string(width, ' ') + "\r");

    // With -q nothing is drawn even though stderr is a terminal.
    const std::string quiet = runOnTerminal(dir, {"-q", "out.mpg", "one.mpg", "two.mpg"}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(quiet, "");

    const std::string failed = runOnTerminal(dir, {"out.mpg", "one.mpg", "gone.mpg"}, status);
    EXPECT_EQ(status, 1);
    // The leading carriage return ends the wiping of the progress line, so the name starts at the
    // left edge. The terminal turns each newline into a carriage return and a newline.
    const std::string tail = "\rtessaroy-join: gone.mpg\r\nFile not found.\r\n";
    // Keeps the subtraction below from wrapping.
    ASSERT_GE(failed.size(), tail.size());
    EXPECT_EQ(failed.substr(failed.size() - tail.size()), tail) << failed;
}

}  // namespace
}  // namespace tessaroy
