#include <thread>

#include "kelvo/process_manager/process_manager.h"
#include "proc_table.h"

namespace kelvo::process_manager {

std::vector<AppGroup> list(std::string_view query, SortBy sort) {
  const auto earlier = read_proc_table();
  const auto sampled_from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kCpuSample);
  const auto latest = read_proc_table();
  const auto elapsed = std::chrono::steady_clock::now() - sampled_from;
  return list_from_raw(raw_processes(earlier, latest, elapsed), kRunningPlatform, query, sort);
}

}  // namespace kelvo::process_manager
