// The index control: start-up, the rescan hook's guard and the status events.
#include "inline_executor.h"
#include "kelvo/file_index/file_index.h"
#include "kelvo/file_index/service.h"
#include "tree_fixture.h"

namespace kelvo::file_index {
namespace {

using testing::TempTree;

// Wires a FileIndexControl to a manual clock, fake file events and a queued pool, so background
// work runs only when a test calls pool.run_all(). The status callback captures this, so an object
// must stay where it was constructed.
class Control {
 public:
  explicit Control(const TempTree& tree, std::optional<std::filesystem::path> snapshot = {},
                   FileIndexConfig config = {}) {
    // A configuration without roots falls back to the test's tree.
    if (config.include_roots.empty()) config.include_roots = {tree.root()};
    state = std::make_shared<FileIndexState>(std::move(config), clock);
    fake = std::make_shared<platform::FakeFsEvents>();
    watcher = std::make_shared<FileIndexWatcherHandle>(fake->factory());
    FileIndexControl::Options options;
    options.state = state;
    options.watcher = watcher;
    options.snapshot_path = std::move(snapshot);
    options.blocking = &pool;
    options.emit_status = [this](const IndexStatus& status) {
      events.push_back(std::string(to_string(status.state)));
    };
    control = std::make_shared<FileIndexControl>(std::move(options));
  }
  // Hands out the log and leaves it empty, so each check sees only the events since the one
  // before.
  std::vector<std::string> take_events() { return std::exchange(events, {}); }

  // The constructor body uses clock and pool, which are ready by then. pool is declared before
  // control and so outlives it, as control holds only a pointer to it.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  kelvo::testing::QueuedExecutor pool;
  std::shared_ptr<FileIndexState> state;
  std::shared_ptr<platform::FakeFsEvents> fake;
  std::shared_ptr<FileIndexWatcherHandle> watcher;
  std::shared_ptr<FileIndexControl> control;
  std::vector<std::string> events;
};

TEST(FileIndexControl, FirstStartScansSavesArmsAndAnnouncesOnce) {
  TempTree tree("ctl-first");
  tree.add_file("a.txt");
  // The snapshot is put beside the tree: inside it, the file would be found by the second scan and
  // the entry count would be 2. Being outside, it has to be removed by hand at the end.
  const std::filesystem::path snapshot = tree.path("../kelvo-fi-ctl-first.bin");
  Control c(tree, snapshot);
  c.control->run_startup();
  EXPECT_EQ(c.take_events(), std::vector<std::string>{"ready"});
  EXPECT_TRUE(std::filesystem::exists(snapshot));
  EXPECT_TRUE(c.watcher->watching());
  // The first scan runs inside run_startup() itself; nothing is left in the pool.
  EXPECT_TRUE(c.pool.tasks.empty());

  // The next start loads it, then checks it against the disk in the background.
  Control second(tree, snapshot);
  second.control->run_startup();
  EXPECT_TRUE(second.state->status().snapshot_loaded);
  // The index is usable from the snapshot at once, and the check against the disk is only queued,
  // so its "ready" comes after run_all().
  EXPECT_EQ(second.take_events(), (std::vector<std::string>{"ready", "rescanning"}));
  second.pool.run_all();
  EXPECT_EQ(second.take_events(), std::vector<std::string>{"ready"});
  EXPECT_EQ(second.state->status().entry_count, 1u);
  std::filesystem::remove(snapshot);
}

TEST(FileIndexControl, DisabledStartDoesNothingAndAFailedSaveKeepsTheIndex) {
  TempTree tree("ctl-off");
  tree.add_file("a.txt");
  FileIndexConfig off;
  off.enabled = false;
  Control disabled(tree, std::nullopt, off);
  disabled.control->run_startup();
  EXPECT_TRUE(disabled.take_events().empty());
  EXPECT_FALSE(disabled.watcher->watching());

  // The parent folder does not exist, so the snapshot cannot be written. The index must still
  // become ready with its one entry.
  Control unsaved(tree, tree.path("missing-folder/snapshot.bin"));
  unsaved.control->run_startup();
  EXPECT_EQ(unsaved.take_events(), std::vector<std::string>{"ready"});
  EXPECT_EQ(unsaved.state->status().entry_count, 1u);
}

TEST(FileIndexControl, RescanHookWaitsForAnIdleIndexAndThirtySecondsAfterAScan) {
  TempTree tree("ctl-hook");
  Control c(tree);
  const RescanHook hook = c.control->make_on_rescan();
  EXPECT_FALSE(hook(*c.state));  // Building: nothing to rescan yet

  c.control->rebuild();
  c.pool.run_all();
  c.take_events();
  EXPECT_FALSE(hook(*c.state));  // a scan just completed
  // 29 seconds after the scan is too early, and one more makes 30, which is enough: the limit
  // itself counts as passed.
  c.clock->advance(std::chrono::seconds(29));
  EXPECT_FALSE(hook(*c.state));
  c.clock->advance(std::chrono::seconds(1));
  EXPECT_TRUE(hook(*c.state));
  EXPECT_EQ(c.take_events(), std::vector<std::string>{"rescanning"});
  EXPECT_FALSE(hook(*c.state));  // while it runs
  c.pool.run_all();
  EXPECT_EQ(c.take_events(), std::vector<std::string>{"ready"});

  // The clock has not moved since the last scan, so the thirty-second wait alone would hold the
  // hook back too. "wake" lifts both the lock and that wait, which is why the hook then starts
  // without any advance.
  c.control->on_system_event("screen-lock");
  EXPECT_FALSE(hook(*c.state));
  c.control->on_system_event("wake");  // the mark is gone: at once
  EXPECT_TRUE(hook(*c.state));
  c.pool.run_all();
  c.take_events();

  // True tells the caller that the request is dealt with, so with the index off it is dropped
  // instead of being kept for a later try.
  c.state->set_enabled(false);
  EXPECT_TRUE(hook(*c.state));  // consumed, nothing started
  EXPECT_TRUE(c.pool.tasks.empty());
  EXPECT_TRUE(c.take_events().empty());
}

TEST(FileIndexControl, ConfigurationChangesScanOnlyWhenTheyMust) {
  TempTree tree("ctl-config");
  Control c(tree);
  FileIndexConfig config = c.state->config();
  c.control->set_config(config);  // same roots, still on
  EXPECT_TRUE(c.take_events().empty());
  EXPECT_TRUE(c.pool.tasks.empty());

  // A changed root list queues a rebuild, which stays in the pool so that the switch-off below can
  // overtake it.
  config.include_roots = {tree.root(), tree.path("second")};
  c.control->set_config(config);
  EXPECT_EQ(c.take_events(), std::vector<std::string>{"rescanning"});
  // Switched off before the rebuild ran: it installs and announces nothing.
  FileIndexConfig off = config;
  off.enabled = false;
  c.control->set_config(off);
  // The overtaken rebuild still runs, but finds the index disabled and must not bring it back to
  // "ready".
  c.pool.run_all();
  EXPECT_TRUE(c.take_events().empty());
  EXPECT_EQ(c.state->status().state, IndexStateKind::Disabled);
  EXPECT_FALSE(c.watcher->watching());

  c.control->set_config(config);  // on again: a rebuild
  EXPECT_EQ(c.take_events(), std::vector<std::string>{"rescanning"});
  c.pool.run_all();
  EXPECT_EQ(c.take_events(), std::vector<std::string>{"ready"});
  // Switching on again also arms the watcher, on both configured roots.
  EXPECT_EQ(c.fake->watched_roots(), config.include_roots);
}

}  // namespace
}  // namespace kelvo::file_index
