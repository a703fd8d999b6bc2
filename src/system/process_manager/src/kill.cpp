#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <unordered_map>

#include "kelvo/process_manager/process_manager.h"
#include "proc_table.h"

namespace kelvo::process_manager {

namespace {

// Through syscall(): glibc 2.36's <sys/pidfd.h> declares these without C linkage.
int pidfd_open(pid_t pid, unsigned flags) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags));
}
int pidfd_send_signal(int pidfd, int signal, siginfo_t* info, unsigned flags) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, info, flags));
}

std::string not_found(std::uint32_t pid) { return "process " + std::to_string(pid) + " not found"; }
std::string refused_signal(std::uint32_t pid) {
  return "failed to signal process " + std::to_string(pid);
}

// Signals through pidfds opened when the targets were classified: a process
// that ended meanwhile is not found, and its pid, reused, is not touched.
class PidfdKiller final : public ProcessKiller {
 public:
  explicit PidfdKiller(std::unordered_map<std::uint32_t, int> pidfds)
      : pidfds_(std::move(pidfds)) {}
  ~PidfdKiller() override {
    for (auto& [pid, fd] : pidfds_)
      if (fd >= 0) ::close(fd);
  }

  std::optional<std::string> kill(std::uint32_t pid, bool force) override {
    // Pid 1 is init; 0 and negative numbers would name process groups.
    if (pid == 1) return refused_signal(pid);
    auto found = pidfds_.find(pid);
    if (found == pidfds_.end() || found->second < 0) return not_found(pid);
    if (pidfd_send_signal(found->second, force ? SIGKILL : SIGTERM, nullptr, 0) == 0)
      return std::nullopt;
    return errno == ESRCH ? not_found(pid) : refused_signal(pid);
  }

 private:
  std::unordered_map<std::uint32_t, int> pidfds_;
};

}  // namespace

std::vector<KillTarget> targets_from_snapshot(const std::vector<std::uint32_t>& pids,
                                              const std::vector<RawProcess>& rows,
                                              ProcessPlatform platform) {
  std::unordered_map<std::uint32_t, const RawProcess*> by_pid;
  for (const auto& row : rows) by_pid.emplace(row.pid, &row);
  std::vector<KillTarget> targets;
  for (std::uint32_t pid : pids) {
    auto found = by_pid.find(pid);
    targets.push_back(
        {pid, found != by_pid.end() && protection::classify(platform, *found->second)});
  }
  return targets;
}

KillResult kill_all(ProcessKiller& killer, const std::vector<KillTarget>& targets, bool force,
                    bool confirmed_protected) {
  KillResult result;
  for (const auto& target : targets) {
    if (target.is_protected && !confirmed_protected) {
      result.failed.push_back(
          {target.pid, "refused: protected process requires explicit confirmation"});
      continue;
    }
    if (auto error = killer.kill(target.pid, force))
      result.failed.push_back({target.pid, std::move(*error)});
    else
      result.killed.push_back(target.pid);
  }
  return result;
}

KillResult kill(const std::vector<std::uint32_t>& pids, bool force, bool confirmed_protected) {
  // The pidfds first, then the table: a pid classified below is the process
  // its pidfd names, or its row is gone and it counts as not found.
  std::unordered_map<std::uint32_t, int> pidfds;
  for (std::uint32_t pid : pids) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX) || pidfds.contains(pid)) continue;
    pidfds.emplace(pid, pidfd_open(static_cast<pid_t>(pid), 0));
  }
  const auto rows = raw_processes({}, read_proc_table(), {});
  PidfdKiller killer(std::move(pidfds));
  return kill_all(killer, targets_from_snapshot(pids, rows, kRunningPlatform), force,
                  confirmed_protected);
}

}  // namespace kelvo::process_manager
