#include "kelvo/app_state/app_state.h"

namespace kelvo::app_state {
namespace {

using namespace std::chrono_literals;

class AppStateTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  AppState state{clock};
};

TEST_F(AppStateTest, StartsWithItsDefaults) {
  const auto created = clock->now();
  EXPECT_EQ(state.hotkey.get().value(), "Alt+Space");
  EXPECT_EQ(state.shortcode_triggers.get().value(), std::vector<std::string>{":"});
  EXPECT_TRUE(state.item_shortcuts.get().value().empty());
  EXPECT_TRUE(state.snippets.get().value().empty());
  EXPECT_TRUE(state.shortcodes.get().value().empty());
  EXPECT_EQ(state.last_interaction.get().value(), created);
  EXPECT_FALSE(state.last_hide.get().value().has_value());
  EXPECT_EQ(state.pop_to_root_generation.load(), 0u);
  EXPECT_EQ(state.ui_scale.load(), 1.0);
  for (const auto* flag :
       {&state.launcher_visible, &state.focus_lock, &state.keep_expanded, &state.snippets_enabled,
        &state.snippet_monitor_registered, &state.expansion_in_progress}) {
    EXPECT_FALSE(flag->load());
  }
}

TEST_F(AppStateTest, MarkInteractionKeepsTheLatestTime) {
  clock->advance(5s);
  state.mark_interaction();
  clock->advance(7s);
  state.mark_interaction();
  EXPECT_EQ(state.last_interaction.get().value(), clock->now());
}

TEST_F(AppStateTest, MarkInteractionLeavesAPoisonedTimeAlone) {
  EXPECT_THROW((void)state.last_interaction.with([](auto&) { throw std::runtime_error("died"); }),
               std::runtime_error);
  clock->advance(5s);
  state.mark_interaction();  // must neither throw nor record
  EXPECT_TRUE(state.last_interaction.poisoned());
  EXPECT_FALSE(state.last_interaction.get().has_value());
}

TEST_F(AppStateTest, SnippetMonitorActsOnlyWhenSnippetsOnAndLauncherHiddenAndIdle) {
  struct Case {
    bool enabled, visible, expanding, active;
  };
  for (const auto& c : std::vector<Case>{{false, false, false, false},
                                         {true, false, false, true},
                                         {true, true, false, false},
                                         {true, false, true, false}}) {
    state.snippets_enabled = c.enabled;
    state.launcher_visible = c.visible;
    state.expansion_in_progress = c.expanding;
    EXPECT_EQ(state.snippet_monitor_active(), c.active) << c.enabled << c.visible << c.expanding;
  }
}

}  // namespace
}  // namespace kelvo::app_state
