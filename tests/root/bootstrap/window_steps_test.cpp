// The launcher and HUD panels as start-up leaves them, and the listeners it
// installs.

#include "kelvo/app_state/app_state.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/launcher/appearance.h"
#include "kelvo/launcher/settings_readers.h"
#include "startup_fixture.h"

namespace kelvo::bootstrap::testing {
namespace {

using json = kelvo::Json;

// Nests the settings under the store's own key, in the file the application reads from its data
// directory. Call it before the application starts, since the start-up steps under test take their
// values from that file.
void write_settings(const ProgramHome& home, const json& settings) {
  write_file(home.data_dir() / host::kSettingsStoreFile,
             json{{host::kSettingsStoreKey, settings}}.dump());
}

TEST(WindowStepsTest, LauncherStartsParkedAsACompactPanelAtTheUserScale) {
  ProgramHome home;
  write_settings(home, {{"appearance",
                         {{"launchView", "compact"},
                          {"hideCompactShowMore", true},
                          {"uiScale", 1.2},
                          {"theme", "dark"}}}});
  auto app = home.start();
  auto main = app->app().windows().get("main");
  ASSERT_TRUE(main);

  // At scale 1.2 the full compact height of 96 would come to about 115; hideCompactShowMore is
  // what brings the panel down to 67.
  EXPECT_EQ(main->size().height, 67u);
  EXPECT_EQ(main->native().appearance, launcher::kDarkAppearance);
  EXPECT_TRUE(main->native().ordered_in) << "parked, not closed";
  // Parked means ordered in but fully transparent and deaf to the mouse. That is why is_visible()
  // is false below although the native window is on screen.
  EXPECT_EQ(main->panel(), (host::PanelAttributes{.is_panel = true,
                                                  .non_activating = true,
                                                  .vibrancy = true,
                                                  .ignores_mouse = true,
                                                  .alpha = 0.0}));
  EXPECT_FALSE(main->is_visible());
  EXPECT_EQ(app->app().state().try_get<app_state::AppState>()->ui_scale, 1.2);
  EXPECT_EQ(app->app().state().try_get<launcher::ThemeState>()->theme,
            launcher::ThemePreference::Dark);

  auto hud = app->app().windows().get("hud");
  ASSERT_TRUE(hud);
  EXPECT_TRUE(hud->panel().is_panel);
  EXPECT_TRUE(hud->panel().non_activating);
}

TEST(WindowStepsTest, ShowOnStartUnparksTheLauncherUnlessALinkWasGiven) {
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"/usr/bin/kelvo", "--show-on-start"}, true},
      // Not a link of this (release) build.
      {{"/usr/bin/kelvo", "kelvo-dev://open", "--show-on-start"}, true},
      {{"/usr/bin/kelvo", "kelvo://open", "--show-on-start"}, false},
      {{"/usr/bin/kelvo"}, false},
  };
  for (const auto& [args, shown] : cases) {
    SCOPED_TRACE(args.back());
    // A new home for each case keeps the settings and state of one start from reaching the next.
    ProgramHome home;
    TestApp app(home.options(args));
    auto main = app.app().windows().get("main");
    EXPECT_EQ(main->is_visible(), shown);
    // Opacity and mouse handling have to change together with visibility: a transparent panel that
    // still took clicks would block whatever lies beneath it.
    EXPECT_EQ(main->panel().alpha, shown ? 1.0 : 0.0);
    EXPECT_EQ(main->panel().ignores_mouse, !shown);
  }
}

TEST(WindowStepsTest, LosingFocusHidesAndParksTheLauncherUnlessFocusLocked) {
  ProgramHome home;
  write_settings(home, {{"appearance", {{"launchView", "compact"}}}});
  TestApp app(home.options({"/usr/bin/kelvo", "--show-on-start"}));
  auto main = app.app().windows().get("main");
  auto state = app.app().state().try_get<app_state::AppState>();
  ASSERT_TRUE(main->is_visible());

  // The same event is sent with and without the lock, so the lock alone accounts for the different
  // outcome.
  state->focus_lock = true;
  app.app().events().emit("main_panel_did_resign_key", nullptr);
  // Pumping matters in the locked case too: without it, a hide that was still queued would go
  // unnoticed.
  app.pump();
  EXPECT_TRUE(main->is_visible());

  state->focus_lock = false;
  // Made taller than compact first, so the final height of 96 proves that hiding resets the size
  // and not that it never changed.
  main->set_size({main->size().width, 480});
  app.app().events().emit("main_panel_did_resign_key", nullptr);
  app.pump();
  EXPECT_FALSE(main->is_visible());
  EXPECT_FALSE(state->launcher_visible);
  EXPECT_EQ(main->panel().alpha, 0.0);
  EXPECT_EQ(main->size().height, 96u);  // back to compact
}

TEST(WindowStepsTest, LaunchViewChangeResizesTheLauncher) {
  ProgramHome home;
  write_settings(home, {{"appearance", {{"launchView", "compact"}, {"uiScale", 1.1}}}});
  auto app = home.start();
  auto main = app->app().windows().get("main");
  EXPECT_EQ(main->size().height, 106u);  // 96 × 1.1

  // Heights are scaled and rounded: 480 × 1.1 = 528 for the default view, 96 × 1.1 = 105.6, hence
  // 106, for compact. A payload that is not an object falls back to the default view. It comes
  // after compact so that the height has to change from 106 to 528.
  const std::pair<json, std::uint32_t> cases[] = {{json{{"launchView", "default"}}, 528},
                                                  {json{{"launchView", "compact"}}, 106},
                                                  {json("garbage"), 528}};
  for (const auto& [payload, height] : cases) {
    app->app().events().emit("kelvo:launch-view-changed", payload);
    app->pump();
    EXPECT_EQ(main->size().height, height) << payload;
  }
}

TEST(WindowStepsTest, ClosingTheSettingsWindowHidesIt) {
  ProgramHome home;
  auto app = home.start();
  auto settings = app->app().windows().get("settings");
  ASSERT_TRUE(settings);
  // Shown first, because a window that was never visible would pass the last check without any
  // close handling.
  settings->show();
  settings->request_close();
  app->pump();
  // The window stays registered after the close request, so it can be found and shown again
  // without being rebuilt.
  EXPECT_TRUE(app->app().windows().contains("settings"));
  EXPECT_FALSE(settings->is_visible());
}

}  // namespace
}  // namespace kelvo::bootstrap::testing
