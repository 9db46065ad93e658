#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaroy::bench {

// A scratch folder under the given base, removed with its contents at the end.
class ScratchDir {
  public:
    explicit ScratchDir(const std::string& base) {
        std::string pattern = base + "/tessaroy-bench-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed in " + base);
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string folder() const { return path_ + "/"; }

  private:
    std::string path_;
};

inline std::string scratchBase(int argc, char** argv) {
    if (argc > 1) return argv[1];
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

template <typename F>
double seconds(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double cpuSeconds(const rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// This process's processor time (user and system), which other work on a shared
// machine disturbs far less than it disturbs the wall clock.
inline double ownCpuSeconds() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return cpuSeconds(r);
}

// Runs a program with stdout sent to `out` (created or emptied); true on exit status 0.
// The child's processor time goes to `cpu` when given.
inline bool runTo(const std::vector<std::string>& args, const std::string& out,
                  double* cpu = nullptr) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(127);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid <= 0 || ::wait4(pid, &status, 0, &usage) != pid) return false;
    if (cpu) *cpu = cpuSeconds(usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline double best(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

// Wall-clock and processor times of the runs of one contender.
struct Timings {
    std::vector<double> wall;
    std::vector<double> cpu;
};

// Prints each contender's best and median and the ratios against the yardstick.
inline void report(const std::string& name, const Timings& ours, const std::string& yardstick,
                   const Timings& theirs) {
    auto line = [](const std::string& who, const Timings& t) {
        std::cout << who << ": wall best " << best(t.wall) << " s, median " << median(t.wall)
                  << " s; cpu best " << best(t.cpu) << " s, median " << median(t.cpu) << " s\n";
    };
    line(name, ours);
    line(yardstick, theirs);
    std::cout << "ratio time(" << name << ")/time(" << yardstick << "): wall best "
              << best(ours.wall) / best(theirs.wall) << ", wall median "
              << median(ours.wall) / median(theirs.wall) << "; cpu best "
              << best(ours.cpu) / best(theirs.cpu) << ", cpu median "
              << median(ours.cpu) / median(theirs.cpu) << " (goal <= 1.1)\n";
}

// A benchmark's main: what goes wrong while measuring is printed and ends the run with 1.
inline int runBenchmark(int (*run)(int, char**), int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}

}  // namespace tessaroy::bench
