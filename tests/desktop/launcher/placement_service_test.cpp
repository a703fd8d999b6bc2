/*
 * Drives a placement service over a static display list, a window registry and a store in a
 * temporary directory. A placement is applied to the window, a drag is adjusted towards snap
 * lines, and the dropped corner is turned back into an anchor and saved. Displays are given in
 * pixels with y upwards, while window positions are expected in points with y downwards from the
 * primary display's top. Snap state spans calls, so the steps of a drag run in order.
 */
#include "kelvo/launcher_placement/placement_service.h"

#include <gtest/gtest.h>

#include "kelvo/base/json.h"

#include "inline_executor.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/window_registry.h"
#include "temp_directory.h"

namespace kelvo::launcher_placement {
namespace {

using json = kelvo::Json;

// The worked example's display (1440 x 900 points, a 25-point menu bar), a
// display at scale 2 to its left and one at scale 1 above it; pixels in
// screen space (y upwards).
const DisplayInfo kPrimary{{0, 0, 1440, 900}, {0, 0, 1440, 875}, 1.0, true};
// 2880 x 1800 pixels at scale 2 is 1440 x 900 points, so its left edge lies at -1440 in window
// positions.
const DisplayInfo kLeftRetina{{-2880, 0, 2880, 1800}, {-2880, 0, 2880, 1800}, 2.0, false};
const DisplayInfo kAbove{{0, 900, 1440, 900}, {0, 900, 1440, 900}, 1.0, false};

class PlacementServiceTest : public ::testing::Test {
 protected:
  // The body runs after the members below are initialised, so the service exists before either
  // window does. It finds them later by label, which is why the labels must match its
  // launcher_window option and kSnapGuidesWindow.
  PlacementServiceTest() {
    host::WindowConfig main;
    main.label = "main";
    main.size = {750, 480};
    launcher = windows.create(main).value();
    host::WindowConfig overlay;
    overlay.label = kSnapGuidesWindow;
    overlay.visible = false;
    guides_window = windows.create(overlay).value();
  }

  LauncherPlacement stored() const { return store->load(); }

