// Describes 10,000 clips (links to seven clips made by ffmpeg: program streams, a transport
// stream, MPEG video with no container, MP2 and MP3) with describeClip, and every 50th of
// them with ffprobe asked for the same facts, and prints the time per clip of each, their
// ratio, and the bytes that each reads of a clip.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <iostream>
#include <map>

#include "core_bench.h"
#include "platform/mpeg/clipdescription.h"

namespace tessaroy::bench {
namespace {

// Seven source clips are encoded once and hard-linked under 10,000 names, so every name leads to
// one of seven files. The first pass describes all names inside this process under one timer; the
// second starts a child process per sampled name and adds up their separate times. Both passes
// file their byte counts by kind, in two maps that the closing table reads side by side. The links
// must exist before either pass, and any failure throws, so no partial figures are printed.
constexpr int kClips = 10'000;
// The step shares no factor with the seven kinds, so samples rotate through them: 0, 50, 100 give
// kinds 0, 1, 2. The 200 samples come to 28 or 29 a kind; a multiple of 7 would sample the first
// kind alone.
constexpr int kProbeEvery = 50;

// These names must match the outputs in makeClips, since run links to them by name.
const char* const kKinds[] = {"mpeg1.mpg", "mpeg2.mpg", "ts.mpg",  "video.m2v",
                              "cbr.mp3",   "vbr.mp3",   "tone.mp2"};

void makeClips(const std::string& dir) {
    const std::string cmd =
        "ffmpeg -nostdin -loglevel error -y -t 20 -f lavfi -i testsrc=size=352x288:rate=25"
        " -t 20 -f lavfi -i sine=frequency=440:sample_rate=44100"
        " -map 0:v -map 1:a -c:v mpeg1video -b:v 1M -c:a mp2 -b:a 128k -f mpeg '" +
        dir + "mpeg1.mpg' -map 0:v -map 1:a -c:v mpeg2video -b:v 1M -c:a mp2 -b:a 128k -f vob '" +
        dir +
        "mpeg2.mpg' -map 0:v -map 1:a -c:v mpeg2video -b:v 1M -c:a mp2 -b:a 128k -f mpegts '" +
        dir + "ts.mpg' -map 0:v -c:v mpeg2video -b:v 1M -f mpeg2video '" + dir +
        "video.m2v' -map 1:a -c:a libmp3lame -b:a 128k -f mp3 '" + dir +
        "cbr.mp3' -map 1:a -c:a libmp3lame -q:a 2 -f mp3 '" + dir +
        "vbr.mp3' -map 1:a -c:a mp2 -b:a 192k -f mp2 '" + dir + "tone.mp2'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("ffmpeg failed");
}

// The number keeps names unique and the kind keeps the extension: 8 gives "8-mpeg2.mpg", as 8 % 7
// is 1.
std::string clipName(const std::string& dir, int i) {
    return dir + "clips/" + std::to_string(i) + "-" + kKinds[i % std::size(kKinds)];
}

// The bytes that a finished child read (its rchar), looked at before it is reaped.
std::int64_t bytesReadBy(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    std::int64_t value = 0;
    // The file is pairs of a label and a number. If it cannot be opened or lacks the label, the
    // result is 0, not an error.
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

struct Probe {
    double seconds = 0;
    std::int64_t bytes = 0;
};

Probe ffprobe(const std::string& path) {
    Probe probe;
    // The time covers process start, the run, the read of /proc and the reaping.
    probe.seconds = seconds([&] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::execlp("ffprobe", "ffprobe", "-v", "error", "-show_entries",
                     "format=duration:stream=codec_name,width,height,r_frame_rate,sample_rate,"
                     "channels,bit_rate",
                     path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // WNOWAIT leaves the ended child as a zombie, so its /proc entry is still there for
        // bytesReadBy; waitpid then removes it.
        siginfo_t info{};
        if (pid < 0 || ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0) {
            throw std::runtime_error("ffprobe did not run");
        }
        probe.bytes = bytesReadBy(pid);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A failed exec also ends up here, through exit status 127.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw std::runtime_error("ffprobe failed on " + path);
        }
    });
    return probe;
}

struct Tally {
    std::int64_t clips = 0;
    std::int64_t bytes = 0;
    std::int64_t most = 0;
    std::int64_t size = 0;
    void add(std::int64_t read, std::int64_t fileSize) {
        ++clips;
        bytes += read;
        most = std::max(most, read);
        // Overwriting is enough, because clips of one kind are links to the same file.
        size = fileSize;
    }
};

int run(int argc, char** argv) {
    const ScratchDir scratch(scratchBase(argc, argv));
    const std::string dir = scratch.folder();
    makeClips(dir);
    std::filesystem::create_directory(dir + "clips");
    for (int i = 0; i < kClips; ++i) {
        std::filesystem::create_hard_link(dir + kKinds[i % std::size(kKinds)], clipName(dir, i));
    }
    std::map<std::string, Tally> ours, theirs;
    double ourSeconds = 0;
    // Holds the starting reading until the pass ends, then the difference.
    double ourCpu = ownCpuSeconds();
    ourSeconds = seconds([&] {
        for (int i = 0; i < kClips; ++i) {
            const ClipDescription clip = describeClip(clipName(dir, i));
            // An undescribed clip stops the run, so a quick failure cannot count as a quick
            // description.
            if (clip.container == ClipDescription::Container::None) {
                throw std::runtime_error("not described: " + clipName(dir, i));
            }
            ours[kKinds[i % std::size(kKinds)]].add(clip.bytesRead, clip.size);
        }
    });
    ourCpu = ownCpuSeconds() - ourCpu;
    double probeSeconds = 0;
    int probed = 0;
    for (int i = 0; i < kClips; i += kProbeEvery, ++probed) {
        const Probe probe = ffprobe(clipName(dir, i));
        probeSeconds += probe.seconds;
        theirs[kKinds[i % std::size(kKinds)]].add(probe.bytes, 0);
    }
    // Means per clip, because the passes cover different numbers of clips: 10,000 and 200.
    const double ourPerClip = ourSeconds / kClips;
    const double theirPerClip = probeSeconds / probed;
    std::cout << "describeClip: " << kClips << " clips in " << ourSeconds << " s (cpu " << ourCpu
              << " s), " << ourPerClip * 1e6 << " us a clip\n"
              << "ffprobe: " << probed << " clips in " << probeSeconds << " s, "
              << theirPerClip * 1e6 << " us a clip\n"
              << "ratio time(describeClip)/time(ffprobe) per clip: " << ourPerClip / theirPerClip
              << " (" << theirPerClip / ourPerClip << "x faster; goal >= 10x)\n"
              << "bytes read a clip (describeClip mean, most; ffprobe mean; file size):\n";
    for (const char* kind : kKinds) {
        const Tally& o = ours[kind];
        const Tally& t = theirs[kind];
        std::cout << "  " << kind << ": " << o.bytes / std::max<std::int64_t>(o.clips, 1) << ", "
                  << o.most << "; " << t.bytes / std::max<std::int64_t>(t.clips, 1) << "; "
                  << o.size << (o.most <= 64 * 1024 + 128 ? "" : "  (whole file)") << "\n";
    }
    return 0;
}

}  // namespace
}  // namespace tessaroy::bench

int main(int argc, char** argv) {
    return tessaroy::bench::runBenchmark(tessaroy::bench::run, argc, argv);
}
