// Joins clips totalling more than 1 GiB with the engine and with cat, alternating, and
// prints time(engine) / time(cat); then the same with tessaroy-join against cat, in 15
// alternating pairs that each replace their output, and prints the ratio of the medians.

#include <cstring>
#include <fstream>
#include <iostream>

#include "core_bench.h"
#include "joiner/core/join.h"

namespace tessaroy::bench {

// The joiner's own engine and list, measured as the programs use them.
using namespace tessaroy::joiner;
namespace {

class FailBox final : public MessageBox {
  public:
    void show(const std::string& text, const std::string&, MessageIcon) override {
        throw std::runtime_error("join failed: " + text);
    }
};

// Sizes that do not fall on block or page boundaries, together over 1 GiB.
constexpr int kRounds = 5;
constexpr int kCliPairs = 15;

const std::vector<std::size_t> kClipSizes = {300'000'017, 280'000'003, 270'001'001, 255'123'457};

void makeClip(const std::string& path, std::size_t size, unsigned seed) {
    std::vector<char> chunk(1 << 20);
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>((i * 131 + seed) >> 3);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t left = size; left > 0;) {
        const std::size_t n = std::min(left, chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    if (!out) throw std::runtime_error("cannot write " + path);
}

void joinWithEngine(const std::vector<std::string>& clips, const std::string& output) {
    ClipList list;
    for (const std::string& c : clips) list.append(c);
    FixedOutputName name(output);
    RangeOnlyProgressBar overall;
    RangeOnlyProgressBar perFile;
    FailBox box;
    NoMessagePump pump;
    JoinEngine engine({list, name, overall, perFile, box, pump});
    if (engine.fb7Click().kind != JoinOutcome::Kind::Joined) throw std::runtime_error("no join");
}

// Returns the processor time that cat took.
double joinWithCat(const std::vector<std::string>& clips, const std::string& output) {
    std::vector<std::string> args{"cat"};
    args.insert(args.end(), clips.begin(), clips.end());
    double cpu = 0;
    if (!runTo(args, output, &cpu)) throw std::runtime_error("cat failed");
    return cpu;
}

bool sameBytes(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary);
    std::ifstream fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() ||
            std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0) {
            return false;
        }
    }
    return !fa && !fb;
}

// A join of `count` one-byte clips (one file listed that many times): its cost is the
// per-clip work, opening and marking.
double joinOfManyClips(const std::string& clip, const std::string& output, std::size_t count) {
    std::vector<double> times;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> clips(count, clip);
        times.push_back(seconds([&] { joinWithEngine(clips, output); }));
    }
    return best(times);
}

// Marking every row of a list of `count`, as a join does twice: once to 0, once to 1.
double markAll(std::size_t count) {
    std::vector<double> times;
    for (int round = 0; round < 3; ++round) {
        ClipList list;
        std::vector<std::uint64_t> ids;
        for (std::size_t i = 0; i < count; ++i) ids.push_back(list.append("/c.mpg"));
        times.push_back(seconds([&] {
            for (const auto id : ids) list.setMarkOf(id, kMarkWaiting);
            for (const auto id : ids) list.setMarkOf(id, kMarkJoined);
        }));
    }
    return best(times);
}

