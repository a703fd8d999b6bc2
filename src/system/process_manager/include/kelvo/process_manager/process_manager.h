#pragma once
// The front door of process management: the machine's processes grouped by
// application, and signalling them with protected processes refused unless
// the caller confirms.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/process_manager/types.h"

namespace kelvo::process_manager {

// The rules this build applies: Linux's (a project decision; every rule set
// stays reachable through list_from_raw and classify).
inline constexpr ProcessPlatform kRunningPlatform = ProcessPlatform::Linux;
inline constexpr auto kCpuSample = std::chrono::milliseconds(200);

namespace grouping {
std::string app_name_for(ProcessPlatform platform, const RawProcess& row);
// Groups by app name, in ascending byte order of the names.
std::vector<AppGroup> group(ProcessPlatform platform, const std::vector<RawProcess>& rows);
// The groups whose app name the fuzzy matcher matches (ASCII case ignored).
std::vector<AppGroup> filter_groups(std::vector<AppGroup> groups, std::string_view query);
void sort_groups(std::vector<AppGroup>& groups, SortBy sort);
}  // namespace grouping

namespace protection {
bool classify(ProcessPlatform platform, const RawProcess& row);
}

std::vector<AppGroup> list_from_raw(const std::vector<RawProcess>& rows, ProcessPlatform platform,
                                    std::string_view query, SortBy sort);
// Reads the process table twice, kCpuSample apart (blocking the caller), and
// answers the sorted groups, every icon unset.
std::vector<AppGroup> list(std::string_view query, SortBy sort);

// The one operation of a process signaller.
class ProcessKiller {
 public:
  virtual ~ProcessKiller() = default;
  // Empty on success, else the failure text.
  virtual std::optional<std::string> kill(std::uint32_t pid, bool force) = 0;
};

std::vector<KillTarget> targets_from_snapshot(const std::vector<std::uint32_t>& pids,
                                              const std::vector<RawProcess>& rows,
                                              ProcessPlatform platform);
KillResult kill_all(ProcessKiller& killer, const std::vector<KillTarget>& targets, bool force,
                    bool confirmed_protected);
// Classifies each pid on a fresh table and signals it through a pidfd opened
// at that moment, so the decision and the signal name one process.
KillResult kill(const std::vector<std::uint32_t>& pids, bool force, bool confirmed_protected);

// The icon service of the applications area, as listing uses it.
class IconService {
 public:
  virtual ~IconService() = default;
  virtual std::filesystem::path icon_cache_dir() const = 0;
  // The icon URL of an application bundle, or nothing.
  virtual std::optional<std::string> extract_app_icon(const std::string& bundle_path,
                                                      const std::filesystem::path& cache_dir) = 0;
};

// The first icon of a child's bundle, else of the app's usual bundle places
// ("HOME" from `home`), else nothing.
std::optional<std::string> resolve_group_icon(const AppGroup& group,
                                              const std::filesystem::path& cache_dir,
                                              IconService& icons, const std::string& home);

}  // namespace kelvo::process_manager
