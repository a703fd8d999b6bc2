// The panel and window operations on in-memory windows.

#include "kelvo/launcher/panel_window.h"

#include <gtest/gtest.h>

#include <deque>

#include "kelvo/base/json.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/host/window.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/launcher/appearance.h"
#include "kelvo/launcher/window_ops.h"
#include "kelvo/platform/system_appearance.h"

namespace kelvo::launcher {
namespace {

using namespace std::chrono_literals;

// Fixture for panel and window operations on windows that start hidden. Turns, timers and commits
// are moved by hand, so a reveal can be examined before, at and after the moment it becomes due.
class PanelWindowTest : public ::testing::Test {
 protected:
  std::shared_ptr<host::Window> make(const std::string& label) {
    host::WindowConfig config;
    config.label = label;
    config.size = {750, 480};
    config.visible = false;
    return windows.create(config).value();
  }
  void run_turns() {
    while (!turns.empty()) {
      // Taken off the queue before it runs, because a turn may post another one; the loop then
      // runs that one too.
      auto turn = std::move(turns.front());
      turns.pop_front();
      turn();
    }
  }

  host::WindowRegistry windows;
  ManualClock clock;
  // Declared after clock, from which it is constructed.
  host::ManualTimerService timers{clock};
  std::deque<std::function<void()>> turns;
  // Stands in for posting to the main thread: the work is only stored, and runs when the test
  // calls run_turns.
  std::function<void(std::function<void()>)> post = [this](std::function<void()> work) {
    turns.push_back(std::move(work));
  };
};

TEST_F(PanelWindowTest, PanelsGetTheirLevelsMasksAndBehaviour) {
  struct Case {
    const char* label;
    // The three set-up functions share one signature, so a plain function pointer lets one loop
    // check them all.
    kelvo::Expected<void, AppError> (*setup)(host::Window&);
    int level;
    std::uint64_t mask;
    bool key_only_if_needed;
  };
  // The style masks differ by a single bit: 136 is 128 + 8, and only the sticky window has the
  // extra 8. The collection behaviour is the same for all three and is checked as a constant in
  // the loop.
  const Case cases[] = {{"main", &setup_spotlight_window, 25, 128, true},
                        {"hud", &setup_hud_window, 26, 128, false},
                        {"sticky-1", &setup_sticky_window, 3, 136, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto window = make(c.label);
    ASSERT_TRUE(c.setup(*window));
    const auto native = window->native();
    EXPECT_EQ(native.level, c.level);
    EXPECT_EQ(native.style_mask, c.mask);
    EXPECT_EQ(native.collection_behavior, 257u);
    EXPECT_EQ(native.becomes_key_only_if_needed, c.key_only_if_needed);
    EXPECT_TRUE(window->panel().is_panel);
  }
  auto refused = make("sticky-2");
  // Makes the conversion to a panel fail. The set-up must then pass the error on and stop before
  // changing the level, which stays at 0.
  refused->update_native([](host::NativeWindowState& state) { state.panel_refusal = "no panels"; });
  EXPECT_EQ(setup_sticky_window(*refused).error().message(),
            AppError::platform("no panels").message());
  EXPECT_FALSE(refused->panel().is_panel);
  EXPECT_EQ(refused->native().level, 0);
}

TEST_F(PanelWindowTest, ParkAndRevealAndTheKeyEvents) {
  auto window = make("main");
  ASSERT_TRUE(setup_spotlight_window(*window));
  add_vibrancy(*window);
  host::EventBus events;
  std::vector<std::string> heard;
  // One listener serves both events, so heard gives their order as well as their number.
  auto record = [&](const std::string& name, const kelvo::Json&) { heard.push_back(name); };
  auto became = events.listen(kBecomeKeyEvent, record);
  auto resigned = events.listen(kResignKeyEvent, record);
  auto forwarding = forward_key_events(*window, events);

  // Prewarming orders the panel in at alpha 0 without making it key, so neither key event may be
  // heard yet.
  prewarm_launcher_panel(*window);
  EXPECT_TRUE(window->native().ordered_in);
  EXPECT_EQ(window->panel().alpha, 0.0);
  EXPECT_TRUE(heard.empty()) << "a panel that is not key is not reordered";

  int placed = 0;
  // The placement fails on purpose. The reveal calls it once and goes on regardless, so the panel
  // still becomes opaque, clickable and focused.
  reveal_launcher_panel(*window, [&]() -> kelvo::Expected<void, AppError> {
    ++placed;
    return kelvo::Unexpected(AppError::platform("no display"));
  });
  EXPECT_EQ(placed, 1);
  EXPECT_EQ(window->panel().alpha, 1.0);
  EXPECT_FALSE(window->panel().ignores_mouse);
  EXPECT_TRUE(window->is_focused());
  EXPECT_TRUE(window->native().first_responder_is_webview);

  // Parking gives up key status but keeps the window ordered in, and the last script the page
  // evaluates is the park script.
  park_launcher_panel(*window);
  EXPECT_FALSE(window->is_focused());
  EXPECT_TRUE(window->native().ordered_in) << "never closed, only parked";
  EXPECT_EQ(window->native().evaluated_scripts.back(), kParkScript);
  // One event of each kind over the whole cycle: prewarming adds none, and revealing and parking
  // do not repeat theirs.
  EXPECT_EQ(heard, (std::vector<std::string>{kBecomeKeyEvent, kResignKeyEvent}));
}

TEST_F(PanelWindowTest, FirstPaintRevealWaitsForThePresentedFrameOrItsWatchdog) {
  auto painted = make("settings");
  // The window is ordered in at once but kept transparent, so the page can paint before anything
  // is seen. A commit alone does not reveal it; a frame must have been painted first.
  reveal_window_after_first_paint(painted, 250ms, timers, post);
  EXPECT_TRUE(painted->is_visible());
  EXPECT_EQ(painted->panel().alpha, 0.0);
  windows.commits().commit();
  EXPECT_EQ(painted->panel().alpha, 0.0) << "no frame presented yet";
  painted->paint();
  windows.commits().commit();
  // No posted turns are run between the commit and this check, so the reveal happens within the
  // commit itself.
  EXPECT_EQ(painted->panel().alpha, 1.0);
  EXPECT_TRUE(painted->is_focused());

  auto silent = make("onboarding");
  reveal_window_after_first_paint(silent, 400ms, timers, post);
  // One millisecond short of the watchdog. The turns are run here as well, so a reveal posted too
  // early would be noticed.
  timers.advance(399ms);
  run_turns();
  EXPECT_EQ(silent->panel().alpha, 0.0);
  timers.advance(1ms);
  run_turns();
  EXPECT_EQ(silent->panel().alpha, 1.0);
  EXPECT_TRUE(silent->is_focused());

  auto old_webkit = make("sticky-1");
  // Without the presentation hook there is no painted frame to wait for, so the window is shown
  // opaque straight away.
  old_webkit->update_native(
      [](host::NativeWindowState& state) { state.webview.has_presentation_hook = false; });
  reveal_window_after_first_paint(old_webkit, 400ms, timers, post);
  EXPECT_TRUE(old_webkit->is_visible());
  EXPECT_EQ(old_webkit->panel().alpha, 1.0);
  // Counts the timers left by all three windows: the painted one and the silent one have none
  // pending, and the last reveal started none.
  EXPECT_EQ(timers.pending_count(), 0u);
}

TEST_F(PanelWindowTest, WindowOperationsAndTheirNullForms) {
  auto window = make("main");
  window->set_frame({10, 20, 750, 480});
  // Only the width changes; the origin and the height stay as they were.
  ASSERT_TRUE(set_window_width(window.get(), 900));
  EXPECT_EQ(window->frame(), (host::WindowRect{10, 20, 900, 480}));
  EXPECT_EQ(window->size(), (host::WindowSize{900, 480}));

  // Screen space hangs from the primary display's top; drag space is the framework's view.
  window->set_screen(900, 2.0);
  // Positions count down from the top of the 900-point screen while frames count up from the
  // bottom: 900 - 50 - 480 = 370.
  window->set_position({100, 50});
  EXPECT_EQ(window->frame(), (host::WindowRect{100, 370, 900, 480}));
  window->set_frame({100.25, 370, 900, 479.5});
  // Position and size are rounded to whole numbers: 900 - 370 - 479.5 = 50.5 becomes 51 and 479.5
  // becomes 480. The frame itself keeps its fractions, as the last check shows.
  EXPECT_EQ(window->position(), (host::WindowPosition{100, 51}));
  EXPECT_EQ(window->size(), (host::WindowSize{900, 480}));
  EXPECT_EQ(window->frame().height, 479.5);

  // A null window reads as opaque, without a frame and not key. Setting its width reports failure,
  // and the calls that return nothing just do nothing.
  EXPECT_EQ(window_alpha(nullptr), 1.0);
  EXPECT_EQ(get_window_frame(nullptr), std::nullopt);
  EXPECT_FALSE(is_key_window(nullptr));
  EXPECT_FALSE(set_window_width(nullptr, 900));
  set_window_alpha(nullptr, 0.5);
  reseat_first_responder(nullptr);

  // A content view with only the vibrancy view: nothing to reseat or configure.
  window->update_native([](host::NativeWindowState& state) {
    // Replaces the whole list, so no web view is left to find. Both calls below must notice that
    // and leave the window's state unchanged.
    state.subviews = {host::ContentSubview{.tag = host::kVibrancyViewTag}};
  });
  reseat_first_responder(window.get());
  configure_launcher_webkit_features(window.get());
  EXPECT_FALSE(window->native().first_responder_is_webview);
  EXPECT_TRUE(window->native().webview.enabled_features.empty());
}

TEST_F(PanelWindowTest, WebKitFeaturesAreSetOnceFromTheFirstListThatHasThem) {
  struct Case {
    const char* name;
    // Feature names as the web view offers them, grouped into lists that are searched in order.
    std::vector<std::vector<std::string>> lists;
    // When false there is no way to turn a feature on or off, so nothing may be recorded even if a
    // wanted name is listed.
    bool has_switch;
    std::map<std::string, bool> enabled;
  };
  // The idle callback feature is accepted under either of its two names and turned on, while the
  // 60 FPS preference is turned off, hence the false. Unrelated names such as "Other" are left
  // alone.
  const Case cases[] = {
      {"idle callback only",
       {{"RequestIdleCallback", "Other"}},
       true,
       {{"RequestIdleCallback", true}}},
      {"all three across lists",
       {{"RequestIdleCallbackEnabled"},
        {"RequestIdleCallbackEnabled", "PreferPageRenderingUpdatesNear60FPSEnabled"}},
       true,
       {{"RequestIdleCallbackEnabled", true},
        {"PreferPageRenderingUpdatesNear60FPSEnabled", false}}},
      {"no feature switch", {{"RequestIdleCallback"}}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = make(std::string("w-") + c.name);
    // The lists have to be in place before the configure call, which reads them from the window's
    // state.
    window->update_native([&](host::NativeWindowState& state) {
      state.webview.feature_lists = c.lists;
      state.webview.has_feature_switch = c.has_switch;
    });
    configure_launcher_webkit_features(window.get());
    EXPECT_EQ(window->native().webview.enabled_features, c.enabled);
  }
}

TEST_F(PanelWindowTest, AppearanceKeepsTheMaterialAndFollowsTheSystemOnlyWhenAsked) {
  auto window = make("main");
  add_vibrancy(*window);
  // Starts from a different material, so the 13 checked afterwards can only have been set by the
  // apply call.
  window->update_native(
      [](host::NativeWindowState& state) { host::find_subview(state, true)->material = 7; });
  apply_panel_appearance(window.get(), PanelAppearance::Dark);
  EXPECT_EQ(window->native().appearance, kDarkAppearance);
  EXPECT_EQ(host::find_subview(window->native(), true)->material, 13);

  platform::FakeSystemAppearance system;
  auto preference = PanelAppearance::Dark;
  int applied = 0;
  // The preference is passed as a callback and read at every system change. Changing the local
  // variable between two switches is therefore enough, with no need to install the observer again.
  auto observer = install_appearance_observer(
      system, [&] { return preference; }, [&] { ++applied; });
  system.switch_to(true);
  EXPECT_EQ(applied, 0) << "an explicit preference ignores the system";
  preference = PanelAppearance::System;
  system.switch_to(false);
  EXPECT_EQ(applied, 1);

  EXPECT_EQ(detect_system_appearance(system), PanelAppearance::Light);
  // The system can also report no appearance at all, and that counts as dark.
  system.switch_to(std::nullopt);
  EXPECT_EQ(detect_system_appearance(system), PanelAppearance::Dark);
  // The system currently resolves to dark, so getting Light back shows that an explicit preference
  // wins over it.
  EXPECT_EQ(resolve_theme_preference(system, PanelAppearance::Light), PanelAppearance::Light);
  // Only the exact lower-case words select an explicit theme; other text, such as "Dark", falls
  // back to following the system instead of failing.
  const std::pair<const char*, PanelAppearance> texts[] = {{"light", PanelAppearance::Light},
                                                           {"dark", PanelAppearance::Dark},
                                                           {"Dark", PanelAppearance::System},
                                                           {"", PanelAppearance::System}};
  for (const auto& [text, expected] : texts) EXPECT_EQ(theme_preference_from(text), expected);
}

}  // namespace
}  // namespace kelvo::launcher
