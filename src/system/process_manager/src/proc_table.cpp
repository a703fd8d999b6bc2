#include "proc_table.h"

#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

#include <sstream>
#include <unordered_map>

#include "kelvo/base/small_file.h"
#include "kelvo/base/utf8.h"

namespace kelvo::process_manager {

namespace {

// /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may hold spaces and
// parentheses, so it ends at the last ')'.
bool parse_stat(const std::string& text, ProcEntry& entry) {
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  entry.name = utf8::lossy(std::string_view(text).substr(open + 1, close - open - 1));
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  std::int64_t skip = 0;
  std::uint64_t utime = 0, stime = 0;
  fields >> state >> entry.parent_pid;
  for (int field = 5; field <= 13; ++field) fields >> skip;  // pgrp … cmajflt
  fields >> utime >> stime;
  if (!fields) return false;
  entry.cpu_ticks = utime + stime;
  return true;
}

// The real user id and the resident memory; stat's rss field is only an
// estimate of the per-CPU counters, VmRSS their sum. Kernel threads have none.
void read_status(const std::string& status, ProcEntry& entry) {
  if (const auto at = status.find("\nUid:"); at != std::string::npos) {
    std::istringstream fields(status.substr(at + 5));
    if (fields >> entry.uid) entry.has_uid = true;
  }
  if (const auto at = status.find("\nVmRSS:"); at != std::string::npos) {
    std::istringstream fields(status.substr(at + 7));
    std::uint64_t kib = 0;
    if (fields >> kib) entry.resident_bytes = kib * 1024;
  }
}

std::string read_exe(const std::string& dir) {
  std::string target(4096, '\0');
  const ssize_t size = ::readlink((dir + "/exe").c_str(), target.data(), target.size());
  if (size <= 0) return {};
  target.resize(static_cast<std::size_t>(size));
  return utf8::lossy(target);
}

std::string user_name(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return {};
  return utf8::lossy(found->pw_name);
}

}  // namespace

std::vector<ProcEntry> read_proc_table(bool with_details) {
  std::vector<ProcEntry> entries;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return entries;
  while (const dirent* item = ::readdir(proc)) {
    const std::string name = item->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    ProcEntry entry;
    entry.pid = static_cast<std::uint32_t>(std::stoul(name));
    if (with_details) {
      const std::string dir = "/proc/" + name;
      auto stat = read_small_file(dir + "/stat");
      if (!stat || !parse_stat(*stat, entry)) continue;  // ended meanwhile
      if (auto status = read_small_file(dir + "/status")) read_status(*status, entry);
      entry.path = read_exe(dir);
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(proc);
  return entries;
}

std::vector<RawProcess> raw_processes(const std::vector<ProcEntry>& earlier,
                                      const std::vector<ProcEntry>& latest,
                                      std::chrono::nanoseconds elapsed) {
  std::unordered_map<std::uint32_t, std::uint64_t> earlier_ticks;
  for (const auto& entry : earlier) earlier_ticks[entry.pid] = entry.cpu_ticks;
  static const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double seconds = std::chrono::duration<double>(elapsed).count();
  std::unordered_map<uid_t, std::string> owners;
  std::vector<RawProcess> rows;
  rows.reserve(latest.size());
  for (const auto& entry : latest) {
    RawProcess row;
    row.pid = entry.pid;
    row.name = entry.name;
    row.memory_bytes = entry.resident_bytes;
    row.path = entry.path;
    row.parent_pid = entry.parent_pid;
    if (entry.has_uid) {
      auto [at, fresh] = owners.try_emplace(entry.uid);
      if (fresh) at->second = user_name(entry.uid);
      row.owner = at->second;
    }
    if (auto before = earlier_ticks.find(entry.pid);
        before != earlier_ticks.end() && seconds > 0 && entry.cpu_ticks >= before->second)
      row.cpu_percent = static_cast<float>(static_cast<double>(entry.cpu_ticks - before->second) /
                                           ticks_per_second / seconds * 100);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kelvo::process_manager
