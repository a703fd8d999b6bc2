// The launcher shell's pieces as the application wires them: pop to root on
// focus loss and setting changes, the placement commands.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kelvo/app_state/app_state.h"
#include "kelvo/base/json.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/launcher/launcher_panel.h"
#include "test_app.h"

namespace kelvo::launcher {
namespace {

using namespace std::chrono_literals;
using json = kelvo::Json;

// Keeps just the hide and pop-to-root events, in the order received, so unrelated events cannot
// disturb the exact comparisons below.
std::vector<std::string> names(const std::vector<testing::RecordedEvent>& events) {
  std::vector<std::string> out;
  for (const auto& event : events)
    if (event.name == "kelvo:launcher-did-hide" || event.name == "kelvo:pop-to-root")
      out.push_back(event.name);
  return out;
}

TEST(LauncherShellAppTest, FocusLossAnnouncesTheHideAndPopsAfterTheDelay) {
  testing::TestApp app;
  auto& page = app.page("main");
  // Taking the events also empties the page's list, so whatever start-up sent is not counted
  // later.
  page.take_events();
  // Sends the resign-key event by name without touching the window, so what follows comes from the
  // application's listener and not from a hide command.
  app.app().events().emit("main_panel_did_resign_key", nullptr);
  app.pump();
  EXPECT_EQ(names(page.take_events()), std::vector<std::string>{"kelvo:launcher-did-hide"});

  // Stops one second short of the 60-second delay; the next second completes it. The two steps
  // prove that the pop comes neither early nor late.
  app.advance(59s);
  EXPECT_EQ(names(page.take_events()), std::vector<std::string>{});
  app.advance(1s);
  EXPECT_EQ(names(page.take_events()), std::vector<std::string>{"kelvo:pop-to-root"});
}

TEST(LauncherShellAppTest, PlacementCommandsNormaliseAndRefuse) {
  testing::TestApp app;
  auto placement = app.invoke("main", "get_launcher_placement", {});
  ASSERT_TRUE(placement) << placement.error();
  EXPECT_EQ(*placement, json::parse(R"({"monitor":"cursor","anchor":{"kind":"topWeighted",
      "bias":0.16},"snapEnabled":true})"));

  // The bias of 3 is out of range but accepted, and reads back as 1.0. Leaving out snapEnabled is
  // accepted too.
  auto set =
      app.invoke("main", "set_launcher_placement",
                 {{"placement",
                   {{"monitor", "primary"}, {"anchor", {{"kind", "topWeighted"}, {"bias", 3}}}}}});
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(*set, nullptr);
  EXPECT_EQ(app.invoke("main", "get_launcher_placement", {})->at("anchor")["bias"], 1.0);

