// Scans a tree of 100,000 files with searchnews and with find, alternating, and prints
// time(searchnews) / time(find -type f).

#include <fcntl.h>
#include <unistd.h>
#include <array>
#include <iostream>

#include "core_bench.h"
#include "joiner/core/cliplist.h"

namespace tessaroy::bench {

// The joiner's own engine and list, measured as the programs use them.
using namespace tessaroy::joiner;
namespace {

// Two levels of folders: 50 top folders of 20 each give 1,000 folders of 100 files, and the top
// folders hold no files themselves.
constexpr int kTop = 50;
constexpr int kSub = 20;
constexpr int kFilesPerFolder = 100;  // kTop * kSub * kFilesPerFolder files in all

// Leaves an empty file, since only names matter to the scan. A failure throws, so that a tree with
// files missing is not measured.
void touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    ::close(fd);
}

// Three names in eight are clips, in mixed letter case; the rest carry other names.
void makeTree(const std::string& root) {
    static constexpr std::array<const char*, 8> kNames = {
        "clip.mpg", "notes.txt", "photo.jpg", "song.MP3", "readme", "movie.mp4", "a.b.Mpeg", "x."};
    for (int t = 0; t < kTop; ++t) {
        const std::string top = root + "dir" + std::to_string(t) + "/";
        std::filesystem::create_directory(top);
        for (int s = 0; s < kSub; ++s) {
            const std::string sub = top + "Sub Folder " + std::to_string(s) + "/";
            std::filesystem::create_directory(sub);
            for (int f = 0; f < kFilesPerFolder; ++f) {
                // The number in front keeps names unique within a folder while the eight endings
                // repeat: file 9 takes ending 9 % 8 = 1 and becomes "9-notes.txt".
                touch(sub + std::to_string(f) + "-" +
                      kNames[static_cast<std::size_t>(f) % kNames.size()]);
            }
        }
    }
}

// Each call fills a new list, so the count is that of one pass and does not grow from round to
// round.
std::size_t scan(const std::string& root) {
    ClipList list;
    NoClipDialogs dialogs;
    PosixDirectoryReader reader;
    NoMessagePump pump;
    ClipListCommands(list, dialogs, reader, pump).searchnews(root);
    return list.count();
}

int run(int argc, char** argv) {
    const ScratchDir dir(scratchBase(argc, argv));
    // The slash at the end is needed: makeTree appends "dir0" straight to this string.
    const std::string root = dir.folder() + "tree/";
    std::filesystem::create_directory(root);
    makeTree(root);
    // One untimed pass of each contender comes first, so that neither timed series bears the cost
    // of a first read of the tree.
    std::size_t clips = scan(root);
    if (!runTo({"find", root, "-type", "f"}, "/dev/null")) throw std::runtime_error("find failed");
    Timings ours, theirs;
    for (int round = 0; round < 5; ++round) {
        // The scan runs in this process, so its CPU time is the difference between two readings;
        // find's comes back through runTo.
        const double cpuBefore = ownCpuSeconds();
        ours.wall.push_back(seconds([&] { clips = scan(root); }));
        ours.cpu.push_back(ownCpuSeconds() - cpuBefore);
        double cpu = 0;
        theirs.wall.push_back(seconds([&] {
            if (!runTo({"find", root, "-type", "f"}, "/dev/null", &cpu)) {
                throw std::runtime_error("find failed");
            }
        }));
        theirs.cpu.push_back(cpu);
    }
    std::cout << "scan_bench: " << kTop * kSub * kFilesPerFolder << " files, " << clips
              << " clips found, 5 alternating runs each\n";
    report("searchnews", ours, "find -type f", theirs);
    return 0;
}

}  // namespace
}  // namespace tessaroy::bench

int main(int argc, char** argv) {
    return tessaroy::bench::runBenchmark(tessaroy::bench::run, argc, argv);
}
