// Describes 1,000 clips of every kind a clip list takes (.mpg .mpeg .m2v .mp1 .mp2 .mp3
// .dat; hard links to a few clips made by ffmpeg) with `tessaroy-join --check`, and with
// `mediainfo`, each in one process for all of them, the page cache warm, alternating; prints
// time(mediainfo) / time(--check), which should be at least 10.

#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <iostream>

#include "core_bench.h"

namespace tessaroy::bench {
namespace {

constexpr int kClips = 1000;
constexpr int kRounds = 5;
constexpr double kGoal = 10;

// Twenty seconds of each: MPEG-1 and MPEG-2 program streams, a transport stream, MPEG-2
// video with no container, MP2, MP3 of constant and of varying rate. The .dat is an MPEG-1
// program stream as a VCD track holds it, without the CD's RIFF header.
const char* const kKinds[] = {"mpeg1.mpg", "mpeg2.mpeg", "ts.mpg",  "video.m2v", "tone.mp1",
                              "tone.mp2",  "cbr.mp3",    "vbr.mp3", "vcd.dat"};

void makeClips(const std::string& dir) {
    const auto out = [&dir](const char* args, const char* name) {
        return std::string(" ") + args + " '" + dir + name + "'";
    };
    const std::string av = "-map 0:v -map 1:a -c:a mp2 -b:a 128k -b:v 1M -c:v ";
    const std::string cmd =
        "ffmpeg -nostdin -loglevel error -y -t 20 -f lavfi -i testsrc=size=352x288:rate=25"
        " -t 20 -f lavfi -i sine=frequency=440:sample_rate=44100" +
        out((av + "mpeg1video -f mpeg").c_str(), "mpeg1.mpg") +
        out((av + "mpeg2video -f vob").c_str(), "mpeg2.mpeg") +
        out((av + "mpeg2video -f mpegts").c_str(), "ts.mpg") +
        out("-map 0:v -c:v mpeg2video -b:v 1M -f mpeg2video", "video.m2v") +
        out("-map 1:a -c:a mp2 -b:a 192k -f mp2", "tone.mp2") +
        out("-map 1:a -c:a libmp3lame -b:a 128k -f mp3", "cbr.mp3") +
        out("-map 1:a -c:a libmp3lame -q:a 2 -f mp3", "vbr.mp3") +
        out((av + "mpeg1video -f vcd").c_str(), "vcd.dat");
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("ffmpeg failed");
    // ffmpeg has no MPEG-1 Layer I encoder. A Layer I frame that gives no bits to any
    // subband is silence: mono, 48 kHz, 384 kbit/s, 384 bytes and 8 ms a frame.
    std::string frame("\xFF\xFF\xC4\xC0", 4);
    frame.resize(384, '\0');
    std::ofstream mp1(dir + "tone.mp1", std::ios::binary);
    for (int i = 0; i < 20 * 125; ++i) mp1 << frame;
    if (!mp1) throw std::runtime_error("cannot write tone.mp1");
}

std::vector<std::string> linkClips(const std::string& dir) {
    std::filesystem::create_directory(dir + "clips");
    std::vector<std::string> clips;
    for (int i = 0; i < kClips; ++i) {
        const char* kind = kKinds[i % std::size(kKinds)];
        clips.push_back(dir + "clips/" + std::to_string(i) + "-" + kind);
        std::filesystem::create_hard_link(dir + kind, clips.back());
    }
    return clips;
}

// Runs a program with its output thrown away; returns its wall time. `--check` ends with 3
// when clips differ, as they do here.
double timed(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return seconds([&] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
            (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3)) {
            throw std::runtime_error(args.front() + " failed");
        }
    });
}

int run(int argc, char** argv) {
    const ScratchDir scratch(scratchBase(argc, argv));
    const std::string dir = scratch.folder();
    makeClips(dir);
    const std::vector<std::string> clips = linkClips(dir);
    std::vector<std::string> check{TESSAROY_JOIN_EXE, "--check", "--"};
    check.insert(check.end(), clips.begin(), clips.end());
    std::vector<std::string> mediainfo{"mediainfo"};
    mediainfo.insert(mediainfo.end(), clips.begin(), clips.end());
    // The first run of each brings the files and the programs into the page cache.
    timed(check);
    timed(mediainfo);
    std::vector<double> ours, theirs;
    for (int round = 0; round < kRounds; ++round) {
        ours.push_back(timed(check));
        theirs.push_back(timed(mediainfo));
    }
    const double ratio = median(theirs) / median(ours);
    std::cout << "check_bench: " << kClips << " clips of " << std::size(kKinds)
              << " kinds, one process each, " << kRounds << " alternating runs\n"
              << "tessaroy-join --check: wall median " << median(ours) << " s, best " << best(ours)
              << " s\n"
              << "mediainfo: wall median " << median(theirs) << " s, best " << best(theirs)
              << " s\n"
              << "ratio time(mediainfo)/time(--check): wall median " << ratio
              << " (goal >= " << kGoal << ") " << (ratio >= kGoal ? "met" : "MISSED") << "\n";
    return 0;
}

}  // namespace
}  // namespace tessaroy::bench

int main(int argc, char** argv) {
    return tessaroy::bench::runBenchmark(tessaroy::bench::run, argc, argv);
}