// The cost of a join grows with the number of clips in a straight line: four times the
// clips take about four times as long (a search of the list per mark would take 16).
void reportLinearMarking(const ScratchDir& dir) {
    const std::string clip = dir.folder() + "tiny.mpg";
    std::ofstream(clip, std::ios::binary) << 'x';
    const std::string output = dir.folder() + "many.mpg";
    const double join10 = joinOfManyClips(clip, output, 10'000);
    const double join40 = joinOfManyClips(clip, output, 40'000);
    const double mark10 = markAll(10'000);
    const double mark40 = markAll(40'000);
    std::filesystem::remove(output);
    std::cout << "marking: join of 10,000 clips " << join10 << " s, of 40,000 clips " << join40
              << " s; ratio " << join40 / join10 << " (linear: 4, goal <= 5)\n";
    std::cout << "marking alone: 10,000 rows " << mark10 * 1e3 << " ms, 40,000 rows "
              << mark40 * 1e3 << " ms; ratio " << mark40 / mark10 << "\n";
}

double cliRun(const std::vector<std::string>& clips, const std::string& output) {
    // -f: the output of the run before is replaced, as cat's is by the shell.
    std::vector<std::string> args{TESSAROY_JOIN_EXE, "-qf", output};
    args.insert(args.end(), clips.begin(), clips.end());
    ::sync();
    return seconds([&] {
        if (!runTo(args, "/dev/null")) throw std::runtime_error("tessaroy-join failed");
    });
}

double catRun(const std::vector<std::string>& clips, const std::string& output) {
    ::sync();
    return seconds([&] { joinWithCat(clips, output); });
}

// What a user running the program in a shell sees: each contender replaces the output it
// wrote in the pair before, and which of the two goes first alternates.
void reportCliAgainstCat(const ScratchDir& dir, const std::vector<std::string>& clips) {
    const std::string cliOut = dir.folder() + "cli.mpg";
    const std::string catOut = dir.folder() + "cat.mpg";
    std::vector<double> cli, cat;
    for (int pair = 0; pair < kCliPairs; ++pair) {
        if (pair % 2 == 0) {
            cli.push_back(cliRun(clips, cliOut));
            cat.push_back(catRun(clips, catOut));
        } else {
            cat.push_back(catRun(clips, catOut));
            cli.push_back(cliRun(clips, cliOut));
        }
    }
    if (!sameBytes(cliOut, catOut)) throw std::runtime_error("outputs of the CLI differ");
    std::cout << "tessaroy-join: wall median " << median(cli) << " s, best " << best(cli)
              << " s; cat: wall median " << median(cat) << " s, best " << best(cat) << " s ("
              << kCliPairs << " alternating pairs, output replaced)\n"
              << "ratio time(tessaroy-join)/time(cat): wall median " << median(cli) / median(cat)
              << " (goal <= 1.0)\n";
}

int run(int argc, char** argv) {
    const ScratchDir dir(scratchBase(argc, argv));
    reportLinearMarking(dir);
    std::vector<std::string> clips;
    std::size_t total = 0;
    for (std::size_t i = 0; i < kClipSizes.size(); ++i) {
        clips.push_back(dir.folder() + "clip" + std::to_string(i) + ".mpg");
        makeClip(clips.back(), kClipSizes[i], static_cast<unsigned>(i));
        total += kClipSizes[i];
    }
    const std::string engineOut = dir.folder() + "engine.mpg";
    const std::string catOut = dir.folder() + "cat.mpg";
    joinWithCat(clips, "/dev/null");  // warms the cache
    Timings engine, cat;
    for (int round = 0; round < kRounds; ++round) {
        std::filesystem::remove(engineOut);
        ::sync();
        const double cpuBefore = ownCpuSeconds();
        engine.wall.push_back(seconds([&] { joinWithEngine(clips, engineOut); }));
        engine.cpu.push_back(ownCpuSeconds() - cpuBefore);
        std::filesystem::remove(catOut);
        ::sync();
        double cpu = 0;
        cat.wall.push_back(seconds([&] { cpu = joinWithCat(clips, catOut); }));
        cat.cpu.push_back(cpu);
    }
    if (!sameBytes(engineOut, catOut)) throw std::runtime_error("outputs differ");
    std::cout << "join_bench: " << total / (1024.0 * 1024.0) << " MiB in " << clips.size()
              << " clips, " << kRounds << " alternating runs each\n";
    report("engine", engine, "cat", cat);
    reportCliAgainstCat(dir, clips);
    return 0;
}

}  // namespace
}  // namespace tessaroy::bench

int main(int argc, char** argv) {
    return tessaroy::bench::runBenchmark(tessaroy::bench::run, argc, argv);
}
