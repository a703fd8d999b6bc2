// The presets' geometry, window ids and bounds checks as pure functions:
// the monitor a window belongs to, each preset's frame, the display cycle
// with its clamps, and the texts of every refusal.

#include "layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvo::window_management {
namespace {

using Update = WindowBoundsUpdate;

// kB starts at x 1440, the column where kA ends, and differs from kA in both sides. A move between
// them therefore changes scale and offset at once.
const WindowBounds kA{0, 0, 1440, 900};
const WindowBounds kB{1440, 0, 1920, 1080};

// The checks are EXPECT and not ASSERT because ASSERT can only be used in a function that returns
// void. An action of another kind is recorded as a failure and yields an empty Update, which
// differs from a frame with values.
Update bounds_of(const Expected<PresetAction, AppError>& action) {
  EXPECT_TRUE(action) << action.error().text();
  const auto* set = std::get_if<SetBounds>(&*action);
  EXPECT_NE(set, nullptr);
  return set ? set->update : Update{};
}

// The monitor's origin is not zero, so a preset that left out the offset would fail. For the right
// half, x is 100 + 1000 / 2 = 600.
TEST(Layout, PresetFramesOnTheWindowsMonitor) {
  const WindowBounds m{100, 50, 1000, 800};
  // The third stays an unrounded double. Sums of it are grouped below, as in 100 + (t + t),
  // because floating-point addition depends on its order and the frames are compared with
  // EXPECT_EQ.
  const double t = 1000.0 / 3;
  struct Case {
    const char* id;
    Update frame;
  };
  // The last two frames are centred. "center" takes 80 percent of each side, 800 by 640, which
  // leaves margins of 100 and 80 and so x 200, y 130. "almost-maximize" takes 90 percent, 900 by
  // 720, with margins of 50 and 40.
  const std::vector<Case> cases = {
      {"left-half", {100, 50, 500, 800}},
      {"right-half", {600, 50, 500, 800}},
      {"top-half", {100, 50, 1000, 400}},
      {"bottom-half", {100, 450, 1000, 400}},
      {"top-left-quarter", {100, 50, 500, 400}},
      {"top-right-quarter", {600, 50, 500, 400}},
      {"bottom-left-quarter", {100, 450, 500, 400}},
      {"bottom-right-quarter", {600, 450, 500, 400}},
      {"left-third", {100, 50, t, 800}},
      {"center-third", {100 + t, 50, t, 800}},
      {"right-third", {100 + (t + t), 50, t, 800}},
      {"left-two-thirds", {100, 50, t + t, 800}},
      {"right-two-thirds", {100 + t, 50, t + t, 800}},
      {"first-fourth", {100, 50, 250, 800}},
      {"second-fourth", {350, 50, 250, 800}},
      {"third-fourth", {600, 50, 250, 800}},
      {"last-fourth", {850, 50, 250, 800}},
      {"center", {200, 130, 800, 640}},
      {"almost-maximize", {150, 90, 900, 720}},
  };
  // The window lies wholly on the one monitor. Its own place and size appear in no expected frame.
  const WindowBounds window{200, 100, 300, 200};
  for (const auto& c : cases)
    EXPECT_EQ(bounds_of(calculate_preset_action(c.id, window, {m})), c.frame) << c.id;
}

TEST(Layout, ThirdsAddTheThirdToItself) {
  // With the monitor at the origin, x is the sum of two thirds alone, with no offset to blur the
  // last bits.
  const auto right =
      bounds_of(calculate_preset_action("right-third", {0, 0, 10, 10}, {{0, 0, 1000, 500}}));
  const double t = 1000.0 / 3;
  // The comparison is exact, so an x reached by another formula, such as the width less one third,
  // could fail by a single bit.
  EXPECT_EQ(*right.x, t + t);
  EXPECT_EQ(*right.width, t);
  EXPECT_NE(std::floor(*right.x), *right.x);  // nothing is made whole
}

TEST(Layout, NoMonitorsMeansTheDefaultFrameAndMaximizeNeverComputesOne) {
  // The default frame is 1920 by 1080 at the origin, so its left half is 960 wide and keeps the
  // full height.
  EXPECT_EQ(bounds_of(calculate_preset_action("left-half", {5, 5, 100, 100}, {})),
            (Update{0, 0, 960, 1080}));
  // Maximize answers with a full screen action instead of bounds, so it needs no monitor to
  // measure.
  EXPECT_EQ(*calculate_preset_action("maximize", {5, 5, 100, 100}, {}),
            PresetAction(Fullscreen{true}));
  // A cycle needs a second display to go to. With none or just one, the answer is a successful
  // NoOp and not an error.
  for (const char* id : {"next-display", "previous-display"}) {
    EXPECT_EQ(*calculate_preset_action(id, {5, 5, 100, 100}, {}), PresetAction(NoOp{}));
    EXPECT_EQ(*calculate_preset_action(id, {5, 5, 100, 100}, {kA}), PresetAction(NoOp{}));
  }
}

TEST(Layout, UnknownIdsAreRefusedAsReceived) {
  // Ids match exactly: a capital letter, a trailing space or a space for the hyphen is enough for
  // a refusal. The 10000 characters show that the message repeats the id without cutting it.
  for (const std::string& id : std::vector<std::string>{"Maximize", "left-half ", "", "left half",
                                                        std::string(10000, 'x')}) {
    auto action = calculate_preset_action(id, {0, 0, 10, 10}, {kA});
    ASSERT_FALSE(action) << id;
    EXPECT_EQ(action.error().variant(), AppError::Variant::Validation);
    EXPECT_EQ(action.error().text(), "Unknown preset ID: " + id);
  }
}

TEST(Layout, TheCurrentMonitorByOverlapThenNearestCentreTiesToTheFirstSorted) {
  // "left-half" serves as the probe here, since its x and y are the origin of the monitor that was
  // chosen. Several cases pass the monitors out of order, so that a tie settled by the order given
  // would be noticed.
  const WindowBounds left{0, 0, 1000, 1000};
  const WindowBounds right{1000, 0, 1000, 1000};
  const WindowBounds below{0, 1000, 1000, 1000};
  struct Case {
    WindowBounds window;
    std::vector<WindowBounds> monitors;
    double x;  // of "left-half": the current monitor's x
    double y;
  };
  // In the first case the window spans x 900 to 1100 and covers 100 by 100 on each side of the
  // border. In the last it has no width, so distance decides from its centre (1500, 1550): about
  // 1001 to the centre of below, 1050 to that of right.
  const std::vector<Case> cases = {
      {{900, 100, 200, 100}, {right, left}, 0, 0},      // equal overlap: smaller x
      {{100, 900, 100, 200}, {below, left}, 0, 0},      // equal x: smaller y
      {{1500, 100, 600, 100}, {left, right}, 1000, 0},  // the larger overlap
      {{5000, 500, 10, 10}, {left, right}, 1000, 0},    // outside: nearest centre
      {{1000, 500, 0, 0}, {right, left}, 0, 0},         // no area, equal distance: first sorted
      {{1500, 1500, 0, 100}, {left, right, below}, 0, 1000},
  };
  for (const auto& c : cases) {
    const auto frame = bounds_of(calculate_preset_action("left-half", c.window, c.monitors));
    EXPECT_EQ(*frame.x, c.x) << c.window.x << "," << c.window.y;
    EXPECT_EQ(*frame.y, c.y) << c.window.x << "," << c.window.y;
  }
}

TEST(Layout, TheDisplayCycleKeepsRelativeSizeAndPlace) {
  struct Case {
    WindowBounds window;
    std::vector<WindowBounds> monitors;
    bool previous;
    Update result;
  };
  // In the first case 720 of 1440 is half, which gives 960 of 1920, and y is 100 / 900 * 1080 =
  // 120. In the third x scales to 1350 and y to 750, but a 300 by 250 window must end inside kA,
  // so they become 1140 and 650. In the last the width scales to 3 and is raised to 50, more than
  // the monitor's 30; the monitor's left and top edges then win over its right and bottom ones.
  const std::vector<Case> cases = {
      {{100, 100, 720, 450}, {kA, kB}, false, {1440 + (100.0 / 1440) * 1920, 120, 960, 540}},
      {{100, 100, 720, 450}, {kB, kA}, false, {1440 + (100.0 / 1440) * 1920, 120, 960, 540}},
      {{3240, 900, 400, 300}, {kA, kB}, true, {1140, 650, 300, 250}},
      {{3240, 900, 400, 300}, {kA, kB}, false, {1140, 650, 300, 250}},   // wraps
      {{-50, -50, 2000, 1500}, {kA, kB}, false, {1440, 0, 1920, 1080}},  // ratios capped
      {{10, 10, 100, 100}, {{0, 0, 1000, 1000}, {1000, 0, 30, 30}}, false, {1000, 0, 50, 50}},
  };
  for (const auto& c : cases) {
    auto update = calculate_target_display_bounds(c.window, c.monitors, c.previous);
    ASSERT_TRUE(update);
    // The expected numbers are not always written in the order the code computes them, so a few
    // units in the last place are allowed.
    EXPECT_DOUBLE_EQ(*update->x, *c.result.x);
    EXPECT_DOUBLE_EQ(*update->y, *c.result.y);
    EXPECT_DOUBLE_EQ(*update->width, *c.result.width);
    EXPECT_DOUBLE_EQ(*update->height, *c.result.height);
  }
  // A current monitor of no size takes 1920 x 1080 for its ratios.
  auto from_empty = calculate_target_display_bounds({0, 0, 960, 540},
                                                    {{0, 0, 0, 0}, {5000, 0, 1000, 1000}}, false);
  ASSERT_TRUE(from_empty);
  // The window overlaps neither monitor, and the empty one's centre is the nearer. 960 of 1920 and
  // 540 of 1080 are both half, hence 500 by 500 on the other monitor.
  EXPECT_EQ(*from_empty, (Update{5000, 0, 500, 500}));
}

TEST(Layout, SortingIsStableAndNanTies) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The widths 1 to 4 only label the entries. Order goes by x, then y, and the two at (10, 5) keep
  // the order they came in.
  const auto sorted = sort_monitors({{10, 5, 1, 1}, {0, 9, 2, 2}, {0, 1, 3, 3}, {10, 5, 4, 4}});
  ASSERT_EQ(sorted.size(), 4U);
  EXPECT_EQ(sorted[0].width, 3);
  EXPECT_EQ(sorted[1].width, 2);
  EXPECT_EQ(sorted[2].width, 1);
  EXPECT_EQ(sorted[3].width, 4);
  // NaN is neither less nor greater than anything, so the two count as equal and stay in place.
  EXPECT_EQ(sort_monitors({{nan, 0, 1, 1}, {nan, 0, 2, 2}})[0].width, 1);
  // Nothing of NaN or infinity crashes or hangs.
  const double inf = std::numeric_limits<double>::infinity();
  // Only success is asked for, not which frame comes out, because arithmetic on these values can
  // itself end in NaN.
  for (const WindowBounds& window :
       {WindowBounds{nan, nan, nan, nan}, WindowBounds{inf, -inf, inf, 1}})
    for (const char* id : {"left-half", "next-display", "center"})
      EXPECT_TRUE(calculate_preset_action(id, window, {kA, kB})) << id;
}

