// The inotify stream on real folders, driven by real file operations.
#include "kelvo/platform/fs_event_stream.h"

#include <condition_variable>
#include <cstdlib>
#include <latch>

#include "temp_directory.h"

namespace kelvo::platform {
namespace {

using kelvo::testing::TempDir;

// Every event the stream delivered, and a way to wait for one.
class Recorder {
 public:
  // The returned handler keeps a pointer to this Recorder, so the recorder has to outlive the
  // stream. The tests declare it before the stream for that reason.
  FsEventHandler handler() {
    return [this](const FsEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      changed_.notify_all();
    };
  }
  // Waits (generously) until an event names `path`; false if none came.
  bool wait_for(const std::string& path, FsEventKind kind) {
    std::unique_lock lock(mutex_);
    // The condition is checked before sleeping, so an event that arrived ahead of this call counts
    // too.
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return seen(path, kind); });
  }
  bool wait_for_rescan() {
    std::unique_lock lock(mutex_);
    // Allows more time than wait_for, as a whole queue of events may have to be delivered before
    // the rescan.
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      return std::any_of(events_.begin(), events_.end(), [](const FsEvent& e) { return e.rescan; });
    });
  }
  // Looks without waiting. A false answer means something only after wait_for() has seen an event
  // that must come later.
  bool saw(const std::string& path, FsEventKind kind) {
    std::lock_guard lock(mutex_);
    return seen(path, kind);
  }
  bool saw_anything_under(const std::string& folder) {
    std::lock_guard lock(mutex_);
    // The added slash keeps a sibling such as "dir" from matching "d", and leaves out events on
    // the folder itself.
    return std::any_of(events_.begin(), events_.end(),
                       [&](const FsEvent& e) { return e.path.starts_with(folder + "/"); });
  }
  // Counts events of every kind, because one touch may cause several.
  std::size_t count(const std::string& path) {
    std::lock_guard lock(mutex_);
    return std::count_if(events_.begin(), events_.end(),
                         [&](const FsEvent& e) { return e.path == path; });
  }

 private:
  // The caller must already hold mutex_; locking it again here would deadlock.
  bool seen(const std::string& path, FsEventKind kind) const {
    return std::any_of(events_.begin(), events_.end(), [&](const FsEvent& e) {
      return e.path == path && e.kind == kind && !e.rescan;
    });
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FsEvent> events_;
};

// A failed ASSERT in here leaves this helper but not the calling test. The folder is put in single
// quotes, so its path must not contain one.
void sh(const std::string& script, const std::filesystem::path& dir) {
  const std::string command = "cd '" + dir.string() + "' && " + script;
  ASSERT_EQ(std::system(command.c_str()), 0) << script;
}

std::unique_ptr<FsEventStream> open(Recorder& recorder, FsWatchFilter filter = {}) {
  auto stream = open_inotify_stream(recorder.handler(), std::move(filter));
  // The message is evaluated only when the expectation fails, so error() is not called on a stream
  // that opened.
  EXPECT_TRUE(stream) << stream.error().message();
  return std::move(*stream);
}

