#pragma once
// What one run of a peer program costs: wall time, the CPU time of the child
// and everything it waited for, and its peak resident set; and the same
// figures of this process around a piece of its own work.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

extern char** environ;

namespace kelvo::bench {

struct RunCost {
  double wall_ms = 0;
  double cpu_ms = 0;
  double peak_rss_mib = 0;
  bool ok = false;
};

inline double cpu_ms_of(const struct rusage& usage) {
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// `command` runs under /bin/sh; start it with `exec` where the shell itself
// should not count. GNU time reports the peak resident set: a child of this
// process would report this process's own peak, which it starts from.
inline RunCost run_peer(const std::string& command) {
  char peak_file[] = "/tmp/kelvo-peer-rss-XXXXXX";
  const int peak_fd = ::mkstemp(peak_file);
  if (peak_fd < 0) return {};
  ::close(peak_fd);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const char* argv[] = {"/usr/bin/time", "-f",   "%M", "-o", peak_file, "/bin/sh", "-c",
                        command.c_str(), nullptr};
  RunCost cost;
  int status = 0;
  struct rusage usage {};
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) == 0 &&
      ::wait4(pid, &status, 0, &usage) == pid) {
    cost.wall_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    cost.cpu_ms = cpu_ms_of(usage);
    std::ifstream(peak_file) >> cost.peak_rss_mib;
    cost.peak_rss_mib /= 1024.0;
    cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  ::unlink(peak_file);
  return cost;
}

inline double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

inline double process_cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The kernel's high-water mark of this process's resident set, which
// reset_peak_rss sets back to the current size.
inline double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace kelvo::bench
