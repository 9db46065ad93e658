/*
 * Runs the built tessaroy-join as a separate process and checks what it leaves behind: its exit
 * status, its two output streams and the files in a temporary folder. runJoin starts it on files
 * or pipes and waits for its end, PipedJoin keeps it busy on a named pipe so that a signal can
 * arrive halfway, and runOnTerminal gives it a pseudo-terminal as stderr so that it draws
 * progress. Each of the three forks and calls execv, and a status of 127 means that the child
 * could not start the program. Some tables get a new folder for each row, others share one, and
 * there the files left by one run affect the next.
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

#include "mediafiles.h"
#include "samebytes.h"
#include "tempdir.h"

namespace tessaroy::joiner {
namespace {

namespace fs = std::filesystem;

// What one run left behind. The status stays -1 when a pipe or the fork failed or a signal ended
// the program, so it cannot be taken for an exit status, which is 0 to 255.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Where the program's standard output goes: a file in the folder that the test reads back
// (nothing given), a path such as /dev/full, a descriptor the test opened, or a pipe that
// the test reads to its end or, with `readUpTo`, closes after that many bytes.
struct Streams {
    // Written in one go before anything is read back, so it has to stay small enough for the pipe
    // to hold.
    std::string stdinText = {};
    // If several destinations are set, the pipe wins over the descriptor and the descriptor over
    // the path.
    const char* stdoutPath = nullptr;
    int stdoutFd = -1;
    bool stdoutPipe = false;
    // The default npos means no limit: reading then stops only when the pipe ends or fails.
    std::size_t readUpTo = std::string::npos;
};

// Returns at most `limit` bytes. Each read asks for no more than is still missing, so with a limit
// of 100 the first read asks for 100 bytes, not for a whole buffer.
std::string readPipe(int fd, std::size_t limit) {
    std::string got;
    char buf[65536];
    while (got.size() < limit) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - got.size()));
        // A signal that interrupts the read is no end of the data, so the read is tried again.
        if (n < 0 && errno == EINTR) continue;
        // Zero means that every writing end is closed. The caller must therefore have closed its
        // own copy, or this loop would wait for ever.
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// Runs the built program in `dir` with stdin fed from a pipe and stderr caught in a file
// (not a terminal).
Result runJoin(const test::TempDir& dir, const std::vector<std::string>& args,
               const Streams& streams = {}) {
    const std::string outFile = streams.stdoutPath ? streams.stdoutPath : dir.file(".stdout");
    const std::string errFile = dir.file(".stderr");
    // The array holds pointers into `args`, not copies, so `args` has to live until the exec. The
    // cast is there only because execv takes pointers to non-const char.
    std::vector<char*> argv{const_cast<char*>(TESSAROY_JOIN_EXE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    // A program that ends before it reads its input must not end the test with it.
    std::signal(SIGPIPE, SIG_IGN);
    // Both pipes are made whatever `streams` asks for, which keeps the closing below the same for
    // every kind of run.
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A descriptor from the test is used as it is, not opened again, so its flags such as
        // O_APPEND still hold in the program.
        const int file = streams.stdoutPipe ? out[1]
                         : streams.stdoutFd >= 0
                             ? streams.stdoutFd
                             : ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The program starts inside `dir`, so the tests can pass short names such as a.mpg. _exit
        // leaves without running the exit handlers or flushing the buffers that the child copied
        // from the test process.
        if (file < 0 || err < 0 || ::chdir(dir.folder().c_str()) != 0) ::_exit(127);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(file, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        // A writing end of stdin kept open here would keep the program from ever seeing the end of
        // its input, and a reading end of stdout would hide from it that its reader has gone.
        for (const int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        // An ignored signal stays ignored across exec, so without this the program would start
        // with SIGPIPE ignored, and the test with a vanished reader would not show how it deals
        // with that signal itself.
        std::signal(SIGPIPE, SIG_DFL);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // With no text this writes zero bytes, and the close that follows gives the program an empty
    // input instead of one that never ends.
    if (::write(in[1], streams.stdinText.data(), streams.stdinText.size()) < 0) return {};
    ::close(in[1]);
    Result r;
    // This comes before waitpid because a program that fills the pipe cannot end until somebody
    // reads. With a limit, the close that follows takes the reader away while the program may
    // still be writing.
    if (streams.stdoutPipe) r.out = readPipe(out[0], streams.readUpTo);
    ::close(out[0]);
    int wstatus = 0;
    // Only a normal exit sets the status; a death by signal leaves it at -1.
    if (pid > 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
        r.status = WEXITSTATUS(wstatus);
    }
    // Only the default destination is read back here. A path or a descriptor belongs to the test,
    // which looks at it itself if it wants to.
    if (!streams.stdoutPipe && !streams.stdoutPath && streams.stdoutFd < 0) {
        r.out = test::readFile(outFile);
        fs::remove(outFile);
    }
    r.err = test::readFile(errFile);
    // Both capture files are gone when this returns, so a test may count the entries of the folder
    // and find only what it made or the program wrote.
    fs::remove(errFile);
    return r;
}

using test::sameBytes;

// Gives the last line without its line end: "a\nb\n" gives "b". Text that does not end with a line
// break comes back with a marker in front, so a comparison with the expected message fails and
// shows why.
std::string lastLine(const std::string& text) {
    if (text.empty() || text.back() != '\n') return "(no line ending) " + text;
    const std::string body = text.substr(0, text.size() - 1);
    const auto newline = body.rfind('\n');
    return newline == std::string::npos ? body : body.substr(newline + 1);
}

// Expected both as the last line of stderr after a wrong command line and as the first line of
// --help.
constexpr const char* kUsage = "usage: tessaroy-join [OPTION]... [-o] OUTPUT CLIP CLIP...";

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
    // Every row gets its own folder, since an out.mpg left by one row would be refused as an
    // existing output in the next.
    for (const auto& c : cases) {
        test::TempDir dir;
        dir.write("a.mpg", "abc");
        dir.write("b.mpg", "de");
        // A name that begins with a dash is taken as a clip only after "--"; the row for it
        // expects the one byte "-" in front of "abc".
        dir.write("-dash.mpg", "-");
        dir.write("notes.txt", "text");
        dir.write("scan/x.mpg", "xyz");
        // A folder scan must pass over this file, so "scan" followed by b.mpg gives "xyzde"
        // without "skipped". Named directly, a text file is joined all the same, as notes.txt
        // shows.
        dir.write("scan/readme.txt", "skipped");
        fs::create_directory(dir.path() / "empty");
        // Three clips at three depths: a single folder argument gives "xxx", which shows that the
        // scan goes down into subfolders and that clips are counted after it, not by the number of
        // arguments.
        dir.write("three/1.mpg", "x");
        dir.write("three/d/2.mpg", "x");
        dir.write("three/d/e/3.mpg", "x");
        // Nobody writes to this pipe, so a plain blocking open for reading would hang the run. The
        // row that names it expects a refusal instead.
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
        // Checked for every row, which matters most for the one that names a.mpg as both output
        // and clip.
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
    // What follows the name of clip.mpg in each report. Most rows start with that clip, since the
    // first clip is the one the others are compared with.
    const std::string mpeg1Line =
        ": 0:03.01, MPEG-1 video 160×120 25 fps, MPEG-1 Layer II audio 44.1 kHz mono\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err = {};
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
         mpeg1 + mpeg1Line + mpeg2 +
             ": 0:02.01, MPEG-2 video 160×120 25 fps, MPEG-1 Layer II audio 44.1 kHz mono\n"
             "  differs: MPEG-2 video, the first clip has MPEG-1 video\n",
         "tessaroy-join: gone.mpg: File not found\n"},
        {"named pipe",
         {"--check", "fifo.mpg"},
         1,
         "",
         "tessaroy-join: fifo.mpg: File access denied\n"},
        {"no clip", {"--check"}, 2, "", std::string(kUsage) + "\n"},
    };
    // These folders hold just notes.txt and the pipe; the media clips are passed by the paths that
    // MediaFiles gives.
    for (const auto& c : cases) {
        test::TempDir dir;
        dir.write("notes.txt", "text");
        ASSERT_EQ(::mkfifo(dir.file("fifo.mpg").c_str(), 0600), 0);
        const Result r = runJoin(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        // The two entries are notes.txt and fifo.mpg. runJoin has removed its capture files by
        // now, so a third entry would be something that --check wrote.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
            << c.name << ": nothing written";
    }
}

// Expects text that ends with a line break, and searches from the second to last character to step
// over it. In "x\ny\n" the break found is at 1 and there is none before it, so the result is "x".
// A single line gives an empty string.
std::string lineBeforeLast(const std::string& text) {
    const auto last = text.rfind('\n', text.size() - 2);
    if (last == std::string::npos) return {};
    const auto before = text.rfind('\n', last - 1);
    return text.substr(before == std::string::npos ? 0 : before + 1,
                       last - (before == std::string::npos ? 0 : before + 1));
}

// The rows share one folder and run in order. The first one fails at its second clip and leaves an
// out.mpg, so the second row needs -f to get as far as the named pipe.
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
        {{"-f", "out.mpg", "a.mpg", "2.mpg", "b.mpg"},
         "tessaroy-join: 2.mpg",
         "File access denied."},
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

// Run as root on a user's names (sudo tessaroy-join out.mpg ~user/clips), the join follows no
// link of that user's, at any level of a clip's or the output's path: one could lead root to a
// file that only root may read, or have root empty one. Root's own links are followed.
TEST(TessaroyJoin, AsRootFollowsNoLinkOfAnotherUser) {
    // Changing the owner of a link to another user takes root's rights, so any other user skips
    // this test instead of failing it.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give links away";
    // A bare number is enough, because ownership is stored as a number and needs no account behind
    // it.
    constexpr uid_t kUser = 4242;
    test::TempDir dir;
    const std::string secret = dir.write("secret", "root's secret");
    const std::string victim = dir.write("victim", "root's file");
    for (const std::string& file : {secret, victim}) ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    dir.write("r.mpg", "xyz");
    dir.write("rootclips/r.mpg", "RST");
    dir.write("clips/a.mpg", "abc");
    // lchown changes the owner of the link itself, where chown would change the file it points to.
    // A failed ASSERT in here leaves only the lambda, not the test.
    const auto userLink = [&](const std::string& target, const std::string& name) {
        ASSERT_EQ(::symlink(target.c_str(), dir.file(name).c_str()), 0);
        ASSERT_EQ(::lchown(dir.file(name).c_str(), kUser, kUser), 0);
    };
    // A relative target counts from the folder that holds the link, so "../secret" inside clips
    // leads to the file beside that folder.
    userLink("../secret", "clips/b.mpg");
    userLink("../victim", "clips/out.mpg");
    // Here the link stands in for a folder in the middle of a path: via/r.mpg is refused although
    // r.mpg itself is an ordinary file of root's.
    userLink("rootclips", "via");
    ASSERT_EQ(::chown(dir.file("clips").c_str(), kUser, kUser), 0);
    // The counterpart that has to work: root owns this link, so its clip is joined and the output
    // is "xyzRST".
    ASSERT_EQ(::symlink("rootclips/r.mpg", dir.file("rootlink.mpg").c_str()), 0);
    const struct {
        std::vector<std::string> args;
        // The file to read afterwards, which need not be the named output. For clips/out.mpg it is
        // the victim, whose old content shows that nothing was written through the link.
        const char* output;
        int status;
        const char* named;  // the failing file; nullptr: none
        const char* joined;
    } cases[] = {
        {{"out1.mpg", "clips/a.mpg", "clips/b.mpg"}, "out1.mpg", 1, "clips/b.mpg", "abc"},
        {{"out2.mpg", "clips"}, "out2.mpg", 1, "clips/b.mpg", "abc"},
        {{"out3.mpg", "r.mpg", "via/r.mpg"}, "out3.mpg", 1, "via/r.mpg", "xyz"},
        {{"-f", "clips/out.mpg", "r.mpg", "clips/a.mpg"},
         "victim",
         1,
         "clips/out.mpg",
         "root's file"},
        {{"clips/out.mpg", "r.mpg", "clips/a.mpg"}, "victim", 1, "clips/out.mpg", "root's file"},
        {{"out4.mpg", "r.mpg", "rootlink.mpg"}, "out4.mpg", 0, nullptr, "xyzRST"},
    };
    // All rows use one folder, which is why the outputs are numbered out1 to out4: none of them
    // exists yet when its row runs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Result r = runJoin(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.named) {
            EXPECT_EQ(lastLine(r.err), "File access denied.") << r.err;
            EXPECT_EQ(lineBeforeLast(r.err), "tessaroy-join: " + std::string(c.named)) << r.err;
        }
        EXPECT_EQ(test::readFile(dir.file(c.output)), c.joined);
    }
    EXPECT_EQ(test::readFile(secret), "root's secret");
}

// Starts the program with the output on a named pipe that the test reads, so that the test
// decides how far the join gets before the signal.
class PipedJoin {
  public:
    PipedJoin(const test::TempDir& dir, const std::vector<std::string>& clips)
        : pipe_(dir.file("out.pipe")) {
        // On failure reader_ and pid_ keep their -1, so the destructor has nothing to close or
        // end. poll ignores a negative descriptor, so readAtLeast then gives up with false after
        // its timeout.
        if (::mkfifo(pipe_.c_str(), 0600) != 0) return;
        // The pipe takes the place of OUTPUT. Unlike runJoin this does not change the folder, so
        // the clips have to be given by full path.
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
    // Ends and reaps a program that wait() did not see ending, so a failed assertion leaves no
    // process behind. The test for a positive pid is needed because kill with -1 would signal
    // every process the user may signal.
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
        // Counts everything in `got`, including what earlier calls read, so `bytes` is a total and
        // not an addition.
        while (got.size() < bytes) {
            pollfd p{reader_, POLLIN, 0};
            // The 10 s apply to each wait for data, so a transfer that keeps moving may take
            // longer in all.
            if (::poll(&p, 1, 10000) <= 0) return false;
            char buf[65536];
            const ssize_t n = ::read(reader_, buf, sizeof buf);
            // The descriptor is nonblocking, so a read that finds nothing says EAGAIN; that only
            // means another turn of poll.
            if (n < 0 && errno == EAGAIN) continue;
            // The end of the pipe counts as success even when fewer bytes came, which lets wait()
            // ask for an amount that is never reached.
            if (n <= 0) return true;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    // Belongs before the wait() that reports the end: from then on pid_ is -1 and no longer names
    // the program.
    void signal(int sig) { ::kill(pid_, sig); }
    // The exit status, reading the pipe to its end meanwhile when `drain`; -1000 when the
    // program has not ended after 30 s.
    int wait(bool drain) {
        // No string reaches npos bytes, so this reads until the program closes the pipe or is
        // silent for 10 s. It lets a write in progress finish, which whole blocks depend on.
        if (drain) readAtLeast(std::string::npos);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            int wstatus = 0;
            // WNOHANG makes this a look instead of a wait, so the 30 s deadline can be kept; the
            // loop looks again every 10 ms.
            if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
                // The process is reaped and its number may be given to another one, so the
                // destructor must not signal it any more.
                pid_ = -1;
                // A program killed by the signal gives a negative number: SIGTERM is 15, so that
                // death reads -15, while a program that handled it and exited reads 128 + 15 =
                // 143.
                return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1000;
    }

    std::string got;

  private:
    std::string pipe_;
    // Opened nonblocking, so the open returns at once although no writer exists yet, and no read
    // can hold the test.
    int reader_ = -1;
    pid_t pid_ = -1;
};

TEST(TessaroyJoin, SignalEndsTheJoinKeepingWholeBlocksAndExitsWith128PlusItsNumber) {
    test::TempDir dir;
    std::string big(8 << 20, '\0');
    // The pattern repeats every 251 bytes, and 4097 is 16 times 251 plus 81, so a lost or doubled
    // block would move the pattern by 81 places and show in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 % 251);
    dir.write("big.mpg", big);
    dir.write("b.mpg", "tail");
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        PipedJoin join(dir, {dir.file("big.mpg"), dir.file("b.mpg")});
        // Far less than the 8 MiB of the clip, so the join has started and still has most of its
        // work ahead when the signal comes.
        ASSERT_TRUE(join.readAtLeast(100000));
        join.signal(sig);
        // The statuses are 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP.
        EXPECT_EQ(join.wait(true), 128 + sig) << sig;
        EXPECT_LT(join.got.size(), big.size()) << sig;
        EXPECT_EQ(join.got.size() % 4097, 0u) << "what a closed window leaves: whole blocks";
        EXPECT_TRUE(sameBytes(join.got, big.substr(0, join.got.size()))) << sig;
        // The constructor makes a pipe of the same name, and mkfifo fails on a name that exists,
        // so the next signal needs this one gone.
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
    // One byte is enough to know that the program has opened the pipe and is writing.
    ASSERT_TRUE(join.readAtLeast(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the pipe fills up
    join.signal(SIGTERM);
    // Without draining, the pending write cannot complete, so the program has to end without
    // waiting for it.
    EXPECT_EQ(join.wait(false), 128 + SIGTERM);
}

TEST(TessaroyJoin, JoinsLargeClipsAcrossManyBlocks) {
    test::TempDir dir;
    // The length is no multiple of 4097: 244 blocks make 999,668 bytes and leave 335. The second
    // clip therefore has to follow a partly filled block without a gap.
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
                          int& status, unsigned short columns = 80) {
    int master = -1;
    int slave = -1;
    winsize size{};
    // The program can ask the terminal for this size, which is how a test chooses the width that
    // the progress line has to fit.
    size.ws_row = 24;
    size.ws_col = columns;
    // `status` is left untouched here, so callers set it to -1 beforehand.
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) return "(no terminal)";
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
        // Ten seconds of silence end the reading, but the waitpid below still waits for the
        // program itself.
        if (::poll(&p, 1, 10000) <= 0) break;
        const ssize_t n = ::read(master, buf, sizeof buf);
        // Once the program has ended, no slave side is open, and on Linux the read then fails
        // instead of returning 0. Either way the output is complete.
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
    // The two clips make 1,000,000 bytes, which is 976.6 KiB and shows as 977 KiB.
    const std::string shown = runOnTerminal(dir, {"out.mpg", "one.mpg", "two.mpg"}, status);
    EXPECT_EQ(status, 0);
    const auto complete = shown.find("100%  977 KiB of 977 KiB");
    EXPECT_NE(complete, std::string::npos) << shown;
    // Wiped at the end, as wide as the widest line drawn.
    const std::size_t wiped = shown.rfind('\r', shown.size() - 2);
    // The width is what lies between the carriage returns on both sides of the complete line. For
    // "\rLINE\r    \r" they are at 0 and 5, so the width is 5 - 0 - 1 = 4, and the text from
    // `wiped` on is a return, four blanks and a return.
    const std::size_t width = shown.find('\r', complete) - shown.rfind('\r', complete) - 1;
    EXPECT_EQ(shown.substr(wiped), "\r" + std::string(width, ' ') + "\r");

    // out.mpg is there from the first run, so this one needs the f as well as the q.
    const std::string quiet = runOnTerminal(dir, {"-qf", "out.mpg", "one.mpg", "two.mpg"}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(quiet, "");

    const std::string failed = runOnTerminal(dir, {"-f", "out.mpg", "one.mpg", "gone.mpg"}, status);
    EXPECT_EQ(status, 1);
    // The terminal turns each "\n" into "\r\n". The return in front is the end of the wipe, so the
    // message starts at the left edge and not behind a leftover of the progress line.
    const std::string tail = "\rtessaroy-join: gone.mpg\r\nFile not found.\r\n";
    // Keeps the subtraction below from wrapping around when the output is shorter than the
    // expected tail.
    ASSERT_GE(failed.size(), tail.size());
    EXPECT_EQ(failed.substr(failed.size() - tail.size()), tail) << failed;
}

// An OUTPUT that is a file already is refused without -f, so that `tessaroy-join *.mpg`
// cannot empty the first clip; the output is named by -o as well as by its place.
TEST(TessaroyJoin, RefusesAnExistingOutputUnlessForcedAndTakesOptionsAsGnuToolsDo) {
    const char* const kExists = "The output file exists already.";
    // In the row that ends the options, "-f" after "--" is the name of a clip that does not exist.
    // The join thus fails with status 1, and out.mpg keeps the single "-" that came from
    // -dash.mpg.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* lastErrLine;  // nullptr: stderr stays empty
        const char* file;         // the file to look at afterwards
        const char* content;
    } cases[] = {
        {"a glob's first clip", {"a.mpg", "b.mpg", "c.mpg"}, 1, kExists, "a.mpg", "abc"},
        {"existing output", {"old.mpg", "a.mpg", "b.mpg"}, 1, kExists, "old.mpg", "old output"},
        {"-f replaces it", {"-f", "old.mpg", "a.mpg", "b.mpg"}, 0, nullptr, "old.mpg", "abcde"},
        {"--force", {"old.mpg", "a.mpg", "b.mpg", "--force"}, 0, nullptr, "old.mpg", "abcde"},
        {"bundled -qf", {"-qf", "old.mpg", "a.mpg", "b.mpg"}, 0, nullptr, "old.mpg", "abcde"},
        {"bundled -fo", {"-fo", "old.mpg", "a.mpg", "b.mpg"}, 0, nullptr, "old.mpg", "abcde"},
        {"-o", {"-o", "out.mpg", "a.mpg", "b.mpg"}, 0, nullptr, "out.mpg", "abcde"},
        {"-oOUTPUT", {"-oout.mpg", "c.mpg", "b.mpg"}, 0, nullptr, "out.mpg", "fgde"},
        {"--output=", {"--output=out.mpg", "a.mpg", "c.mpg"}, 0, nullptr, "out.mpg", "abcfg"},
        {"--output after the clips",
         {"a.mpg", "b.mpg", "--output", "out.mpg"},
         0,
         nullptr,
         "out.mpg",
         "abcde"},
        {"long option shortened",
         {"--out=out.mpg", "a.mpg", "b.mpg"},
         0,
         nullptr,
         "out.mpg",
         "abcde"},
        {"-o refuses an existing output",
         {"-o", "old.mpg", "a.mpg", "b.mpg"},
         1,
         kExists,
         "old.mpg",
         "old output"},
        {"link to nowhere", {"dangling.mpg", "a.mpg", "b.mpg"}, 1, kExists, "a.mpg", "abc"},
        {"-- ends the options",
         {"-o", "out.mpg", "--", "-dash.mpg", "-f"},
         1,
         "File not found.",
         "out.mpg",
         "-"},
        {"-o without a value", {"a.mpg", "b.mpg", "-o"}, 2, kUsage, "a.mpg", "abc"},
        {"value given to a flag",
         {"--force=yes", "out.mpg", "a.mpg", "b.mpg"},
         2,
         kUsage,
         "a.mpg",
         "abc"},
        {"unknown option in a bundle",
         {"-qx", "out.mpg", "a.mpg", "b.mpg"},
         2,
         kUsage,
         "a.mpg",
         "abc"},
        {"--json without --check",
         {"--json", "out.mpg", "a.mpg", "b.mpg"},
         2,
         kUsage,
         "a.mpg",
         "abc"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        dir.write("a.mpg", "abc");
        dir.write("b.mpg", "de");
        dir.write("c.mpg", "fg");
        dir.write("-dash.mpg", "-");
        dir.write("old.mpg", "old output");
        // A check that follows links would find no file here and let the output through, and
        // opening it for writing would then create nowhere.mpg. The row expects the link itself to
        // count as existing.
        fs::create_symlink("nowhere.mpg", dir.path() / "dangling.mpg");
        const Result r = runJoin(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        if (c.lastErrLine) {
            EXPECT_EQ(lastLine(r.err), c.lastErrLine) << c.name << ": " << r.err;
        } else {
            EXPECT_EQ(r.err, "") << c.name;
        }
        EXPECT_EQ(test::readFile(dir.file(c.file)), c.content) << c.name;
        EXPECT_EQ(test::readFile(dir.file("a.mpg")), "abc") << c.name;
        // Shows that nothing was created through the dangling link.
        EXPECT_FALSE(fs::exists(dir.path() / "nowhere.mpg")) << c.name;
    }
}

TEST(TessaroyJoin, NamesTheExistingOutputItRefuses) {
    test::TempDir dir;
    dir.write("a.mpg", "abc");
    dir.write("b.mpg", "de");
    dir.write("c.mpg", "fg");
    const Result r = runJoin(dir, {"a.mpg", "b.mpg", "c.mpg"});
    EXPECT_EQ(r.status, 1);
    // The whole of stderr is compared here, so the hint about -f has to follow the name on the
    // first line.
    EXPECT_EQ(r.err, "tessaroy-join: a.mpg (-f replaces it)\nThe output file exists already.\n");
}

TEST(TessaroyJoin, HelpListsEveryOptionAndTheExitStatuses) {
    test::TempDir dir;
    const Result r = runJoin(dir, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The first line of the help has to be the very line that a wrong command line ends with.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), kUsage);
    // The digits are searched with the line break and indent in front of them, so a number
    // elsewhere in the text does not count as the entry for an exit status.
    for (const char* option :
         {"-o, --output=OUTPUT", "-f, --force", "-q, --quiet", "-T, --files-from=FILE",
          "-0, --null", "--check", "--json", "-h, --help", "--version", "--  ",
          "a CR before the line's end is part of the name", "\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ",
          "128+N"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
}

// "-" as OUTPUT sends the join down standard output: the exact bytes to a pipe, and to a
// file opened for appending; a reader that goes away ends the program with a message.
TEST(TessaroyJoin, WritesTheJoinToStandardOutput) {
    test::TempDir dir;
    std::string big(3'000'017, '\0');
    // The pattern repeats every 247 bytes, so bytes lost, doubled or moved on the way through the
    // pipe show in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 11 % 247);
    dir.write("big.mpg", big);
    dir.write("b.mpg", "tail");

    const Result piped = runJoin(dir, {"-", "big.mpg", "b.mpg"}, {.stdoutPipe = true});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_TRUE(sameBytes(piped.out, big + "tail"));

    // In the bundle "-qo" the o takes the next argument as its value, so "-" is the output and
    // both remaining names are clips, here the same one twice.
    const Result viaO = runJoin(dir, {"-qo", "-", "b.mpg", "b.mpg"}, {.stdoutPipe = true});
    EXPECT_EQ(viaO.status, 0);
    EXPECT_EQ(viaO.out, "tailtail");

    const std::string appended = dir.write("log.mpg", "head");
    // The file already holds "head". It survives only if the program writes to the descriptor it
    // was given and does not empty the file first.
    const int fd = ::open(appended.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const Result toFile = runJoin(dir, {"-", "b.mpg", "big.mpg"}, {.stdoutFd = fd});
    ::close(fd);
    EXPECT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_TRUE(sameBytes(test::readFile(appended), "headtail" + big));

    // The join has about 3 MB to write and the reader leaves after 100 bytes, so the program is
    // still writing when the pipe breaks. The 32 in the message is EPIPE on Linux, and status 1
    // shows that it exited by itself and was not killed by SIGPIPE.
    const Result cut =
        runJoin(dir, {"-", "big.mpg", "b.mpg"}, {.stdoutPipe = true, .readUpTo = 100});
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err, "tessaroy-join: standard output (its reader has gone)\nI/O error 32.\n");
}

// The list of a --files-from stands in for its names where the option was given; with -0
// its names end with NUL bytes, so that a name may hold a line break.
TEST(TessaroyJoin, TakesClipNamesFromAFile) {
    // Where the list comes first, as in "-T crlf.txt out.mpg", the output is still the first plain
    // argument and not the first name of the list. In the row with --null after the list, the
    // separator is given only after the option that names the file, yet it has to apply to it.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string stdinText;
        int status;
        const char* output;  // nullptr: out.mpg is not made
        std::string err = {};
    } cases[] = {
        {"after the clips", {"out.mpg", "a.mpg", "--files-from", "list.txt"}, "", 0, "abcdefg"},
        {"before the clips", {"out.mpg", "--files-from=list.txt", "a.mpg"}, "", 0, "defgabc"},
        {"with -o", {"-T", "list.txt", "-o", "out.mpg"}, "", 0, "defg"},
        {"CR is part of the name", {"-T", "crlf.txt", "out.mpg"}, "", 0, "CRabc"},
        {"empty lines, no last line end", {"-T", "gaps.txt", "out.mpg"}, "", 0, "defg"},
        {"NUL-separated", {"-0", "--files-from", "nul.txt", "out.mpg"}, "", 0, "NLabc"},
        {"--null after the list", {"--files-from", "nul.txt", "--null", "out.mpg"}, "", 0, "NLabc"},
        {"standard input", {"out.mpg", "a.mpg", "-T", "-"}, "c.mpg\nb.mpg\n", 0, "abcfgde"},
        {"standard input, NUL",
         {"out.mpg", "-0T-"},
         std::string("new\nline.mpg\0a.mpg", 18),
         0,
         "NLabc"},
        {"missing list",
         {"out.mpg", "a.mpg", "-T", "gone.txt"},
         "",
         1,
         nullptr,
         "tessaroy-join: gone.txt\nFile not found.\n"},
        {"one clip in all",
         {"out.mpg", "-T", "one.txt"},
         "",
         2,
         nullptr,
         std::string("tessaroy-join: fewer than two clips to join\n") + kUsage + "\n"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        dir.write("a.mpg", "abc");
        dir.write("b.mpg", "de");
        dir.write("c.mpg", "fg");
        dir.write("cr.mpg\r", "CR");
        dir.write("new\nline.mpg", "NL");
        dir.write("list.txt", "b.mpg\nc.mpg\n");
        dir.write("crlf.txt", "cr.mpg\r\na.mpg\n");
        // Empty lines give no names, and the last name counts without a line end, so this list is
        // b.mpg and c.mpg: "defg".
        dir.write("gaps.txt", "\nb.mpg\n\n\nc.mpg");
        // The length is given because a string made from the literal alone would stop at the first
        // NUL. It is 12 for the first name, 1, then 5 for a.mpg and 1 for the last NUL, 19 in all;
        // the row that feeds stdin uses 18 and so leaves the last name unended.
        dir.write("nul.txt", std::string("new\nline.mpg\0a.mpg\0", 19));
        dir.write("one.txt", "a.mpg\n");
        const Result r = runJoin(dir, c.args, {.stdinText = c.stdinText});
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        if (c.output) {
            EXPECT_EQ(test::readFile(dir.file("out.mpg")), c.output) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(dir.path() / "out.mpg")) << c.name;
        }
    }
}

// A write to standard output that fails is a failure with a message, not a silent exit 0.
TEST(TessaroyJoin, FailsWhenStandardOutputIsFull) {
    test::TempDir dir;
    dir.write("a.mpg", "abc");
    dir.write("b.mpg", "de");
    // Each kind of text that goes to standard output is tried once, and the join itself with "-"
    // as OUTPUT.
    const std::vector<std::string> cases[] = {
        {"--check", "a.mpg"},    {"--check", "--json", "a.mpg", "b.mpg"}, {"--help"}, {"--version"},
        {"-", "a.mpg", "b.mpg"},
    };
    for (const auto& args : cases) {
        // Every write to /dev/full fails as if the disk had no room left.
        const Result r = runJoin(dir, args, {.stdoutPath = "/dev/full"});
        EXPECT_EQ(r.status, 1) << args.front();
        EXPECT_EQ(lastLine(r.err), "Disk full.") << args.front();
        EXPECT_EQ(lineBeforeLast(r.err), "tessaroy-join: standard output") << args.front();
    }
}

// Runs jq with `filter` on `json`, each result on a line of its own.
std::string jq(const test::TempDir& dir, const std::string& json, const std::string& filter) {
    const std::string file = dir.write(".json", json);
    // The filter stands in single quotes and the path in none, so the filter may hold no single
    // quote and the path no blanks. The errors of jq go into the result too, so the comparison
    // fails and shows them when the document does not parse.
    const std::string command = "jq -r '" + filter + "' " + file + " 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[4096];
        while (const std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
        ::pclose(pipe);
    }
    fs::remove(file);
    return out;
}

// --check --json prints one document that a JSON parser takes, whatever bytes the names
// hold; names that are not UTF-8 have those bytes as Latin-1 characters.
TEST(TessaroyJoin, CheckJsonIsOneDocumentThatParsersRead) {
    const test::MediaFiles& media = test::MediaFiles::get();
    ASSERT_TRUE(media.ok());
    test::TempDir dir;
    const std::string mpeg1 = media.path("clip.mpg");
    // The byte e9 followed by a blank is not valid UTF-8; the quotes, the line break and the
    // control character each need an escape in JSON.
    const std::string odd = std::string("caf\xe9 \"q\"\n\x01.mpg");
    fs::copy_file(media.path("tone.mp3"), dir.path() / odd);
    const Result r =
        runJoin(dir, {"--check", "--json", mpeg1, media.path("mpeg2.mpg"), "gone.mpg", odd});
    // One clip cannot be read and others differ, and the failure decides the status: 1, not 3. The
    // document still has an entry for every clip.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tessaroy-join: gone.mpg: File not found\n");
    // The commas make jq print one result per line in this order. The path of the last clip goes
    // through @json so that its line break shows as an escape and stays on one line.
    const std::string filter =
        "length, .[0].path, .[0].size, (.[0].duration > 3 and .[0].duration < 3.1), "
        ".[0].container, (.[0].streams[0] | .type, .format, .width, .height, .frame_rate), "
        "(.[0].streams[1] | .type, .sample_rate, .channels, .channel_mode), "
        ".[0].differences, .[1].differences[0], .[2].error, .[2].error_code, "
        "(.[3].path | @json), .[3].tags[0]";
    // The 4 is the number of clips, and the 2 after "File not found" is the error number ENOENT.
    // The byte e9 of the last name comes back as c3 a9, the UTF-8 form of the same character.
    const std::string expected = "4\n" + mpeg1 + "\n" + std::to_string(fs::file_size(mpeg1)) +
                                 "\ntrue\nprogram stream\nvideo\nMPEG-1 video\n160\n120\n25\n"
                                 "audio\n44100\n1\nmono\n[]\n"
                                 "MPEG-2 video, the first clip has MPEG-1 video\n"
                                 "File not found\n2\n"
                                 "\"caf\xc3\xa9 \\\"q\\\"\\n\\u0001.mpg\"\nID3v2 tag\n";
    EXPECT_EQ(jq(dir, r.out, filter), expected) << r.out;
}

// The progress line fits the terminal it is drawn on, a narrow one too.
TEST(TessaroyJoin, ProgressLineFitsANarrowTerminal) {
    test::TempDir dir;
    dir.write("one.mpg", std::string(500'000, 'o'));
    dir.write("two.mpg", std::string(500'000, 't'));
    int status = -1;
    const std::string shown =
        runOnTerminal(dir, {"out.mpg", "one.mpg", "two.mpg"}, status, /*columns=*/50);
    EXPECT_EQ(status, 0);
    EXPECT_NE(shown.find("100%  977 KiB of 977 KiB"), std::string::npos) << shown;
    // Measures each piece between two carriage returns, the last one up to the end of the text.
    // Every piece has to stay below 50, the wipe included.
    for (std::size_t at = shown.find('\r'); at != std::string::npos;) {
        const std::size_t next = shown.find('\r', at + 1);
        const std::size_t width = (next == std::string::npos ? shown.size() : next) - at - 1;
        EXPECT_LT(width, 50u) << shown;
        at = next;
    }
}

}  // namespace
}  // namespace tessaroy::joiner
