#pragma once
// The walkthrough service: latches the tasks whose rules hold, records the
// user's ticks and builds the snapshot the front end shows. It joins the
// registry, the completion store in the main database and the launch rows
// of the usage statistics; the search index reaches it through
// search_engine::WalkthroughHooks after launches and favourite changes.
// Completion times are whole seconds of the wall clock.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/search_engine/walkthrough_notices.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/walkthrough/walkthrough_state.h"

namespace kelvo::usage {
class UsageState;
}

namespace kelvo::walkthrough {

class WalkthroughService final : public search_engine::WalkthroughHooks {
 public:
  WalkthroughService(storage::DataStore store, std::shared_ptr<usage::UsageState> usage,
                     std::shared_ptr<WalkthroughState> registry,
                     std::shared_ptr<const Clock> clock);

  // {"tasks", "progress", "dismissed"}; never latches anything.
  Expected<kelvo::Json, AppError> snapshot() override;
  // The ids this call latched, in registry order.
  Completed evaluate() override;
  Completed on_item_launched(std::string_view item_id) override;
  void set_probe(std::string_view name, std::uint32_t value) override;

  Expected<kelvo::Json, AppError> sync(std::vector<WalkthroughTask> tasks, Probes probes);
  Expected<kelvo::Json, AppError> complete_manually(std::string_view task_id);
  // Withdraws a manual completion; an automatic one stays.
  Expected<kelvo::Json, AppError> uncomplete(std::string_view task_id);
  Expected<kelvo::Json, AppError> complete_all();
  Expected<kelvo::Json, AppError> set_dismissed(bool dismissed);
  // Forgets completions and the dismissal, then latches again what holds now.
  Expected<kelvo::Json, AppError> reset();

  WalkthroughState& registry() { return *registry_; }

 private:
  std::int64_t now_seconds() const;
  LaunchHistory read_history_if_needed(const std::vector<WalkthroughTask>& tasks,
                                       const storage::walkthrough::LatchedMap& latched) const;

  storage::DataStore store_;
  std::shared_ptr<usage::UsageState> usage_;
  std::shared_ptr<WalkthroughState> registry_;
  std::shared_ptr<const Clock> clock_;
};

// The launch history from the usage statistics' per-item summary; the days
// several items share are read only when a rule's answer depends on them.
// Empty, with a warning, when the summary cannot be read.
LaunchHistory read_launch_history(const std::shared_ptr<usage::UsageState>& usage);

// Display order: ascending order, then id byte by byte; stable.
void sort_tasks(std::vector<WalkthroughTask>& tasks);

}  // namespace kelvo::walkthrough
