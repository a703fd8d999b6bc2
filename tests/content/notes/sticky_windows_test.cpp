// Sticky-note windows as in-memory host windows, on a real database, with the
// debounce and the first-paint fallback on the manual clock.

#include "kelvo/base/json.h"

#include "kelvo/base/clock.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/sticky_window/sticky_window.h"
#include "kelvo/storage/notes.h"
#include "kelvo/storage/notes_fts.h"
#include "kelvo/storage/sticky_notes.h"
#include "store_fixture.h"

namespace kelvo::sticky_window {
namespace {

namespace sticky = storage::sticky_notes;
using namespace std::chrono_literals;

// Drives the sticky-window service against an in-memory window registry and a real database, with
// time moved by hand. The tests open, move, close and restore windows, then compare the window's
// state with the row the service stored. Delayed work, such as geometry saves and the reveal
// fallback, runs when a test advances the timers. Notes and sticky rows live in the same database,
// which is how restoring can tell orphans apart.
class StickyWindowsTest : public storage::testing::StoreFixture {
 protected:
  // The managed state is filled before the service is built from it. Tasks handed to the service's
  // dispatcher run at once on the calling thread, so their effects can be checked as soon as a
  // call returns.
  StickyWindowsTest() {
    state.manage(data);
    state.manage(std::make_shared<platform::KeystoreState>(platform::DataKey(key), false));
    state.manage(*storage::notes::NotesFts::new_in_memory());
    state.manage(bus);
    subscription = bus->listen(
        "notes:changed", [this](const std::string&, const kelvo::Json& p) { events.push_back(p); });
    service = std::make_unique<StickyWindows>(StickyDependencies{
        windows, timers, [](std::function<void()> task) { task(); }, state, clock});
  }

  // A missing row records a failure and returns a default note, so the calling test carries on to
  // its other checks.
  sticky::StickyNote row(const std::string& id) {
    const auto rows = sticky::list(conn());
    for (const auto& r : *rows)
      if (r.note_id == id) return r;
    ADD_FAILURE() << "no row for " << id;
    return {};
  }
  // Stores a real note, without which a sticky row of the same id counts as an orphan when windows
  // are restored.
  void note(const std::string& id) {
    ASSERT_TRUE(storage::notes::upsert(conn(), {id, "", "", 1, 1, false}, key));
  }

  // Member order matters here: the timers are built from a reference to this clock, so it must be
  // declared before them.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  host::ManualTimerService timers{*clock};
  host::WindowRegistry windows;
  host::ManagedState state;
  std::shared_ptr<host::EventBus> bus = std::make_shared<host::EventBus>();
  host::EventSubscription subscription;
  std::vector<kelvo::Json> events;
  // Declared last so that it is destroyed first, while the windows, timers and state it was given
  // still exist.
  std::unique_ptr<StickyWindows> service;
};

TEST(StickyGeometryTest, AddressesAndPlacement) {
  // The id is percent-encoded in the address, where "/", "&" or "#" would change the meaning of
  // the query, but it goes into the window label unchanged.
  EXPECT_EQ(page_address("3f2a-b"), "/sticky?id=3f2a-b");
  EXPECT_EQ(page_address("a/b&c#d e"), "/sticky?id=a%2Fb%26c%23d%20e");
  EXPECT_EQ(window_label("a/b"), "sticky-a/b");

  const host::Monitor twice{{0, 0}, {2560, 1600}, 2.0};  // 1280 x 800 points
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    sticky::StickyNote stored;
    std::optional<host::Monitor> monitor;
    double x, y, width, height;
  };
  // Stored positions are clamped so the window fits the monitor, in points: on a width of 1280, a
  // 320-wide window can start no further right than 960, and -300 becomes 0. A window wider than
  // the monitor starts at its left edge and keeps its width. Non-finite positions become 120, and
  // sizes that are non-finite, zero or negative become 320 x 260. Without a monitor, finite values
  // pass through untouched.
  const std::vector<Case> cases = {
      {"inside", {"n", 100, 50, 320, 260, 0}, twice, 100, 50, 320, 260},
      {"far outside", {"n", 5000, -300, 320, 260, 0}, twice, 960, 0, 320, 260},
      {"wider than the monitor", {"n", 500, 10, 2000, 260, 0}, twice, 0, 10, 2000, 260},
      {"no monitor", {"n", 5000, -300, 320, 260, 0}, std::nullopt, 5000, -300, 320, 260},
      {"non-finite", {"n", nan, inf, -inf, nan, 0}, std::nullopt, 120, 120, 320, 260},
      {"non-finite on a monitor", {"n", inf, nan, 0, -5, 0}, twice, 120, 120, 320, 260},
      {"offset monitor",
       {"n", 0, 0, 100, 100, 0},
       host::Monitor{{2560, 400}, {1920, 1080}, 1.0},
       2560,
       400,
       100,
       100},
  };
  for (const auto& c : cases) {
    const auto placed = placed_on(c.stored, c.monitor);
    EXPECT_EQ(placed.x, c.x) << c.what;
    EXPECT_EQ(placed.y, c.y) << c.what;
    EXPECT_EQ(placed.width, c.width) << c.what;
    EXPECT_EQ(placed.height, c.height) << c.what;
  }
}

TEST_F(StickyWindowsTest, OpeningCascadesAndRevealsAfterFirstPaint) {
  // Each further window is placed 28 points right of and below the last, giving 120, 148 and 176.
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(service->open(id));
  EXPECT_EQ(row("a").x, 120);
  EXPECT_EQ(row("b").y, 148);
  EXPECT_EQ(row("c").x, 176);
  EXPECT_EQ(row("c").width, 320);
  EXPECT_EQ(row("c").height, 260);
  auto window = windows.get("sticky-c");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->url(), "/sticky?id=c");
  EXPECT_EQ(window->title(), "Sticky Note");
  const auto config = window->snapshot();
  EXPECT_FALSE(config.decorations);
  EXPECT_TRUE(config.transparent);
  EXPECT_TRUE(config.always_on_top);
  timers.advance(kRevealFallback);  // the page never paints: the fallback shows it
  EXPECT_TRUE(window->is_visible());
  EXPECT_TRUE(window->is_focused());
}

