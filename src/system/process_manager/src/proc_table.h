#pragma once
// The process table and the user list of Linux, from /proc and getpwuid_r.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kelvo/process_manager/types.h"

namespace kelvo::process_manager {

// One process as /proc shows it at one moment.
struct ProcEntry {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  uid_t uid = 0;
  bool has_uid = false;
  std::string name;  // the kernel's command name, lossily decoded
  std::string path;  // the executable, "" when unreadable
  std::uint64_t cpu_ticks = 0;
  std::uint64_t resident_bytes = 0;
};

// Every process, in /proc's order; ones that end while being read are left out.
std::vector<ProcEntry> read_proc_table(bool with_details = true);

// Rows with owners named from the user list and CPU shares between the two
// readings (`earlier` may be empty: no CPU figures).
std::vector<RawProcess> raw_processes(const std::vector<ProcEntry>& earlier,
                                      const std::vector<ProcEntry>& latest,
                                      std::chrono::nanoseconds elapsed);

}  // namespace kelvo::process_manager