TEST(FsEventStream, FileOperationsMapToCreateModifyAndRemove) {
  struct Case {
    const char* setup;
    const char* action;
    std::vector<std::pair<const char*, FsEventKind>> expected;
  };
  // A rename inside the root appears as a removal and a creation, and a change of mode counts as a
  // modification. For "mkdir d && touch d/inner" the inner file may exist before d can be watched,
  // and it has to be reported all the same.
  const std::vector<Case> cases{
      {"", "touch new", {{"new", FsEventKind::Create}}},
      {"echo a > f", "echo b >> f", {{"f", FsEventKind::Modify}}},
      {"touch f", "chmod 600 f", {{"f", FsEventKind::Modify}}},
      {"touch f", "rm f", {{"f", FsEventKind::Remove}}},
      {"touch a", "mv a b", {{"a", FsEventKind::Remove}, {"b", FsEventKind::Create}}},
      {"",
       "mkdir d && touch d/inner",
       {{"d", FsEventKind::Create}, {"d/inner", FsEventKind::Create}}},
      {"mkdir -p d/e && touch d/e/x",
       "rm -rf d",
       {{"d/e/x", FsEventKind::Remove}, {"d/e", FsEventKind::Remove}, {"d", FsEventKind::Remove}}},
      {"", "ln -s /nowhere link", {{"link", FsEventKind::Create}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    TempDir dir;
    // The added word gives an empty setup a command to run, as "cd ... &&" cannot end there. After
    // touch it is one more file name, created before the watch starts and so absent from the
    // events.
    sh(std::string(c.setup) + " true", dir.path());
    Recorder recorder;
    auto stream = open(recorder);
    ASSERT_TRUE(stream->watch_recursive(dir.path().string()));
    sh(c.action, dir.path());
    // Every expected event must arrive, but neither their order nor extra events are checked.
    for (const auto& [name, kind] : c.expected) {
      EXPECT_TRUE(recorder.wait_for((dir / name).string(), kind)) << name;
    }
  }
}

TEST(FsEventStream, FolderMovedInIsWatchedAndItsContentsReported) {
  TempDir outside, root;
  sh("mkdir -p tree/a/b && touch tree/a/b/deep tree/top", outside.path());
  Recorder recorder;
  auto stream = open(recorder);
  ASSERT_TRUE(stream->watch_recursive(root.path().string()));
  // The kernel announces a rename only for the top folder. Everything below it has to be found by
  // walking the moved tree.
  sh("mv '" + (outside / "tree").string() + "' moved", root.path());
  for (const char* name : {"moved", "moved/a", "moved/a/b", "moved/a/b/deep", "moved/top"}) {
    EXPECT_TRUE(recorder.wait_for((root / name).string(), FsEventKind::Create)) << name;
  }
  // A file created afterwards at the deepest level shows that the walk also added watches, not
  // just reports.
  sh("touch moved/a/b/later", root.path());
  EXPECT_TRUE(recorder.wait_for((root / "moved/a/b/later").string(), FsEventKind::Create));
}

TEST(FsEventStream, FolderMovedAwayIsNoLongerReported) {
  TempDir outside, root;
  sh("mkdir -p d/sub", root.path());
  Recorder recorder;
  auto stream = open(recorder);
  ASSERT_TRUE(stream->watch_recursive(root.path().string()));
  sh("mv d '" + (outside / "d").string() + "'", root.path());
  ASSERT_TRUE(recorder.wait_for((root / "d").string(), FsEventKind::Remove));
  // An inotify watch follows the folder itself, not its path. A watch left on d/sub would still
  // fire here and report x under the old location.
  sh("touch d/sub/x", outside.path());
  sh("touch sentinel", root.path());  // events arrive in order: x would come first
  ASSERT_TRUE(recorder.wait_for((root / "sentinel").string(), FsEventKind::Create));
  EXPECT_FALSE(recorder.saw_anything_under((root / "d").string()));
}

TEST(FsEventStream, RefusedFoldersGetNoWatchExistingOrNew) {
  TempDir root;
  sh("mkdir -p node_modules/pkg", root.path());
  Recorder recorder;
  // The filter returns false to refuse a folder. It has to hold for the one that exists before the
  // watch as well as for the one created later under other.
  auto stream =
      open(recorder, [](const std::string& folder) { return !folder.ends_with("/node_modules"); });
  ASSERT_TRUE(stream->watch_recursive(root.path().string()));
  sh("touch node_modules/pkg/x node_modules/y && mkdir -p other/node_modules && touch "
     "other/node_modules/z && touch sentinel",
     root.path());
  // The sentinel is touched last, so once it is seen, any event from the refused folders would
  // already have been recorded.
  ASSERT_TRUE(recorder.wait_for((root / "sentinel").string(), FsEventKind::Create));
  EXPECT_FALSE(recorder.saw_anything_under((root / "node_modules").string()));
  EXPECT_FALSE(recorder.saw_anything_under((root / "other/node_modules").string()));
  // The refused folder itself is still a change of its parent.
  EXPECT_TRUE(recorder.saw((root / "other/node_modules").string(), FsEventKind::Create));
}

TEST(FsEventStream, RootInsideAnotherIsWatchedOnce) {
  TempDir root;
  sh("mkdir sub", root.path());
  Recorder recorder;
  auto stream = open(recorder);
  ASSERT_TRUE(stream->watch_recursive(root.path().string()));
  // Watching a folder that an earlier root covers succeeds, but must not double its events.
  ASSERT_TRUE(stream->watch_recursive((root / "sub").string()));
  sh("touch sub/x && touch y && touch sentinel", root.path());
  ASSERT_TRUE(recorder.wait_for((root / "sentinel").string(), FsEventKind::Create));
  // Without this check, two counts of zero would pass the comparison below.
  EXPECT_GT(recorder.count((root / "y").string()), 0u);
  // Comparing with y avoids fixing how many events one touch causes: sub/x, lying under both
  // roots, must get as many as a file under one.
  EXPECT_EQ(recorder.count((root / "sub/x").string()), recorder.count((root / "y").string()));
}

TEST(FsEventStream, RootsThatCannotBeWatchedFail) {
  TempDir dir;
  sh("touch file", dir.path());
  Recorder recorder;
  auto stream = open(recorder);
  EXPECT_FALSE(stream->watch_recursive((dir / "missing").string()));
  // A root has to be a folder; a plain file is refused.
  EXPECT_FALSE(stream->watch_recursive((dir / "file").string()));
  // The two failures leave the stream usable for a root that can be watched.
  EXPECT_TRUE(stream->watch_recursive(dir.path().string()));
}

TEST(FsEventStream, KernelQueueOverflowBecomesOneRescanEvent) {
  TempDir root;
  // stalled tells the test that the reader is inside the handler, and release lets that reader go
  // on.
  std::latch stalled(1);
  std::latch release(1);
  Recorder recorder;
  auto inner = recorder.handler();
  std::atomic<bool> first{true};
  // Holding the first event stalls the reader, so the kernel queue fills up.
  auto stream = open_inotify_stream(
      [&](const FsEvent& event) {
        // exchange returns true for the first event only, so later ones pass straight through.
        if (first.exchange(false)) {
          stalled.count_down();
          release.wait();
        }
        inner(event);
      },
      {});
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->watch_recursive(root.path().string()));
  sh("touch first", root.path());
  // A reader still on its way would take part of the flood off the queue first.
  stalled.wait();
  // The limit is a kernel setting, so the size of the flood is taken from the running system.
  const int queue =
      std::atoi(kelvo::testing::read_file("/proc/sys/fs/inotify/max_queued_events").c_str());
  // Counts on at least two queued events per file. With a limit of 16384 that means 8292 files and
  // 16584 events, 200 more than fit.
  sh("i=0; while [ $i -lt " + std::to_string(queue / 2 + 100) + " ]; do : > f$i; i=$((i+1)); done",
     root.path());
  // Released only after the whole flood, since a reader running meanwhile would make room in the
  // queue and the overflow might not happen.
  release.count_down();
  EXPECT_TRUE(recorder.wait_for_rescan());
}

TEST(FakeFsEvents, DeliversToOpenStreamsAndRefusesOnDemand) {
  auto fake = std::make_shared<FakeFsEvents>();
  Recorder recorder;
  auto stream = fake->factory()(recorder.handler(), {});
  ASSERT_TRUE(stream);
  fake->refuse("/refused");
  EXPECT_FALSE((*stream)->watch_recursive("/refused"));
  EXPECT_TRUE((*stream)->watch_recursive("/ok"));
  // The refused root is not recorded as watched.
  EXPECT_EQ(fake->watched_roots(), std::vector<std::string>{"/ok"});
  fake->emit({FsEventKind::Create, "/ok/x", false, false});
  // No waiting is needed, because emit() calls the handler before it returns.
  EXPECT_TRUE(recorder.saw("/ok/x", FsEventKind::Create));
  // Destroys the stream inside the result, and the fake stops counting it as open.
  stream->reset();
  EXPECT_EQ(fake->open_streams(), 0u);
}

}  // namespace
}  // namespace kelvo::platform
