// The watcher: exclusions as the walk makes them, the coalescer's limits,
// the flush, and the index kept equal to a fresh walk on real inotify.
#include "kelvo/file_index/watcher.h"

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <optional>
#include <set>

#include "kelvo/file_index/service.h"
#include "snapshot.h"
#include "temp_directory.h"
#include "tree_fixture.h"

namespace kelvo::file_index {
namespace {

using platform::FsEvent;
using platform::FsEventKind;
using testing::TempTree;

// Default configuration and a manual clock of its own, so two states in one test, such as the
// watched one and the fresh one, share nothing that is passed in here.
std::shared_ptr<FileIndexState> make_state() {
  return std::make_shared<FileIndexState>(FileIndexConfig{}, std::make_shared<ManualClock>());
}

// Every live row below the roots, read back through a snapshot of the arena.
std::set<std::string> indexed_paths(FileIndexState& state, const std::string& scratch) {
  // A failed save marks the test as failed but does not stop the helper, which goes on to whatever
  // the load returns.
  EXPECT_TRUE(state.save_snapshot(scratch));
  auto index = snapshot::load(scratch);
  // Removed as soon as it is loaded, so the next poll cannot read this snapshot again if its own
  // save fails. The rows below are read after the file is gone.
  std::filesystem::remove(scratch);
  std::set<std::string> paths;
  // A snapshot that does not load gives an empty set. A polling caller sees that as a mismatch and
  // tries again, as long as it expects a tree with entries.
  if (!index) return paths;
  // The first roots_len() rows are the roots themselves. Starting after them matches the
  // `-mindepth 1` in find_paths, so both sides leave the root out.
  for (std::uint32_t row = static_cast<std::uint32_t>(index->roots_len()); row < index->row_count();
       ++row) {
    // row_count() also covers removed rows, so without this test a deleted or renamed path would
    // still be listed.
    if (!index->is_removed(row)) paths.insert(index->materialize_path(row));
  }
  return paths;
}

// `find` does not follow links by default, so a link to a missing target is listed under its own
// name. The root is put between single quotes and must not contain one.
std::set<std::string> find_paths(const std::string& root) {
  return testing::command_lines("find '" + root + "' -mindepth 1");
}

// Polls a condition until it holds or a generous bound runs out; the bound only stops a hang.
template <typename Condition>
bool eventually(Condition condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The condition is tried before the deadline is looked at, so it runs at least once. A slow
  // condition can overrun the 30 seconds, because the clock is read only between tries.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// `inotifywait -m -r` on the same tree: what the kernel reports, independently of our reader.
class KernelEvents {
 public:
  // Starts the tool in the background and reads its pid from `echo $!`. Events and setup messages
  // go to separate logs, so waiting for readiness never has to search the event text.
  KernelEvents(const std::string& root, const std::string& scratch)
      : log_(scratch + "/events.log"), setup_(scratch + "/setup.log") {
    const auto pid = testing::command_lines("inotifywait -m -r --format '%e %w%f' -o '" + log_ +
                                            "' '" + root + "' 2>'" + setup_ + "' & echo $!");
    if (pid.size() == 1) pid_ = std::stoi(*pid.begin());
    // Watches on a tree are added folder by folder, and a change made before they are in place
    // would not be logged. The pid test comes first, so a failed start gives false at once instead
    // of polling for 30 seconds.
    ready_ =
        pid_ > 0 && eventually([&] {
          return kelvo::testing::read_file(setup_).find("Watches established") != std::string::npos;
        });
  }
  ~KernelEvents() {
    // The guard matters: kill with pid 0 signals the caller's whole process group, which would
    // include the test itself.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  // A copy would hold the same pid and send a second SIGTERM when destroyed.
  KernelEvents(const KernelEvents&) = delete;
  KernelEvents& operator=(const KernelEvents&) = delete;

  bool ready() const { return ready_; }
  // Whether the kernel has reported `event` on `path` (e.g. "CREATE").
  bool reported(const std::string& event, const std::string& path) const {
    // The closing newline makes the path match to its end, so "end-of-burst-1" is not found inside
    // a longer name. A new folder is logged as "CREATE,ISDIR", so "CREATE" followed by a space
    // matches files and links but not folders.
    return kelvo::testing::read_file(log_).find(event + " " + path + "\n") != std::string::npos;
  }
  // Q_OVERFLOW means the kernel dropped events for the tool's own queue, after which its log no
  // longer proves that a burst was reported whole.
  bool overflowed() const {
    return kelvo::testing::read_file(log_).find("Q_OVERFLOW") != std::string::npos;
  }

 private:
  std::string log_, setup_;
  // Zero means no process was started; a positive value is the process the destructor ends.
  int pid_ = 0;
  bool ready_ = false;
};

// ASSERT_EQ returns from this helper, not from the calling test, so a failed script is recorded
// and the caller carries on. The `cd` happens in the child shell and leaves the test's own
// directory alone.
void sh(const std::string& script, const std::string& dir) {
  ASSERT_EQ(std::system(("cd '" + dir + "' && " + script).c_str()), 0) << script;
}

// Apart from .gitignore nothing in the table exists on disk, so the answers must come from the
// path text and the is_dir flag. That is why "build-out" can appear twice, once as a folder and
// once as a file.
TEST(ExclusionSet, LeavesOutWhatTheWalkLeavesOut) {
  TempTree tree("excl");
  tree.add_file(".gitignore", "*.tmp\nbuild-out/\n");
  struct Case {
    const char* relative;
    bool is_dir;
    bool excluded;
  };
  const std::vector<Case> cases{
      {"notes.txt", false, false},
      {"node_modules", true, true},
      {"a/node_modules/x.js", false, true},
      {"a/Node_Modules/x.js", false, false},  // name rules keep their case
      {"Foo.APP", true, false},               // a package is recorded...
      {"Foo.APP/Contents/x", false, true},    // ...but never entered, whatever its case
      {"logs/run.log", false, true},          // user pattern, any depth
      {"run.log/inside", false, true},
      {"docs/a/b", true, true},  // anchored user pattern
      {"x/docs/a/b", true, false},
      {"scratch.tmp", false, true},  // the root's .gitignore
      {"deep/er/scratch.tmp", false, true},
      {"build-out", true, true},
      {"build-out", false, false},  // a folder-only rule spares a file
      {".git/config", false, true},
      {".cargo/registry/crate", false, true},  // a rule with "/" inside is anchored
      {"a/.cargo/registry/crate", false, false},
  };
  // Three sources meet in one set: built-in rules such as node_modules, which neither list names,
  // the root's .gitignore, and these two user patterns.
  auto excludes = build_exclusion_set({tree.root()}, {"*.log", "/docs/a/b"});
  for (const Case& c : cases) {
    EXPECT_EQ(excludes->excludes(tree.path(c.relative), c.is_dir), c.excluded) << c.relative;
  }
  EXPECT_TRUE(excludes->excludes("/elsewhere/file", false));  // under no root
  // For a package the two questions differ: excludes() is false for Foo.APP as a folder, so it
  // gets a row, while enters() is false, so nothing below it does.
  EXPECT_FALSE(excludes->enters(tree.path("Foo.APP")));
  EXPECT_TRUE(excludes->enters(tree.root()));
  // An ignore file matters only where the walk can reach it. One below node_modules cannot change
  // the result, so a change to it needs no scan.
  EXPECT_TRUE(excludes->is_live_ignore_file(tree.path("sub/.gitignore")));
  EXPECT_FALSE(excludes->is_live_ignore_file(tree.path("node_modules/p/.gitignore")));
}

TEST(Coalescer, CollectsDistinctPathsAndGivesUpPastItsLimits) {
  TempTree tree("coalesce");
  auto excludes = build_exclusion_set({tree.root()}, {});
  const std::string a = tree.path("a"), b = tree.path("b"), c = tree.path("c");
  struct Case {
    const char* name;
    std::vector<FsEvent> events;
    std::vector<std::string> paths;
    bool overflowed;
  };
  // Expected paths are written in sorted order. In the lost-events case both the path before the
  // report and the one after it are gone, so the overflow holds until the drain.
  const std::vector<Case> cases{
      {"duplicates coalesce",
       {{FsEventKind::Create, a}, {FsEventKind::Modify, a}, {FsEventKind::Remove, b}},
       {a, b},
       false},
      {"excluded paths never count",
       {{FsEventKind::Create, tree.path("node_modules/x")}},
       {},
       false},
      {"a lost-events report drops everything",
       {{FsEventKind::Create, a}, {FsEventKind::Modify, {}, false, true}, {FsEventKind::Create, b}},
       {},
       true},
      {"the limit overflows even on a pending path",
       {{FsEventKind::Create, a}, {FsEventKind::Create, b}, {FsEventKind::Modify, a}},
       {},
       true},
      {"a changed ignore file needs a scan",
       {{FsEventKind::Modify, tree.path(".gitignore")}},
       {},
       true},
  };
  for (const Case& test : cases) {
    // With a limit of two, Create a, Modify a, Remove b fits, since one path is pending when b
    // arrives. Create a, Create b, Modify a overflows, since two are already pending when the
    // third event comes, even though a is one of them.
    Coalescer coalescer(excludes, 2);
    for (const FsEvent& event : test.events) coalescer.ingest(event);
    auto drained = coalescer.drain();
    // The order of drained paths is not part of what is checked, so it is made fixed before
    // comparing.
    std::sort(drained.paths.begin(), drained.paths.end());
    EXPECT_EQ(drained.paths, test.paths) << test.name;
    EXPECT_EQ(drained.overflowed, test.overflowed) << test.name;
    EXPECT_FALSE(coalescer.drain().overflowed) << test.name;  // a drain takes the flag
  }
  (void)c;
}

TEST(Watcher, ResolveReadsTheEntryItselfNotALinkTarget) {
  TempTree tree("resolve");
  tree.add_file(".hidden");
  // Following this link would lead to a missing target, so reporting it as a Symlink shows that
  // the link itself was read.
  tree.add_link("link", "/nowhere");
  tree.add_folder("folder");
  struct Case {
    const char* name;
    bool exists;
    EntryKind kind;
    bool hidden;
  };
  for (const Case& c : std::vector<Case>{{".hidden", true, EntryKind::File, true},
                                         {"link", true, EntryKind::Symlink, false},
                                         {"folder", true, EntryKind::Folder, false},
                                         {"gone", false, EntryKind::File, false}}) {
    const IndexUpdate update = resolve(tree.path(c.name));
    // Fatal on purpose: std::get below throws if the update holds another alternative.
    ASSERT_EQ(std::holds_alternative<Upsert>(update), c.exists) << c.name;
    if (!c.exists) continue;
    EXPECT_EQ(std::get<Upsert>(update).entry.kind, c.kind) << c.name;
    EXPECT_EQ(std::get<Upsert>(update).entry.hidden, c.hidden) << c.name;
  }
}

TEST(Watcher, FlushKeepsAnUnservedRescanAndStillAppliesThePaths) {
  TempTree tree("flush");
  auto state = make_state();
  // The tree is still empty here, so new.txt can reach the index only through the flush.
  state->run_full_scan({tree.root()}, {}, kScanEntryCap, 1);
  Coalescer coalescer(build_exclusion_set({tree.root()}, {}));
  tree.add_file("new.txt");
  coalescer.ingest({FsEventKind::Create, tree.path("new.txt")});
  int asked = 0;
  // The comma expression counts the call and then gives the hook's answer: false for a rescan not
  // served, true for one served. Without an overflow the hook is not asked at all, so the count
  // stays 0.
  flush_once(coalescer, *state, [&](FileIndexState&) { return ++asked, false; });
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(state->status().entry_count, 1u);

  coalescer.ingest({FsEventKind::Modify, {}, false, true});
  // The first flush asks and is refused (1), the second asks again and is served (2), and the
  // third finds nothing left to ask for, so the count ends at 2.
  flush_once(coalescer, *state, [&](FileIndexState&) { return ++asked, false; });
  flush_once(coalescer, *state, [&](FileIndexState&) { return ++asked, true; });
  flush_once(coalescer, *state, [&](FileIndexState&) { return ++asked, true; });
  EXPECT_EQ(asked, 2);  // re-armed once, then served
}

TEST(Watcher, RootsThatCannotBeWatchedAreSkippedAndTheOthersWatched) {
  auto fake = std::make_shared<platform::FakeFsEvents>();
  fake->refuse("/missing");
  FileIndexWatcherHandle handle(fake->factory());
  auto state = make_state();
  handle.rearm({"/missing", "/kept"}, build_exclusion_set({"/missing", "/kept"}, {}), state,
               [](FileIndexState&) { return true; });
  EXPECT_TRUE(handle.watching());
  EXPECT_EQ(fake->watched_roots(), std::vector<std::string>{"/kept"});
  // Rearming replaces the earlier roots instead of adding to them: the stream on /kept is closed,
  // and with the one new root refused nothing is watched.
  handle.rearm({"/missing"}, build_exclusion_set({"/missing"}, {}), state,
               [](FileIndexState&) { return true; });
  EXPECT_FALSE(handle.watching());
  EXPECT_EQ(fake->open_streams(), 0u);
  // No roots is a valid request that leaves the watcher idle, so the null exclusion set and the
  // null hook must be tolerated.
  handle.rearm({}, nullptr, state, nullptr);
  EXPECT_FALSE(handle.watching());
}

TEST(Watcher, ForcedOverflowAsksTheHookForARescan) {
  auto fake = std::make_shared<platform::FakeFsEvents>();
  FileIndexWatcherHandle handle(fake->factory());
  auto state = make_state();
  std::mutex mutex;
  std::condition_variable asked;
  bool rescan = false;
  handle.rearm({"/root"}, build_exclusion_set({"/root"}, {}), state, [&](FileIndexState&) {
    std::lock_guard lock(mutex);
    rescan = true;
    asked.notify_all();
    return true;
  });
  fake->emit({FsEventKind::Modify, {}, false, true});
  std::unique_lock lock(mutex);
  // The predicate is checked before waiting, so a hook that ran before this thread took the lock
  // is not missed. The 20 seconds only bound a failure.
  EXPECT_TRUE(asked.wait_for(lock, std::chrono::seconds(20), [&] { return rescan; }));
}

// Real inotify: after each burst the index holds exactly what `find` lists, checked once the
// kernel is known to have reported the whole burst.
TEST(Watcher, IndexFollowsBurstsRenamesAndFolderMovesOnRealInotify) {
  // Three separate trees, so that the snapshots and the tool's logs do not show up as entries or
  // events in the watched one.
  TempTree tree("live"), outside("live-outside"), scratch_dir("live-scratch");
  const std::string scratch = scratch_dir.path("snapshot.bin");
  sh("mkdir -p keep/a/b && touch keep/a/b/f1 keep/top && mkdir -p gone/x && touch gone/x/y",
     tree.root());
  auto state = make_state();
  state->run_full_scan({tree.root()}, {}, kScanEntryCap, 1);
  std::atomic<int> rescans{0};  // declared before the handle, whose flush thread calls the hook
  FileIndexWatcherHandle handle(platform::inotify_stream_factory());
  // The hook claims the rescan was served without scanning, so a fallback would not repair the
  // index unnoticed and would show in the count.
  handle.rearm({tree.root()}, build_exclusion_set({tree.root()}, {}), state,
               [&](FileIndexState&) { return ++rescans, true; });
  ASSERT_TRUE(handle.watching());
  // Built outside the watched root and later moved in with one rename. The kernel then reports
  // just the top folder, so p, q and z must be found by walking it.
  sh("mkdir -p '" + outside.path("incoming/p/q") + "' && touch '" + outside.path("incoming/p/q/z") +
         "'",
     outside.root());

  const std::vector<std::string> bursts{
      "i=0; while [ $i -lt 300 ]; do : > burst$i; i=$((i+1)); done",
      "i=0; while [ $i -lt 300 ]; do rm burst$i; i=$((i+1)); done; mv keep/top keep/renamed",
      "mv keep kept",                                    // a folder renamed in place
      "mv gone '" + outside.path("gone") + "'",          // a folder moved away
      "mv '" + outside.path("incoming") + "' incoming",  // a folder moved in
      "rm -rf kept/a && mkdir -p fresh/n && touch fresh/n/file && ln -s /nowhere fresh/link",
  };
  // The reference watches the tree as it stands before the bursts; each burst ends by creating a
  // marker, and once the kernel has reported the marker it has reported the whole burst.
  std::optional<KernelEvents> kernel;
  if (testing::has_program("inotifywait")) {
    kernel.emplace(tree.root(), scratch_dir.root());
    ASSERT_TRUE(kernel->ready());
  }
  for (std::size_t i = 0; i < bursts.size(); ++i) {
    SCOPED_TRACE(bursts[i]);
    const std::string marker = "end-of-burst-" + std::to_string(i);
    // The parentheses make the marker depend on the burst as a whole; without them `&&` would bind
    // to the last command of a list.
    sh("(" + bursts[i] + ") && touch " + marker, tree.root());
    if (kernel) {
      ASSERT_TRUE(eventually([&] { return kernel->reported("CREATE", tree.path(marker)); }));
      ASSERT_FALSE(kernel->overflowed());
    }
    // The script has returned, so the tree is at rest and one listing serves the whole wait.
    const auto expected = find_paths(tree.root());
    std::set<std::string> indexed;
    // The assignment inside the condition keeps the last reading, so the comparison after it can
    // print what differs.
    EXPECT_TRUE(eventually([&] { return (indexed = indexed_paths(*state, scratch)) == expected; }));
    EXPECT_EQ(indexed, expected);
  }
  // The index followed the events themselves: no burst fell back on a rescan.
  EXPECT_EQ(rescans.load(), 0);
}

// With exclusions in play, the watched index equals what a fresh scan builds.
TEST(Watcher, ExcludesExactlyWhatAFreshScanLeavesOut) {
  TempTree tree("live-excl"), scratch_dir("live-excl-scratch");
  const std::string scratch = scratch_dir.path("snapshot.bin");
  const std::vector<std::string> excludes{"*.log", "/docs/private"};
  // Written before the scan and before the exclusion set is built, so both work from the same
  // rules. A change to an ignore file while watching would call for a scan, which the hook below
  // does not perform.
  sh("printf '*.tmp\\nbuild-out/\\n' > .gitignore && mkdir docs", tree.root());
  auto state = make_state();
  state->run_full_scan({tree.root()}, excludes, kScanEntryCap, 1);
  FileIndexWatcherHandle handle(platform::inotify_stream_factory());
  handle.rearm({tree.root()}, build_exclusion_set({tree.root()}, excludes), state,
               [](FileIndexState&) { return true; });
  // The last step fills a folder and then renames it, so late/fine must end up as moved/fine with
  // no row left under late, and z.log must stay out under either name.
  sh("mkdir -p node_modules/pkg a/Node_Modules Foo.APP/Contents build-out docs/private/x "
     "docs/public && touch node_modules/pkg/i.js a/Node_Modules/kept.js Foo.APP/Contents/bin "
     "build-out/o run.log docs/private/x/secret docs/public/ok scratch.tmp keep.txt && "
     "mkdir -p late && touch late/z.log late/fine && mv late moved",
     tree.root());
  auto fresh = make_state();
  fresh->run_full_scan({tree.root()}, excludes, kScanEntryCap, 1);
  const auto expected = indexed_paths(*fresh, scratch);
  // The fixture shows each rule: what a scan keeps and what it leaves out.
  for (const char* kept : {"Foo.APP", "a/Node_Modules/kept.js", "docs/public/ok", "moved/fine"})
    ASSERT_TRUE(expected.contains(tree.path(kept))) << kept;
  for (const char* left_out : {"Foo.APP/Contents", "node_modules", "scratch.tmp", "build-out",
                               "run.log", "docs/private", "moved/z.log"})
    ASSERT_FALSE(expected.contains(tree.path(left_out))) << left_out;
  std::set<std::string> indexed;
  // Up to 200 readings with 100 ms between them, about 20 seconds of waiting. The last reading is
  // kept for the final comparison.
  for (int attempt = 0; attempt < 200; ++attempt) {
    indexed = indexed_paths(*state, scratch);
    if (indexed == expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(indexed, expected);
}

}  // namespace
}  // namespace kelvo::file_index
