#pragma once
// The CPU time of the child processes reaped so far (user and system), for
// peers run as programs, whose time the benchmark's own process clock leaves
// out.

#include <sys/resource.h>

namespace kelvo::bench {

inline double children_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace kelvo::bench
