#pragma once
// The front door of the shell area: spawning a program for an extension,
// ending it, resolving a program name, the ownership test of spawn ids, the
// "shell-gc" job and the install point.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/shell/registry.h"

namespace kelvo {
class Clock;
}
namespace kelvo::host {
class Job;
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::shell {

// Finished entries older than this (from their start) are pruned.
inline constexpr std::uint64_t kPruneAgeMs = 600'000;
inline constexpr std::chrono::seconds kGcInterval{60};

// Starts `program` (a path, executed as it is) with `args` verbatim, no
// shell, registers it under `spawn_id` and streams its lines and its end as
// events. Refused before anything starts: an argument holding NUL
// (Validation), a spawn id whose process has not finished (Validation).
Expected<void, AppError> spawn(const std::shared_ptr<ShellProcessRegistry>& registry,
                               const std::string& spawn_id, const std::string& extension_id,
                               const std::string& program, const std::vector<std::string>& args);

// Removes the entry and its stdin and, when it had not finished, kills the
// child's whole group. An unknown id is no error.
void kill(ShellProcessRegistry& registry, const std::string& spawn_id);

// The entry under `spawn_id` when it belongs to `extension_id`; else
// Permission (another extension's) or NotFound (not tracked).
Expected<ShellEntry, AppError> verify_spawn_ownership(const ShellProcessRegistry& registry,
                                                      const std::string& extension_id,
                                                      const std::string& spawn_id);

// A program with a slash (or backslash) is answered unchanged when it names a
// regular file; a bare name is looked up on `path_variable` as `which` does
// (an empty entry is "."; the first executable regular file wins). Else
// NotFound "Executable "{}" not found."; never an empty path.
Expected<std::string, AppError> resolve_path(const std::string& program,
                                             const std::string& path_variable);
// The same on our own PATH.
Expected<std::string, AppError> resolve_path(const std::string& program);

// One run of "shell-gc": prunes finished entries at least kPruneAgeMs after
// their start and logs how many, when any.
void collect_finished(ShellProcessRegistry& registry, const Clock& clock);
// "shell-gc": first after kGcInterval, then kGcInterval after each run.
host::Job gc_job(std::shared_ptr<ShellProcessRegistry> registry,
                 std::shared_ptr<const Clock> clock);

// Registers the ShellProcessRegistry over a process reactor of its own, its
// events emitted to every window through the host's EventBus, and over the
// DataStore the trust the consent commands seed and clear
// (extension_permissions::ShellTrust).
void install(host::ManagedState& registry, const host::InstallEnv& env);
// Registers "shell-gc" on the host's Scheduler.
void start(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::shell
