#include "kelvo/base/clock.h"
#include "kelvo/base/log.h"
#include "kelvo/host/scheduler.h"
#include "kelvo/shell/shell.h"

namespace kelvo::shell {

void collect_finished(ShellProcessRegistry& registry, const Clock& clock) {
  const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(clock.wall_millis(), 0));
  if (const std::size_t pruned = registry.prune_finished(kPruneAgeMs, now); pruned > 0)
    log_info("kelvo::shell", "[shell] pruned " + std::to_string(pruned) + " finished entries");
}

host::Job gc_job(std::shared_ptr<ShellProcessRegistry> registry,
                 std::shared_ptr<const Clock> clock) {
  return host::Job::fixed_interval(
      "shell-gc", kGcInterval, kGcInterval,
      host::Job::Body([registry, clock] { collect_finished(*registry, *clock); }));
}

}  // namespace kelvo::shell