TEST_F(StickyWindowsTest, ThreeMovesMakeOneWriteAfterTheLast) {
  ASSERT_TRUE(service->open("n"));
  auto window = windows.get("sticky-n");
  timers.advance(kRevealFallback);
  window->set_position({200, 200});
  timers.advance(100ms);
  window->set_position({300, 300});
  timers.advance(100ms);
  window->set_position({400, 410});
  // The last move came at 200 ms, so its save is due at 600 ms. This step reaches 599 ms and the
  // row must still hold the opening position; one more millisecond writes the final one.
  timers.advance(399ms);  // the first two bursts' timers have fired and found newer events
  EXPECT_EQ(row("n").x, 120);
  timers.advance(1ms);
  EXPECT_EQ(row("n").x, 400);
  EXPECT_EQ(row("n").y, 410);
}

TEST_F(StickyWindowsTest, GeometryIsStoredInPointsOnAScaledDisplay) {
  ASSERT_TRUE(service->open("n"));
  auto window = windows.get("sticky-n");
  // At scale 2.0 the row must still hold 300 x 200, not the 600 x 400 pixels the window covers.
  window->set_screen(800, 2.0);
  window->set_size({300, 200});
  timers.advance(kGeometrySaveDelay);
  EXPECT_EQ(row("n").width, 300);
  EXPECT_EQ(row("n").height, 200);
}

TEST_F(StickyWindowsTest, ClosingHidesAndUnsticksAndOpeningShowsTheSameWindow) {
  // Closing a note that has no window is a success, not an error.
  ASSERT_TRUE(service->close("never"));
  ASSERT_TRUE(service->open("n"));
  auto window = windows.get("sticky-n");
  timers.advance(kRevealFallback);
  // The window is closed before the delayed save is due, and closing removes the row. The position
  // survives because the hidden window itself keeps it.
  window->set_position({640, 480});
  ASSERT_TRUE(service->close("n"));
  EXPECT_FALSE(window->is_visible());
  EXPECT_FALSE(*sticky::is_stuck(conn(), "n"));
  ASSERT_TRUE(service->open("n"));
  EXPECT_EQ(windows.get("sticky-n"), window);
  EXPECT_TRUE(window->is_visible());
  EXPECT_EQ(row("n").x, 640);  // the new row takes the window's real geometry

  window->request_close();  // the user's close hides and unsticks
  EXPECT_FALSE(window->is_destroyed());
  EXPECT_FALSE(window->is_visible());
  EXPECT_FALSE(*sticky::is_stuck(conn(), "n"));
}

TEST_F(StickyWindowsTest, RestoreBuildsEveryWindowItCanAndPrunesOrphans) {
  for (const char* id : {"a", "b", "c"}) note(id);
  windows.set_primary_monitor(host::Monitor{{0, 0}, {2560, 1600}, 2.0});
  ASSERT_TRUE(sticky::upsert(conn(), {"a", 5000, 5000, 320, 260, 1}));
  ASSERT_TRUE(sticky::upsert(conn(), {"b", 0, 0, 320, 260, 2}));
  ASSERT_TRUE(sticky::upsert(conn(), {"c", 10, 10, 320, 260, 3}));
  ASSERT_TRUE(sticky::upsert(conn(), {"orphan", 10, 10, 320, 260, 4}));
  // Occupying the label "sticky-b" beforehand makes that one build fail. The restore must still
  // succeed and go on to "c".
  host::WindowConfig taken;
  taken.label = "sticky-b";
  ASSERT_TRUE(windows.create(taken));  // b's window cannot be built
  ASSERT_TRUE(service->restore_all());
  for (const char* label : {"sticky-a", "sticky-c"}) {
    auto window = windows.get(label);
    ASSERT_TRUE(window) << label;
    EXPECT_TRUE(window->is_visible()) << label;
    EXPECT_FALSE(window->is_focused()) << label;
  }
  // The monitor is 1280 x 800 points, so 5000, 5000 is pulled back to 1280 - 320 = 960 and 800 -
  // 260 = 540.
  EXPECT_EQ(windows.get("sticky-a")->position(), (host::WindowPosition{960, 540}));
  EXPECT_FALSE(windows.contains("sticky-orphan"));
  EXPECT_FALSE(*sticky::is_stuck(conn(), "orphan"));
}

TEST_F(StickyWindowsTest, NewStickyNoteIsStoredStuckAndAnnounced) {
  auto id = service->sticky_new();
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(id->size(), 36u);
  auto stored = storage::notes::get_by_id(conn(), *id, key);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->title, "");
  // The creation time comes from the injected clock, which is why an exact comparison works.
  EXPECT_EQ((*stored)->created_at, double(clock->wall_millis()));
  EXPECT_TRUE(*sticky::is_stuck(conn(), *id));
  EXPECT_TRUE(windows.contains("sticky-" + *id));
  // Comparing the whole list also proves that a new note is announced exactly once.
  EXPECT_EQ(events, (std::vector<kelvo::Json>{{{"id", *id}, {"type", "upsert"}}}));
}

}  // namespace
}  // namespace kelvo::sticky_window
