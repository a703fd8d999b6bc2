#pragma once
// Inline scripts: each runs on its own fixed schedule and its first output
// line becomes its command's live subtitle. A run that comes due while the
// launcher is hidden waits for the next reveal (the launcher's reveal on the system-event hub).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::host {
class TimerService;
}
namespace kelvo::platform {
class ProcessReactor;
}

namespace kelvo::scripts {

inline constexpr std::size_t kInlineCap = 10;
inline constexpr std::chrono::seconds kInlineTimeout{30};
inline constexpr std::string_view kInlineTickEvent = "scripts:inline:tick";

struct InlineScriptSpec {
  std::string dynamic_id;
  std::string absolute_path;
  std::uint64_t refresh_time_seconds = 0;  // 0 counts as the header's minimum
};
// An object with the three keys, or an array of the three values in order.
KELVO_FIELDS(InlineScriptSpec, dynamic_id, absolute_path, refresh_time_seconds);
KELVO_FIELDS_ARRAY_FORM(InlineScriptSpec);

struct SetInlineScriptsOutcome {
  std::vector<std::string> accepted;
  std::vector<std::string> capped;
  std::vector<std::string> dropped;
};
void to_json(kelvo::Json& out, const SetInlineScriptsOutcome& outcome);

struct InlineTick {
  std::string dynamic_id;
  std::optional<std::string> subtitle;
  std::optional<std::string> error;
};
void to_json(kelvo::Json& out, const InlineTick& tick);

// Sorted in path order (stable); beyond the cap, the ids are capped.
std::pair<std::vector<InlineScriptSpec>, std::vector<std::string>> partition_specs(
    std::vector<InlineScriptSpec> specs);

// What the scheduler needs of the application.
struct InlineEnvironment {
  std::shared_ptr<host::TimerService> timers;
  std::shared_ptr<platform::ProcessReactor> reactor;
  std::function<void(const InlineTick&)> emit_tick;
  // Whether the launcher panel is shown; unset counts as shown.
  std::function<bool()> launcher_visible;
  // The exact path to execute when `path` may run as the script
  // `dynamic_id`, else why not. Unset: `path` as given.
  std::function<Expected<std::string, std::string>(const std::string& path,
                                                   const std::string& dynamic_id)>
      check_registered;
};

// InlineSchedulerState: the tasks of the accepted inline scripts.
class InlineScheduler : public std::enable_shared_from_this<InlineScheduler> {
 public:
  explicit InlineScheduler(InlineEnvironment env);
  // Ends every task, killing what they run.
  ~InlineScheduler();

  // Replaces the set of tasks. A script whose id, path, period and file
  // (inode, size, modification time) are unchanged keeps its task and
  // schedule; every other accepted one starts anew and runs at once.
  SetInlineScriptsOutcome set_inline_scripts(std::vector<InlineScriptSpec> specs);
  // The launcher was revealed: deferred scripts run now.
  void reveal();
  std::size_t task_count() const;

  struct Task;

 private:
  InlineEnvironment env_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Task>> tasks_;
};

}  // namespace kelvo::scripts
