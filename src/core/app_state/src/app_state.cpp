#include "kelvo/app_state/app_state.h"

namespace kelvo::app_state {

AppState::AppState(std::shared_ptr<const kelvo::Clock> clock)
    : last_interaction(std::optional(clock->now())), clock_(std::move(clock)) {}

void AppState::mark_interaction() {
  const auto now = clock_->now();
  // A poisoned lock refuses the write; the interaction is then simply not recorded.
  (void)last_interaction.with([now](auto& at) { at = now; });
}

bool AppState::snippet_monitor_active() const {
  return snippets_enabled.load() && !launcher_visible.load() && !expansion_in_progress.load();
}

}  // namespace kelvo::app_state
