#pragma once
// The records of process listing and killing as the front end sees them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::process_manager {

// The rule set that application naming and protection follow.
enum class ProcessPlatform { MacOs, Windows, Linux };

// One row of the process table as read.
struct RawProcess {
  std::uint32_t pid = 0;
  std::string name;
  float cpu_percent = 0;
  std::uint64_t memory_bytes = 0;
  std::string path;   // "" when unknown
  std::string owner;  // "" when the user id has no name
  std::optional<std::uint32_t> parent_pid;
};

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::string name;
  float cpu_percent = 0;
  std::uint64_t memory_bytes = 0;
  std::string path;
  std::string owner;
  bool is_protected = false;
};
void to_json(kelvo::Json& out, const ProcessInfo& info);

struct AppGroup {
  std::string app_name;
  std::optional<std::string> icon;
  std::string owner;
  float total_cpu = 0;
  std::uint64_t total_memory_bytes = 0;
  std::uint32_t process_count = 0;
  bool is_protected = false;
  std::vector<ProcessInfo> children;
};
void to_json(kelvo::Json& out, const AppGroup& group);

enum class SortBy { Cpu, Memory, Name };
inline constexpr std::array<std::string_view, 3> kSortByNames = {"cpu", "memory", "name"};
KELVO_ENUM_NAMES(SortBy, kSortByNames);

struct KillTarget {
  std::uint32_t pid = 0;
  bool is_protected = false;
};

struct KillFailure {
  std::uint32_t pid = 0;
  std::string error;
};
void to_json(kelvo::Json& out, const KillFailure& failure);

struct KillResult {
  std::vector<std::uint32_t> killed;
  std::vector<KillFailure> failed;
};
void to_json(kelvo::Json& out, const KillResult& result);

}  // namespace kelvo::process_manager
