#include "index_watcher.h"

#include <gtest/gtest.h>

#include <thread>

#include "desktop_tree.h"
#include "kelvo/applications/applications.h"
#include "kelvo/search_engine/search_state.h"

namespace kelvo::applications {
namespace {
namespace fs = std::filesystem;
using testing::entry;

// Real inotify on a tree of entries; the debounce runs on a manual clock and
// the resync after a change of extra folders runs inline.
class IndexWatcherTest : public ::testing::Test {
 protected:
  IndexWatcherTest() {
    fs::create_directories(tree.sys1 / "applications");
    fs::create_directories(tree.user / "applications");
    parts.service = std::make_shared<ApplicationService>(tree.environment());
    parts.search = std::make_shared<search_engine::SearchState>(store, search_engine::ItemList{},
                                                                search_engine::FavoriteSet{});
    parts.hub = std::make_shared<index_events::IndexEventHub>();
    parts.hub->observe([this](const index_events::IndexEvent& event) { events.push_back(event); });
    parts.clock = clock;
    parts.streams = platform::inotify_stream_factory();
    parts.run_resync = [this](std::function<void()> work) {
      ++resyncs;
      work();
    };
  }

  std::shared_ptr<IndexWatcher> start(std::vector<fs::path> extra = {}) {
    auto watcher = IndexWatcher::start(parts, std::move(extra));
    EXPECT_TRUE(watcher);
    return watcher ? *watcher : nullptr;
  }

  // inotify delivers on the stream's thread; wait for it without a clock.
  static void wait_for_event(const IndexWatcher& watcher) {
    for (int i = 0; i < 20000 && !watcher.has_pending(); ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_TRUE(watcher.has_pending());
  }

  testing::DesktopTree tree;
  storage::DataStore store = *storage::DataStore::initialize(tree.dir / "db");
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  IndexWatcher::Parts parts;
  std::vector<index_events::IndexEvent> events;
  int resyncs = 0;
};

TEST_F(IndexWatcherTest, ANewEntrySyncsOnceAfterTheDebounce) {
  auto watcher = start();
  tree.add(tree.sys1, "new.desktop", entry("New"));
  wait_for_event(*watcher);
  clock->advance(IndexWatcher::kDebounce - std::chrono::milliseconds(1));
  watcher->tick();
  EXPECT_TRUE(events.empty());
  clock->advance(std::chrono::milliseconds(1));
  watcher->tick();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ((std::tuple(events[0].added, events[0].removed, events[0].total)),
            std::tuple(1u, 0u, 1u));
  EXPECT_EQ(parts.search->items_copy()->size(), 1u);
  // A change that adds and removes nothing dispatches nothing.
  tree.add(tree.sys1, "new.desktop", entry("New name"));
  wait_for_event(*watcher);
  clock->advance(IndexWatcher::kDebounce);
  watcher->tick();
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(parts.search->items_copy()->front().name(), "New name");
  // Removing it is one more event.
  fs::remove(tree.sys1 / "applications/new.desktop");
  wait_for_event(*watcher);
  clock->advance(IndexWatcher::kDebounce);
  watcher->tick();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].removed, 1u);
}

TEST_F(IndexWatcherTest, ExtraFoldersCompareInCanonicalForm) {
  const fs::path extra = tree.dir / "extra";
  tree.add(extra, "x.desktop", entry("X"));
  fs::create_directory_symlink(extra / "applications", tree.dir / "extra-link");
  auto watcher = start();
  const auto defaults = watcher->watched();
  EXPECT_EQ(defaults.size(), 2u);  // the two existing default folders

  ASSERT_TRUE(watcher->set_extra_paths({extra / "applications"}));
  EXPECT_EQ(resyncs, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].added, 1u);
  EXPECT_EQ(watcher->watched().back(), fs::canonical(extra / "applications"));
  // The same folder through a link, or with a trailing slash: nothing to do.
  ASSERT_TRUE(watcher->set_extra_paths({tree.dir / "extra-link"}));
  ASSERT_TRUE(watcher->set_extra_paths({(extra / "applications").string() + "/"}));
  EXPECT_EQ(resyncs, 1);
  // A default folder as an extra one is watched once.
  ASSERT_TRUE(watcher->set_extra_paths({tree.sys1 / "applications"}));
  EXPECT_EQ(resyncs, 2);
  EXPECT_EQ(watcher->watched(), defaults);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].removed, 1u);
  // A missing folder stays in the list but is not watched.
  ASSERT_TRUE(watcher->set_extra_paths({tree.dir / "missing"}));
  EXPECT_EQ(watcher->watched(), defaults);
}

TEST(ComputeWatchSet, CanonicalExistingFirstAppearance) {
  kelvo::testing::TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directory_symlink(dir / "a", dir / "link");
  const auto a = fs::canonical(dir / "a");
  EXPECT_EQ(compute_watch_set({dir / "missing", dir / "a"}, {dir / "link", dir / "a/"}),
            std::vector<fs::path>{a});
}

}  // namespace
}  // namespace kelvo::applications
