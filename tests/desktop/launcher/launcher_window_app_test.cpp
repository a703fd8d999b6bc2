// The launcher's window layer as the application sets it up and the page's
// commands drive it: the panel after start-up, the resize commands,
// appearance, paste.

#include <gtest/gtest.h>

#include "kelvo/base/json.h"

#include "kelvo/host/window.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/platform/input.h"
#include "kelvo/platform/system_appearance.h"
#include "kelvo/platform/workspace.h"
#include "test_app.h"

namespace kelvo::launcher {
namespace {

using namespace std::chrono_literals;
using json = kelvo::Json;

// Nothing is shown or invoked first, so these values are what application start-up alone leaves
// behind: a panel ordered in but fully transparent.
TEST(LauncherWindowAppTest, StartUpLeavesAPinnedParkedPanel) {
  testing::TestApp app;
  auto main = app.app().windows().get("main");
  // Held by value, so it is a snapshot; later changes to the window would not appear in it.
  const auto native = main->native();
  EXPECT_EQ(native.level, 25);
  EXPECT_EQ(native.style_mask, 128u);
  EXPECT_EQ(native.collection_behavior, 257u);
  EXPECT_TRUE(native.ordered_in);
  EXPECT_EQ(native.appearance, std::nullopt) << "the System theme follows the system";
  ASSERT_EQ(native.subviews.size(), 2u);
  EXPECT_EQ(native.subviews[0].tag, host::kVibrancyViewTag) << "below the web view";
  EXPECT_EQ(native.subviews[0].material, 13);
  EXPECT_EQ(native.subviews[1].frame.height, 480) << "the page keeps its full height";
  EXPECT_TRUE(native.layer_backed);
  EXPECT_EQ(main->panel().alpha, 0.0);
}

TEST(LauncherWindowAppTest, APaintedHeightChangeThroughTheCommands) {
  testing::TestApp app;
  auto main = app.app().windows().get("main");
  // Shown first because a parked panel is resized at once, whatever the timing, and the mask
  // checked below would never appear.
  ASSERT_TRUE(app.invoke("main", "show", {}));
  ASSERT_TRUE(app.invoke("main", "set_launcher_height", {{"height", 300}}));
  // The top edge is y plus height, since y is the bottom edge. It is saved here to prove that the
  // grow extends the window downwards.
  const double top = main->frame().y + main->frame().height;

  ASSERT_TRUE(app.invoke("main", "set_launcher_height",
                         {{"height", 420}, {"afterNextPresentationUpdate", true}}));
  EXPECT_EQ(main->frame().height, 420);
  EXPECT_EQ(main->frame().y + main->frame().height, top);
  // 420 - 300 = 120 points at the bottom stay hidden until the page has painted the new height.
  EXPECT_EQ(main->native().crop_mask, (host::WindowRect{0, 120, 750, 300}));
  // Confirmation, a paint and then a commit are all part of lifting the mask; pump runs the turns
  // they posted.
  ASSERT_TRUE(app.invoke("main", "confirm_launcher_paint", {}));
  main->paint();
  app.app().windows().commits().commit();
  app.pump();
  EXPECT_FALSE(main->native().crop_mask);

  // Deferred to the next commit, then cancelled: the grown strip is settled away.
  ASSERT_TRUE(app.invoke("main", "set_launcher_height",
                         {{"height", 460}, {"deferUntilNextCaCommit", true}}));
  // The frame has grown while only 420 points are still showing. Cancelling removes the hidden 40
  // points, and the commit after it must not bring the 460 back.
  EXPECT_EQ(main->frame().height, 460);
  ASSERT_TRUE(app.invoke("main", "cancel_launcher_resize", {}));
  EXPECT_EQ(main->frame().height, 420);
  app.app().windows().commits().commit();
  app.pump();
  EXPECT_EQ(main->frame().height, 420);
  EXPECT_FALSE(main->native().crop_mask);
}

TEST(LauncherWindowAppTest, UiScaleZoomsAndRepinsThePage) {
  testing::TestApp app;
  auto main = app.app().windows().get("main");
  ASSERT_TRUE(app.invoke("main", "set_ui_scale", {{"scale", 1.1}}));
  // Read after the command because it is a copy. The page is pinned at 480 * 1.1 = 528 and the
  // window is 750 * 1.1 = 825 wide; 1.1 has no exact binary form, so the products are compared
  // with a tolerance.
  const auto native = main->native();
  EXPECT_EQ(native.webview.zoom, 1.1);
  EXPECT_DOUBLE_EQ(native.subviews[1].frame.height, 528);
  EXPECT_DOUBLE_EQ(main->frame().width, 825);
}

TEST(LauncherWindowAppTest, PanelAppearanceIsStoredThenAppliedAndFollowsTheSystem) {
  testing::TestApp app;
  auto main = app.app().windows().get("main");
  // Matching is case-sensitive: "Dark" is not recognised and behaves like the system setting, with
  // no explicit appearance. Coming right after "dark", it also proves that the earlier appearance
  // is cleared.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"dark", "NSAppearanceNameDarkAqua"},
      {"Dark", std::nullopt},
      {"light", "NSAppearanceNameAqua"}};
  for (const auto& [pref, appearance] : cases) {
    SCOPED_TRACE(pref);
    ASSERT_TRUE(app.invoke("main", "set_panel_appearance", {{"pref", pref}}));
    // The command stores the preference and the window is changed in a later turn, so the turns
    // have to run before the appearance is read.
    app.pump();
    EXPECT_EQ(main->native().appearance, appearance);
  }