  // An unknown monitor rejects the whole placement, so the stored one must still be the "primary"
  // set above.
  auto refused =
      app.invoke("main", "set_launcher_placement",
                 {{"placement", {{"monitor", "screen"}, {"anchor", {{"kind", "centered"}}}}}});
  EXPECT_FALSE(refused);
  EXPECT_EQ(app.invoke("main", "get_launcher_placement", {})->at("monitor"), "primary");
}

TEST(LauncherShellAppTest, TheTwoPhaseShowPlacesAndRevealsThePanel) {
  testing::TestApp app;
  auto main = app.app().windows().get("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(app.invoke("main", "is_visible", {}).value(), false);

  // First phase: the window is ordered in at alpha 0 so that the page can paint unseen. The window
  // itself then says it is visible, while the is_visible command still answers false because the
  // user sees nothing.
  ASSERT_TRUE(app.invoke("main", "prepare_show", {}));
  EXPECT_TRUE(main->is_visible());
  EXPECT_EQ(main->panel().alpha, 0.0) << "transparent while the page paints";
  EXPECT_EQ(app.invoke("main", "is_visible", {}).value(), false);

  ASSERT_TRUE(app.invoke("main", "commit_show", {}));
  EXPECT_EQ(main->panel().alpha, 1.0);
  // A parked panel ignores the mouse, so revealing it must undo that as well as the alpha, or
  // clicks would go through the visible launcher. The position checked next is (1920 - 750) / 2 =
  // 585 and 172.8 rounded to 173.
  EXPECT_FALSE(main->panel().ignores_mouse);
  // The default placement on the one 1920 x 1080 display: centred, 16 % down.
  EXPECT_EQ(main->position(),
            (host::WindowPosition{static_cast<std::int32_t>((1920 - main->size().width) / 2),
                                  static_cast<std::int32_t>(std::lround(1080 * 0.16))}));
  EXPECT_EQ(app.invoke("main", "is_visible", {}).value(), true);
}

TEST(LauncherShellAppTest, HideParksAndAFocusLockedHideStaysQuiet) {
  testing::TestApp app;
  auto& page = app.page("main");
  auto main = app.app().windows().get("main");
  ASSERT_TRUE(app.invoke("main", "show", {}));
  EXPECT_EQ(main->panel().alpha, 1.0);
  page.take_events();

  // While the lock is held a hide still parks the panel but announces nothing. Two minutes is well
  // past the 60-second delay, so a late pop to root would be caught as well.
  ASSERT_TRUE(app.invoke("main", "set_focus_lock", {{"locked", true}}));
  ASSERT_TRUE(app.invoke("main", "hide", {}));
  EXPECT_EQ(main->panel().alpha, 0.0);
  EXPECT_TRUE(main->panel().ignores_mouse);
  EXPECT_EQ(app.invoke("main", "is_visible", {}).value(), false);
  app.advance(2min);
  EXPECT_EQ(names(page.take_events()), std::vector<std::string>{});

  // The same show and hide without the lock does announce, which shows that the earlier silence
  // came from the lock. No time passes here, so only the hide event appears.
  ASSERT_TRUE(app.invoke("main", "set_focus_lock", {{"locked", false}}));
  ASSERT_TRUE(app.invoke("main", "show", {}));
  ASSERT_TRUE(app.invoke("main", "hide", {}));
  EXPECT_EQ(names(page.take_events()), std::vector<std::string>{"kelvo:launcher-did-hide"});
}

TEST(LauncherShellAppTest, DraggingTheLauncherSnapsShowsTheGuidesAndStoresTheDrop) {
  testing::TestApp app;
  auto& guides_page = app.page("snap-guides");
  auto& main_page = app.page("main");
  auto main = app.app().windows().get("main");
  auto overlay = app.app().windows().get("snap-guides");
  // The launcher has not been shown, so it need not be at its default position. Working the deltas
  // out from start drops it at (596.9, 177.8) wherever it began, 11.9 and 5 points from the
  // default.
  const auto start = main->position();
  // The default position on the one 1920 x 1080 display is (585, 172.8).
  const json move = {{"label", "main"}, {"dx", 585 + 11.9 - start.x}, {"dy", 172.8 + 5 - start.y}};

  ASSERT_TRUE(app.invoke("main", "window_drag_start", {{"label", "main"}}));
  ASSERT_TRUE(app.invoke("main", "window_drag_move", move));
  // Both offsets are close enough to snap, so the window lands on the default position, with 172.8
  // rounded to 173.
  EXPECT_EQ(main->position(), (host::WindowPosition{585, 173}));
  EXPECT_TRUE(overlay->is_visible());
  EXPECT_TRUE(overlay->panel().ignores_mouse);
  auto guide = app.invoke("snap-guides", "get_snap_guide_state", {});
  ASSERT_TRUE(guide) << guide.error();
  // The fallback is false, so a missing key fails the check just as an unsnapped axis would.
  EXPECT_EQ(guide->value("snappedX", false), true);
  EXPECT_EQ(guides_page.events_named("snap-guides:state").size(), 1u);
  EXPECT_TRUE(main_page.events_named("snap-guides:state").empty()) << "to the overlay only";

  ASSERT_TRUE(app.invoke("main", "window_drag_end", {{"label", "main"}}));
  EXPECT_FALSE(overlay->is_visible());
  EXPECT_EQ(app.invoke("snap-guides", "get_snap_guide_state", {}).value(), nullptr);
  // The exact 0.16 comes back. Working it out from the rounded window position would give 173 /
  // 1080, about 0.1602, and the comparison would fail.
  EXPECT_EQ(app.invoke("main", "get_launcher_placement", {})->at("anchor"),
            json::parse(R"({"kind":"topWeighted","bias":0.16})"));
}

TEST(UiScaleTest, SnapsToTheThreeSteps) {
  // The midpoint 1.05 goes down to 1.0. Finite values outside the range go to the nearest end, but
  // NaN and infinity both give 1.0, so infinity is not treated as a very large scale.
  const std::pair<double, double> cases[] = {
      {1.04, 1.0},         {1.05, 1.0},
      {1.06, 1.1},         {1.16, 1.2},
      {0.5, 1.0},          {3.0, 1.2},
      {1.1, 1.1},          {-1e308, 1.0},
      {std::nan(""), 1.0}, {std::numeric_limits<double>::infinity(), 1.0},
  };
  for (const auto& [scale, expected] : cases) EXPECT_EQ(snap_ui_scale(scale), expected) << scale;
}

TEST(LauncherShellAppTest, UiScaleAndHeightResizeThePanel) {
  testing::TestApp app;
  auto main = app.app().windows().get("main");
  ASSERT_TRUE(app.invoke("main", "set_ui_scale", {{"scale", 1.16}}));
  EXPECT_EQ(app.app().state().try_get<app_state::AppState>()->ui_scale, 1.2);
  // 1.16 snaps to 1.2, and the default 750 x 480 becomes 750 * 1.2 = 900 by 480 * 1.2 = 576.
  EXPECT_EQ(main->size(), (host::WindowSize{900, 576}));

  struct Case {
    double height;
    std::optional<std::uint32_t> expected;  // none: refused
  };
  // The scale of 1.2 set above still applies, so 100 gives 120. The limits of 50 and 2000 are
  // inclusive and are checked before scaling: 2000 is accepted although the window becomes 2400
  // tall.
  const Case cases[] = {
      {100, 120},           {50, 60}, {2000, 2400}, {49.9, std::nullopt}, {2000.1, std::nullopt},
      {1e308, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    auto set = app.invoke("main", "set_launcher_height", {{"height", c.height}});
    ASSERT_EQ(set.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(main->size().height, *c.expected);
    }
  }
  auto refused = app.invoke("main", "set_launcher_height", {{"height", 49.9}});
  // The error is a JSON value, so its dumped text is searched for the message instead of being
  // compared whole.
  EXPECT_NE(refused.error().dump().find("launcher height must be between 50 and 2000, got 49.9"),
            std::string::npos)
      << refused.error();
}

}  // namespace
}  // namespace kelvo::launcher
