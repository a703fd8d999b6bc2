#include "kelvo/launcher_placement/window_drag.h"

#include <gtest/gtest.h>

#include <limits>

#include "kelvo/host/window_registry.h"

namespace kelvo::launcher_placement {
namespace {

class WindowDragTest : public ::testing::Test {
 protected:
  WindowDragTest() {
    host::WindowConfig config;
    config.label = "note-1";
    config.position = host::WindowPosition{100, 200};
    window = windows.create(config).value();
  }

  host::WindowPosition position() const { return window->position(); }

  host::WindowRegistry windows;
  std::shared_ptr<host::Window> window;
  WindowDrag drag{windows};
};

TEST_F(WindowDragTest, MovesRelativeToWhereTheDragStarted) {
  drag.start("note-1");
  drag.move("note-1", 10, -5);
  drag.move("note-1", 30.4, 20.6);
  EXPECT_EQ(position(), (host::WindowPosition{130, 221}));

  drag.start("note-1");  // restarts from the current position
  drag.move("note-1", 1, 1);
  EXPECT_EQ(position(), (host::WindowPosition{131, 222}));
}

TEST_F(WindowDragTest, WithoutAStartNothingMovesAndNoDropRuns) {
  int drops = 0;
  drag.register_drop_handler("note-1", [&] { ++drops; });
  drag.move("note-1", 10, 10);
  drag.end("note-1");
  EXPECT_EQ(position(), (host::WindowPosition{100, 200}));
  EXPECT_EQ(drops, 0);

  drag.start("note-1");
  drag.end("note-1");
  drag.end("note-1");
  EXPECT_EQ(drops, 1);
  drag.start("missing");
  drag.move("missing", 1, 1);
  drag.end("missing");
}

TEST_F(WindowDragTest, UnusableDisplacementsMoveNothing) {
  const double inf = std::numeric_limits<double>::infinity();
  drag.start("note-1");
  for (auto [dx, dy] : {std::pair{std::nan(""), 0.0}, {0.0, inf}, {1e308, 0.0}, {0.0, -3e9}}) {
    drag.move("note-1", dx, dy);
    EXPECT_EQ(position(), (host::WindowPosition{100, 200})) << dx << "," << dy;
  }
}

TEST_F(WindowDragTest, TheAdjusterMayReplaceThePositionAndUseTheTables) {
  drag.register_move_adjuster("note-1", [&](PlacementPoint proposed) {
    // A callable may register again: no table lock is held while it runs.
    drag.register_drop_handler("note-1", [] {});
    return PlacementPoint{proposed.x, 0};
  });
  drag.start("note-1");
  drag.move("note-1", 5, 5);
  EXPECT_EQ(position(), (host::WindowPosition{105, 0}));
}

}  // namespace
}  // namespace kelvo::launcher_placement