  // Material 3 serves as a marker. Applying an appearance sets it to 13, so a 3 that survives
  // means that the system change did not touch the panel.
  main->update_native(
      [](host::NativeWindowState& state) { host::find_subview(state, true)->material = 3; });
  app.system_appearance().switch_to(true);
  EXPECT_EQ(host::find_subview(main->native(), true)->material, 3) << "light stays light";
  ASSERT_TRUE(app.invoke("main", "set_panel_appearance", {{"pref", "system"}}));
  app.pump();
  // Marked again because choosing "system" applies an appearance itself. The 13 at the end can
  // then only come from the system switch.
  main->update_native(
      [](host::NativeWindowState& state) { host::find_subview(state, true)->material = 3; });
  app.system_appearance().switch_to(false);
  EXPECT_EQ(host::find_subview(main->native(), true)->material, 13);
}

TEST(LauncherWindowAppTest, SimulatePasteWaitsThenPostsToTheFrontmostProgram) {
  using Posted = platform::RecordingKeyInput::Posted;
  struct Case {
    const char* name;
    // Empty means that no frontmost program is set. The 0 is replaced by getpid() below, because
    // the real id is known only at run time.
    std::optional<pid_t> frontmost;  // 0: this process
    std::vector<Posted> posted;
  };
  // Another program gets a key down and a key up addressed to its process id. When this process is
  // in front, or none is known, a single paste_chord entry is expected instead.
  const Case cases[] = {
      {"another program", 4242, {{"key_down", 4242, 9, 0x100000}, {"key_up", 4242, 9, 0x100000}}},
      {"this program", 0, {{"paste_chord"}}},
      {"none", std::nullopt, {{"paste_chord"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new application for each case, so the recorded sleeps and key events start out empty.
    testing::TestApp app;
    if (c.frontmost)
      app.workspace().set_frontmost(platform::RunningApplication{
          "x.desktop", "", "x", *c.frontmost == 0 ? ::getpid() : *c.frontmost});
    auto pasted = app.invoke("main", "simulate_paste", {});
    ASSERT_TRUE(pasted) << pasted.error();
    EXPECT_EQ(*pasted, nullptr);
    // One wait of 50 ms is expected in every case, even when there is no other program to paste
    // into.
    EXPECT_EQ(app.sleeps(), std::vector<std::chrono::milliseconds>{50ms});
    EXPECT_EQ(app.input().posted(), c.posted);
  }
}

TEST(LauncherWindowAppTest, TheLaunchersKeyStateReachesPagesAndTheWorkspace) {
  testing::TestApp app;
  // Listens on the settings page, not the launcher's own, to show that the key events reach other
  // pages too.
  auto& page = app.page("settings");
  ASSERT_TRUE(app.invoke("main", "show", {}));
  EXPECT_EQ(page.events_named("main_panel_did_become_key").size(), 1u);
  // The workspace's focus flag follows the same key changes: set by the show and cleared by the
  // hide.
  EXPECT_TRUE(app.workspace().own_window_focused());
  ASSERT_TRUE(app.invoke("main", "hide", {}));
  EXPECT_EQ(page.events_named("main_panel_did_resign_key").size(), 1u);
  EXPECT_FALSE(app.workspace().own_window_focused());
}

}  // namespace
}  // namespace kelvo::launcher