TEST(WindowIds, ParseAndRefusals) {
  struct Case {
    std::string id;
    std::optional<WindowId> parsed;
    std::string error;
  };
  // The pid is a signed 32-bit number and the second number an unsigned one, so 2147483648 and
  // 4294967296 are the first values too large for each. One leading plus is accepted, a space or a
  // second sign is not, and whatever follows a third colon is ignored. A wrong prefix or too few
  // parts gets the general refusal.
  const std::vector<Case> cases = {
      {"macos:123:456", WindowId{123, 456}, ""},
      {"macos:123:456:extra", WindowId{123, 456}, ""},
      {"macos:+12:+34", WindowId{12, 34}, ""},
      {"macos:-7:4294967295", WindowId{-7, 4294967295U}, ""},
      {"MACOS:1:2", std::nullopt, "Invalid macOS window ID: MACOS:1:2"},
      {"macos:1", std::nullopt, "Invalid macOS window ID: macos:1"},
      {"", std::nullopt, "Invalid macOS window ID: "},
      {"macos:abc:1", std::nullopt, "Invalid pid in window ID: macos:abc:1"},
      {"macos:2147483648:1", std::nullopt, "Invalid pid in window ID: macos:2147483648:1"},
      {"macos:+-1:1", std::nullopt, "Invalid pid in window ID: macos:+-1:1"},
      {"macos: 1:1", std::nullopt, "Invalid pid in window ID: macos: 1:1"},
      {"macos:1:-2", std::nullopt, "Invalid wid in window ID: macos:1:-2"},
      {"macos:1:4294967296", std::nullopt, "Invalid wid in window ID: macos:1:4294967296"},
      {"macos:1:99999999999999999999999", std::nullopt,
       "Invalid wid in window ID: macos:1:99999999999999999999999"},
      {"macos:1:", std::nullopt, "Invalid wid in window ID: macos:1:"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_window_id(c.id);
    if (c.parsed) {
      ASSERT_TRUE(parsed) << c.id;
      EXPECT_EQ(*parsed, *c.parsed);
      // The round trip compares parsed values and not texts, since "macos:+12:+34" is read but
      // would be written without the signs.
      EXPECT_EQ(parse_window_id(format_window_id(*parsed)).value(), *c.parsed);
    } else {
      ASSERT_FALSE(parsed) << c.id;
      EXPECT_EQ(parsed.error().text(), c.error);
    }
  }
}

TEST(BoundsUpdates, Validation) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Update update;
    std::string error;  // empty: accepted
  };
  // Width is judged before height: with NaN and -1 the message names the width. Numbers are
  // printed without an exponent, so -1e30 shows all the digits of its nearest double. There is no
  // least size beyond zero, and 0.5 passes.
  const std::vector<Case> cases = {
      {{}, "At least one of x, y, width, height must be set."},
      {{std::nullopt, std::nullopt, 0.0, std::nullopt}, "width must be positive, got 0"},
      {{std::nullopt, std::nullopt, std::nullopt, -2.5}, "height must be positive, got -2.5"},
      {{std::nullopt, std::nullopt, nan, -1.0}, "width must be finite"},
      {{std::nullopt, std::nullopt, 10.0, inf}, "height must be finite"},
      {{std::nullopt, std::nullopt, -1e30, std::nullopt},
       "width must be positive, got -1000000000000000019884624838656"},
      {{nan, -inf, std::nullopt, std::nullopt}, ""},  // x and y are not checked
      {{std::nullopt, std::nullopt, 0.5, 1e9}, ""},
  };
  for (const auto& c : cases) {
    auto checked = validate_bounds_update(c.update);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().text();
    } else {
      // The ASSERT stops the test before error() is read from a result that holds none.
      ASSERT_FALSE(checked) << c.error;
      EXPECT_EQ(checked.error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace kelvo::window_management
