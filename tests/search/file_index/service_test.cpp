// The file index service: its states, setters, scans and snapshot start.
#include "kelvo/file_index/service.h"

#include "kelvo/file_index/file_id.h"
#include "kelvo/file_index/named_lock.h"
#include "kelvo/file_index/watcher.h"
#include "snapshot.h"
#include "tree_fixture.h"

namespace kelvo::file_index {
namespace {

using testing::TempTree;

// Each call gives a separate state with its own ManualClock, so nothing carries over between
// tests. The time used by scans and searches is passed in by the tests as an argument.
std::shared_ptr<FileIndexState> make_state(FileIndexConfig config = {}) {
  return std::make_shared<FileIndexState>(std::move(config), std::make_shared<ManualClock>());
}

TEST(NamedLock, AFailedWriterPoisonsTheLockWithItsName) {
  NamedRwLock<int> lock("index lock", 1);
  // The write guard is still held when the exception leaves the block, so it is released by
  // unwinding. The value may then be half changed, which is why later readers must be refused.
  EXPECT_THROW(
      {
        auto value = lock.write();
        *value = 2;
        throw std::runtime_error("half-done");
      },
      std::runtime_error);
  try {
    (void)lock.read();
    FAIL() << "a poisoned lock was handed out";
  } catch (const LockPoisonedError& error) {
    // The error text is exactly the name given to the constructor, so a failure tells which lock
    // was hit.
    EXPECT_STREQ(error.what(), "index lock");
  }
  // A reader that fails changes nothing, so it poisons nothing.
  NamedRwLock<int> other("config lock", 1);
  EXPECT_THROW(
      {
        auto value = other.read();
        throw std::runtime_error("reader");
      },
      std::runtime_error);
  EXPECT_EQ(*other.read(), 1);
}

TEST(FileIndexState, EnableDisableAndRescanTransitions) {
  // One row of the table: act runs on a new state that starts enabled or disabled, and expected is
  // the state reported afterwards.
  struct Case {
    const char* name;
    bool start_enabled;
    std::function<void(FileIndexState&)> act;
    IndexStateKind expected;
  };
  const std::vector<Case> cases{
      {"new enabled", true, [](FileIndexState&) {}, IndexStateKind::Building},
      {"new disabled", false, [](FileIndexState&) {}, IndexStateKind::Disabled},
      {"enable from disabled", false, [](FileIndexState& s) { s.set_enabled(true); },
       IndexStateKind::Building},
      {"enable while rescanning", true,
       [](FileIndexState& s) {
         // Enabling an index that is already on must leave the running scan's state alone and not
         // throw it back to Building.
         s.mark_rescanning();
         s.set_enabled(true);
       },
       IndexStateKind::Rescanning},
      {"rescanning from disabled", false, [](FileIndexState& s) { s.mark_rescanning(); },
       IndexStateKind::Rescanning},
      {"disable", true, [](FileIndexState& s) { s.set_enabled(false); }, IndexStateKind::Disabled},
  };
  for (const Case& c : cases) {
    FileIndexConfig config;
    config.enabled = c.start_enabled;
    // A fresh state for each row, so that no transition depends on the row before it.
    auto state = make_state(config);
    c.act(*state);
    EXPECT_EQ(state->status().state, c.expected) << c.name;
  }
}

TEST(FileIndexState, DisabledIndexAnswersEmptyWithoutOpeningAQuery) {
  FileIndexConfig config;
  config.enabled = false;
  auto state = make_state(config);
  const FileSearchResponse response = state->search("report", {}, 1'700'000'000);
  EXPECT_TRUE(response.hits.empty());
  // An empty answer from a disabled index still counts as complete: there is nothing left to scan
  // and nothing was cut off.
  EXPECT_TRUE(response.scanned_all);
  EXPECT_FALSE(response.truncated);
  EXPECT_EQ(response.index_generation, 0u);
  // The counter stays at zero, which shows that the search returned before it opened a query.
  EXPECT_EQ(state->query_generation(), 0u);
  EXPECT_TRUE(state->recent({}, 1'700'000'000).empty());
}

TEST(FileIndexState, RootsAndExcludesCompareByPosition) {
  auto state = make_state();
  // The result tells whether anything changed. Swapping the same two roots is a change, repeating
  // the list is not, and new excludes alone are enough.
  EXPECT_TRUE(state->update_roots_and_excludes({"/b", "/a"}, {}));
  EXPECT_TRUE(state->update_roots_and_excludes({"/a", "/b"}, {}));
  EXPECT_FALSE(state->update_roots_and_excludes({"/a", "/b"}, {}));
  EXPECT_TRUE(state->update_roots_and_excludes({"/a", "/b"}, {"*.log"}));
  EXPECT_EQ(state->config().include_roots, (std::vector<std::string>{"/a", "/b"}));
}

TEST(FileIndexState, FullScanIndexesTheTreeAndCapsAcrossRoots) {
  TempTree first("scan-a"), second("scan-b");
  for (const char* name : {"a.txt", "b.md", "sub/c.rs", "sub/deeper/d.png"}) first.add_file(name);
  second.add_file("e.txt");
  auto state = make_state();
  // The trees hold exactly 7 entries, so a cap of 7 is filled without being reported as reached.
  // The roots themselves are not counted.
  auto outcome = state->run_full_scan({first.root(), second.root()}, {}, 7, 1'700'000'000);
  EXPECT_TRUE(outcome.installed);
  EXPECT_FALSE(outcome.cap_reached);
  IndexStatus status = state->status();
  EXPECT_EQ(status.state, IndexStateKind::Ready);
  EXPECT_EQ(status.entry_count, 7u);  // 4 files, 2 folders, 1 file of the second root
  EXPECT_TRUE(state->last_scan_completed());
  EXPECT_EQ(state->primary_root(), first.root());

  // The first root alone fills the cap: the second is never walked.
  outcome = state->run_full_scan({first.root(), second.root()}, {}, 6, 1'700'000'000);
  // The first root's 6 entries fit the cap exactly, yet the cap counts as reached because the
  // second root is still to come.
  EXPECT_TRUE(outcome.cap_reached);
  status = state->status();
  EXPECT_EQ(status.state, IndexStateKind::CapReached);
  EXPECT_TRUE(status.cap_reached);
  EXPECT_EQ(status.entry_count, 6u);
  // The earlier scan had indexed e.txt, so its absence also shows that a new scan replaces the old
  // index and does not add to it.
  EXPECT_TRUE(state->search("e.txt", {}, 1'700'000'000).hits.empty());
}

TEST(FileIndexState, RootInsideAnotherIsWalkedOnce) {
  TempTree tree("nested");
  tree.add_file("sub/inner.txt");
  auto state = make_state();
  // The inner root comes before the outer one, and the outer one is given twice. Neither may count
  // anything again: sub and sub/inner.txt make 2 entries.
  state->run_full_scan({tree.path("sub"), tree.root(), tree.root()}, {}, kScanEntryCap, 1);
  EXPECT_EQ(state->status().entry_count, 2u);
  EXPECT_EQ(state->search("inner", {}, 1).hits.size(), 1u);
}

TEST(FileIndexState, ScanOfASwitchedOffIndexInstallsNothing) {
  TempTree tree("scan-off");
  tree.add_file("a.txt");
  auto state = make_state();
  state->set_enabled(false);
  auto outcome = state->run_full_scan({tree.root()}, {}, kScanEntryCap, 1);
  EXPECT_FALSE(outcome.installed);
  // The index has to stay Disabled here, although mark_rescanning on its own moves a disabled
  // index to Rescanning, as the table of transitions shows.
  EXPECT_EQ(state->status().state, IndexStateKind::Disabled);
  EXPECT_EQ(state->status().entry_count, 0u);
  EXPECT_FALSE(state->last_scan_completed());
}

TEST(FileIndexState, WatcherChangesDuringAScanSurviveItsSwap) {
  TempTree tree("replay");
  // A tree this large keeps the walk busy long enough for the changes below to fall inside it.
  for (int i = 0; i < 20000; ++i) tree.add_file("bulk/f" + std::to_string(i));
  auto state = make_state();
  std::thread scan([&] { state->run_full_scan({tree.root()}, {}, kScanEntryCap, 1); });
  while (state->status().state != IndexStateKind::Rescanning) std::this_thread::yield();
  // Made and reported while the walk runs: wherever the walk is, the index
  // must end up holding it, and must not hold what was removed.
  tree.add_file("late-arrival.txt");
  std::filesystem::remove(tree.path("bulk/f0"));
  // The disk is changed before the paths are resolved, so the batch describes the tree as it is
  // now and not as it was.
  state->apply_watcher_batch(
      {resolve(tree.path("late-arrival.txt")), resolve(tree.path("bulk/f0"))});
  // The checks must wait for the scan to install its index. Joining also keeps the state and the
  // tree alive for as long as the thread uses them.
  scan.join();
  EXPECT_EQ(state->search("late-arrival", {}, 1).hits.size(), 1u);
  EXPECT_EQ(state->status().entry_count, 20001u);  // bulk, 19,999 files, the late one
}

TEST(FileIndexState, SnapshotStartNeedsTheSameRoots) {
  TempTree tree("snap");
  tree.add_file("kept.txt");
  // The snapshot goes beside the tree, not inside it, so TempTree does not delete it and the test
  // removes it at the end.
  const std::string snapshot = tree.path("../kelvo-fi-snap.bin");
  auto scanned = make_state();
  scanned->run_full_scan({tree.root()}, {}, kScanEntryCap, 1'700'000'000);
  ASSERT_TRUE(scanned->save_snapshot(snapshot));

  auto other_roots = make_state();
  // One extra root is enough to refuse the snapshot, even though the saved root is among those
  // asked for. The state is then still Building, as for a new index.
  EXPECT_FALSE(other_roots->load_snapshot_or_empty(snapshot, {tree.root(), "/elsewhere"}));
  EXPECT_EQ(other_roots->status().state, IndexStateKind::Building);

  auto loaded = make_state();
  EXPECT_TRUE(loaded->load_snapshot_or_empty(snapshot, {tree.root()}));
  const IndexStatus status = loaded->status();
  EXPECT_EQ(status.state, IndexStateKind::Ready);
  EXPECT_TRUE(status.snapshot_loaded);
  EXPECT_EQ(status.entry_count, 1u);
  // Loading a snapshot makes the index Ready but is not a scan: no duration is recorded and no
  // scan counts as completed.
  EXPECT_EQ(status.last_scan_ms, 0u);
  EXPECT_FALSE(loaded->last_scan_completed());
  EXPECT_EQ(loaded->search("kept", {}, 1'700'000'000).hits.size(), 1u);
  std::filesystem::remove(snapshot);
}

TEST(FileIndexState, PinsAndHiddenEntriesShapeSearchAnswers) {
  TempTree tree("hits");
  tree.add_file("report.txt");
  tree.add_file(".report-hidden.txt");
  auto state = make_state();
  state->run_full_scan({tree.root()}, {}, kScanEntryCap, 1'700'000'000);
  // Both names contain the query, but the hidden one is left out until hidden entries are switched
  // on.
  auto hits = state->search("report", {}, 1'700'000'000).hits;
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_FALSE(hits[0].pinned);

  // Hits carry the id as text, while the setters take the number, so it is parsed back first.
  const std::uint64_t id = *file_id::parse(hits[0].file_id);
  state->set_pinned_in_memory(id, true);
  hits = state->search("report", {}, 1'700'000'000).hits;
  EXPECT_TRUE(hits[0].pinned);
  state->clear_learning_in_memory();
  // Clearing what was learned keeps the pins. Seeding, just below, replaces the pins too, so an
  // empty seed unpins the file.
  EXPECT_TRUE(state->search("report", {}, 1'700'000'000).hits[0].pinned);
  state->seed_learning({}, {});
  EXPECT_FALSE(state->search("report", {}, 1'700'000'000).hits[0].pinned);

  state->set_index_hidden(true);  // no rescan: the walk recorded it already
  EXPECT_EQ(state->search("report", {}, 1'700'000'000).hits.size(), 2u);
}

TEST(FileIndexState, SelectionsRecordedWithLeadingSpacesBoostTrimmedQueries) {
  TempTree tree("learn");
  tree.add_file("alpha-notes.txt");
  tree.add_file("alpha-plans.txt");
  auto state = make_state();
  state->run_full_scan({tree.root()}, {}, kScanEntryCap, 1'700'000'000);
  const auto before = state->search("alpha", {}, 1'700'000'000).hits;
  ASSERT_EQ(before.size(), 2u);
  // Taking whichever file came second means the test need not know how the two names rank at
  // first. The reference stays valid because before is not changed.
  const FileHit& second = before[1];
  // The selections are stored under a query with three leading spaces and looked up without them.
  // The file can only rise to the top if both forms lead to the same learned query.
  for (int i = 0; i < 10; ++i)
    state->record_selection_in_memory("   alpha", *file_id::parse(second.file_id), 1'700'000'000);
  const auto after = state->search("alpha", {}, 1'700'000'000).hits;
  EXPECT_EQ(after[0].path, second.path);
}

}  // namespace
}  // namespace kelvo::file_index