  kelvo::testing::TempDir dir;
  host::StorePlugin stores{dir.path()};
  std::shared_ptr<PlacementStore> store = std::make_shared<PlacementStore>(stores);
  std::shared_ptr<StaticDisplayList> displays =
      std::make_shared<StaticDisplayList>(std::vector{kPrimary, kLeftRetina, kAbove}, 0);
  std::shared_ptr<SnapGuidesState> guides = std::make_shared<SnapGuidesState>();
  host::WindowRegistry windows;
  std::shared_ptr<host::Window> launcher;
  std::shared_ptr<host::Window> guides_window;
  // Holds posted work until run_all(), which lets a test look at the store before a background
  // save happens.
  kelvo::testing::QueuedExecutor blocking;
  double ui_scale = 1.0;
  std::vector<SnapGuideState> guide_events;
  int haptics = 0;
  PlacementService service{{.launcher_window = "main",
                            .store = store,
                            .displays = displays,
                            .guides = guides,
                            .ui_scale = [this] { return ui_scale; },
                            .emit_guides = [this](const auto& s) { guide_events.push_back(s); },
                            .alignment_haptic = [this] { ++haptics; }},
                           windows,
                           blocking};
};

// Default: x = (1440 - 750) / 2 = 345 and y = 0.16 * 900 = 144. Centred: y = (900 - 480) / 2 =
// 210. On the other displays the same offsets are added to that display's corner, and with no
// display under the pointer the result matches the primary's.
TEST_F(PlacementServiceTest, PlacesTheLauncherOnTheChosenDisplay) {
  struct Case {
    const char* name;
    LauncherPlacement placement;
    std::optional<std::size_t> pointer_on;
    host::WindowPosition expected;
  };
  const Case cases[] = {
      {"default", {}, 0, {345, 144}},
      {"centred", {LauncherMonitorChoice::Cursor, Centered{}, true}, 0, {345, 210}},
      {"left display at scale 2", {}, 1, {-1440 + 345, 144}},
      {"display above", {}, 2, {345, -900 + 144}},
      {"primary, wherever the pointer", {LauncherMonitorChoice::Primary, {}, true}, 2, {345, 144}},
      {"no pointer display", {}, std::nullopt, {345, 144}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    displays->move_pointer_to(c.pointer_on);
    ASSERT_TRUE(service.apply_placement(c.placement));
    EXPECT_EQ(launcher->position(), c.expected);
  }
}

TEST_F(PlacementServiceTest, ALegacyAnchorIsConvertedAndSavedInTheBackground) {
  // Half of 1440 x 900 is (720, 450), beyond the furthest corner that fits, (1440 - 750, 900 -
  // 480), so the window lands at (690, 420). As fractions of that travel this is Free{1, 1}, the
  // form saved below.
  ASSERT_TRUE(service.apply_placement({LauncherMonitorChoice::Cursor, LegacyFree{0.5, 0.5}, true}));
  EXPECT_EQ(launcher->position(), (host::WindowPosition{690, 420}));
  EXPECT_EQ(stored(), LauncherPlacement{}) << "not saved on the caller's thread";
  blocking.run_all();
  EXPECT_EQ(stored(), (LauncherPlacement{LauncherMonitorChoice::Cursor, Free{1, 1}, true}));
}

TEST_F(PlacementServiceTest, WhatCannotBePlacedIsNamed) {
  displays = std::make_shared<StaticDisplayList>(
      std::vector{DisplayInfo{{0, 0, 800, 600}, {0, 0, 800, 600}, 1.0, false}});
  PlacementService without_primary{{.launcher_window = "main",
                                    .store = store,
                                    .displays = displays,
                                    .guides = guides,
                                    .ui_scale = [] { return 1.0; },
                                    .emit_guides = [](const auto&) {},
                                    .alignment_haptic = [] {}},
                                   windows,
                                   blocking};
  // The one display is not marked primary, so a Primary placement has no target and the call
  // returns an error instead of picking another display.
  auto failed = without_primary.apply_placement({LauncherMonitorChoice::Primary, {}, true});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Not found: target monitor");

  launcher->destroy();
  failed = service.apply_placement({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Not found: launcher window");
}

// A guide event goes out when the state differs from the last one sent, so the second and third
// steps share a count of 2. Leaving the zone in x changes snappedX and emits without a haptic;
// entering it again does both.
TEST_F(PlacementServiceTest, SnapsWithinTwelvePointsPerAxisWithOneHapticPerEntry) {
  struct Step {
    PlacementPoint proposed;
    PlacementPoint expected;
    int haptics;  // so far
    std::size_t guide_events;
  };
  // The default position is (345, 144).
  const Step steps[] = {
      {{600, 400}, {600, 400}, 0, 1},                // first move: the overlay's first state
      {{345 + 11.9, 144 - 11.9}, {345, 144}, 1, 2},  // both axes at once: one haptic
      {{345 + 5, 144 + 5}, {345, 144}, 1, 2},        // moving within the zone
      {{345 + 12, 144}, {357, 144}, 1, 3},           // 12 points is outside
      {{345 - 3, 144}, {345, 144}, 2, 4},            // re-entering x
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(::testing::Message() << step.proposed.x << "," << step.proposed.y);
    EXPECT_EQ(service.adjust_for_snap(step.proposed), step.expected);
    EXPECT_EQ(haptics, step.haptics);
    EXPECT_EQ(guide_events.size(), step.guide_events);
  }
  // The second value is the panel's right edge at the snapped place, 345 + 750 = 1095.
  EXPECT_EQ(guide_events.front(), (SnapGuideState{345, 1095, 144, false, false}));
  EXPECT_EQ(json(guide_events[1]).dump(),
            R"({"leftX":345.0,"rightX":1095.0,"y":144.0,"snappedX":true,"snappedY":true})");
  EXPECT_EQ(guides->current(), guide_events.back());
  EXPECT_TRUE(guides_window->is_visible());
  EXPECT_TRUE(guides_window->panel().ignores_mouse);
  EXPECT_EQ(guides_window->size(), (host::WindowSize{1440, 900}));
}

TEST_F(PlacementServiceTest, WithSnappingOffThePanelFollowsThePointer) {
  // The point proposed below is 5 and 6 points from the default place, so it would snap if the
  // stored setting were on.
  ASSERT_TRUE(store->save({LauncherMonitorChoice::Cursor, {}, false}));
  EXPECT_EQ(service.adjust_for_snap({350, 150}), (PlacementPoint{350, 150}));
  EXPECT_TRUE(guide_events.empty());
  EXPECT_FALSE(guides_window->is_visible());
  EXPECT_EQ(haptics, 0);
}

TEST_F(PlacementServiceTest, ADropIsStoredAgainstTheDisplayUnderThePanel) {
  struct Case {
    host::WindowPosition corner;
    LauncherAnchor expected;
  };
  // On the centre line, a height that is neither the default nor the centre gives a bias, 300 /
  // 900. A corner off that line gives fractions of the 690 x 420 travel.
  const Case cases[] = {
      {{345, 144}, TopWeighted{kDefaultBias}}, {{345, 210}, Centered{}},
      {{345, 300}, TopWeighted{300.0 / 900}},  {{500, 300}, Free{500.0 / 690, 300.0 / 420}},
      {{-1440 + 345, 210}, Centered{}},  // on the display at scale 2
  };
  ASSERT_TRUE(store->save({LauncherMonitorChoice::Primary, {}, false}));
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.corner.x << "," << c.corner.y);
    // The proposal (0, 0) is not what gets stored: persist_dragged() goes by the window's own
    // position, set on the next line.
    service.adjust_for_snap({0, 0});
    launcher->set_position(c.corner);
    service.persist_dragged();
    EXPECT_EQ(stored(), (LauncherPlacement{LauncherMonitorChoice::Primary, c.expected, false}));
  }
  EXPECT_FALSE(guides->current());
  EXPECT_FALSE(guides_window->is_visible());
}

}  // namespace
}  // namespace kelvo::launcher_placement
