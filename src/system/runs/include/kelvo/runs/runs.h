#pragma once
// The front door of the runs area: the cores of the run commands, which take
// their tables, an event sink and (to finish a run) a database connection,
// so they run without the application; and the install point.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/runs/notices.h"
#include "kelvo/runs/registry.h"

namespace kelvo::host {
class ManagedState;
class StorePlugin;
struct InstallEnv;
}  // namespace kelvo::host
namespace kelvo::platform {
class NotificationBackend;
}
namespace kelvo::storage {
class DataStore;
}

namespace kelvo::runs {

inline constexpr std::string_view kStateChangedEvent = "runs:state-changed";
inline constexpr std::string_view kOutputEvent = "runs:output";

using RunEmit = std::function<void(std::string_view event, const kelvo::Json& payload)>;

struct RunStart {
  std::string id;
  RunKind kind = RunKind::Custom;
  std::string label;
  std::optional<std::string> extension_id;
  bool cancellable = false;
  std::optional<std::string> subject_id;
  bool quiet_success = false;
};

// Registers a running run and announces it.
Expected<Run, AppError> runs_start_impl(RunRegistry& registry, const Clock& clock,
                                        const RunEmit& emit, RunStart start);
// Buffers a line of a known run (finished ones too) and announces it. With
// `extension_id` given, the run must be that extension's (Permission).
Expected<void, AppError> runs_write_impl(RunRegistry& registry, OutputBuffer& buffer,
                                         const RunEmit& emit, const std::string& id,
                                         std::string line,
                                         const std::optional<std::string>& extension_id);

// Ends a run as `status` (succeeded, failed or cancelled): the tail of its
// output, the terminal transition, the history row, the output of evicted
// runs dropped, the announcement, and for a failure, or a success when
// notices of successes are on, the notice. When the history write fails the
// run is still announced and noticed, and the storage error is the answer.
// The history's connection comes from `store`'s pool before anything else.
Expected<void, AppError> runs_finish_impl(RunRegistry& registry, OutputBuffer& buffer,
                                          const RunEmit& emit, const storage::DataStore& store,
                                          const RunNotices* notices, const std::string& id,
                                          RunStatus status,
                                          std::optional<std::string> error_message,
                                          const std::optional<std::string>& extension_id);

// Empties the history and drops the output of every run it held.
Expected<void, AppError> runs_history_clear_impl(OutputBuffer& buffer,
                                                 const storage::DataStore& store);

// The finished runs, newest first, at most `limit`.
Expected<std::vector<Run>, AppError> runs_history_list_impl(const storage::DataStore& store,
                                                            std::uint64_t limit);

// Registers RunRegistry, OutputBuffer and RunNotices (posting through the
// registry's notification backend, the setting read from its settings store;
// the action registry is taken from the registry when there, else registered
// here).
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::runs
