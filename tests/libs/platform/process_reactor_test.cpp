// The reactor's per-child settings: working folder, environment, line cap,
// input on the null device, against real shells.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "kelvo/platform/process_reactor.h"

namespace kelvo::platform {
namespace {

// Everything a child printed on its standard output, with the cut pieces marked.
struct Collected final : ChildObserver {
  // Callbacks arrive while run_child blocks on the future, so they run on another thread and the
  // lists need the mutex. Standard error is dropped.
  void on_line(OutputStream stream, std::string&& line) override {
    std::lock_guard lock(mutex);
    if (stream == OutputStream::Stdout) lines.push_back(std::move(line));
  }
  void on_line_cut(OutputStream stream) override {
    std::lock_guard lock(mutex);
    // The cut is reported before its piece is delivered, so the current size is the index that
    // piece will get.
    if (stream == OutputStream::Stdout) cut_before.push_back(lines.size());
  }
  // A promise can be set once, so an observer serves a single child.
  void on_exit(ChildExit exit) override { ended.set_value(exit); }

  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::size_t> cut_before;  // the index each cut piece arrived at
  std::promise<ChildExit> ended;
};

struct ChildRun {
  std::vector<std::string> lines;
  std::vector<std::size_t> cut_before;
  ChildExit exit;
};

// Runs one child to its end and returns what it printed. The lists are copied after the exit has
// been reported, which relies on the reactor delivering all output before on_exit.
ChildRun run_child(PipedSpawnSpec spec) {
  ProcessReactor reactor;
  auto observer = std::make_shared<Collected>();
  auto started = ProcessReactor::start(spec);
  EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().message());
  if (!started) return {};
  auto ended = observer->ended.get_future();
  reactor.watch(ProcessReactor::reserve_id(), std::move(*started), observer);
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ChildRun result{{}, {}, ended.get()};
  // The observer's lists are shared with the reactor's callbacks, so they are read under the same
  // lock.
  std::lock_guard lock(observer->mutex);
  result.lines = observer->lines;
  result.cut_before = observer->cut_before;
  return result;
}

PipedSpawnSpec shell(const std::string& script) { return {"/bin/sh", {"-c", script}}; }

TEST(ProcessReactorSettingsTest, ChildrenGetWhatTheSpecAsks) {
  // The path is resolved first because pwd may print the real folder where the temp path is a
  // symbolic link.
  const auto folder = std::filesystem::canonical(std::filesystem::temp_directory_path());
  ::setenv("KELVO_REACTOR_TEST_INHERITED", "ours", 1);
  struct Case {
    const char* what;
    PipedSpawnSpec spec;
    std::vector<std::string> lines;
  };
  PipedSpawnSpec in_folder = shell("pwd");
  in_folder.working_directory = folder.string();
  PipedSpawnSpec own_environment = shell("echo \"[$KELVO_REACTOR_TEST_INHERITED][$ONLY]\"");
  // A given environment replaces the inherited one and is not added to it, so the first bracket
  // pair must come out empty.
  own_environment.environment = std::vector<std::string>{"ONLY=given"};
  PipedSpawnSpec inherited = shell("echo \"[$KELVO_REACTOR_TEST_INHERITED]\"");
  // cat ends when its input does. On an open pipe that nobody writes to it would wait, and
  // "read-all" would not appear.
  PipedSpawnSpec null_input = shell("cat; echo read-all");
  null_input.stdin_mode = StreamMode::Null;
  const Case cases[] = {
      {"working folder", in_folder, {folder.string()}},
      {"the whole environment given", own_environment, {"[][given]"}},
      {"environment inherited when unset", inherited, {"[ours]"}},
      {"input on the null device ends at once", null_input, {"read-all"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildRun result = run_child(c.spec);
    EXPECT_EQ(result.lines, c.lines);
    EXPECT_EQ(result.exit.exit_code, 0);
  }
}

TEST(ProcessReactorSettingsTest, AMissingWorkingFolderFailsTheStart) {
  PipedSpawnSpec spec = shell("true");
  spec.working_directory = "/nonexistent/kelvo-reactor-test";
  auto started = ProcessReactor::start(spec);
  // The missing folder is reported by start itself, with the system's text for the error, and not
  // as a child that exits with a failure.
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message(), "No such file or directory");
}

TEST(ProcessReactorSettingsTest, TheLineCapIsTheChildsOwn) {
  struct Case {
    // With a cap of 40, the 100 bytes arrive as 40, 40 and 20. Pieces 0 and 1 are marked as cut,
    // while the third ends the line and is not. A cap of 100 leaves the line whole, so the newline
    // does not count towards it.
    std::size_t cap;
    std::vector<std::size_t> piece_sizes;
    std::vector<std::size_t> cut_before;
  };
  // One line of 100 bytes, then a short one.
  const Case cases[] = {
      {64 << 10, {100, 5}, {}},
      {40, {40, 40, 20, 5}, {0, 1}},
      {100, {100, 5}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    // tr turns the 100 zero bytes into x, and the bare echo supplies the newline that ends the
    // long line.
    PipedSpawnSpec spec = shell("head -c 100 /dev/zero | tr '\\0' x; echo; echo short");
    spec.max_line_bytes = c.cap;
    const ChildRun result = run_child(spec);
    std::vector<std::size_t> sizes;
    for (const auto& line : result.lines) sizes.push_back(line.size());
    EXPECT_EQ(sizes, c.piece_sizes);
    EXPECT_EQ(result.cut_before, c.cut_before);
  }
}

// A child that leaves a process in the background holding its output: with
// end_group_at_exit its exit ends that process and so its output; without,
// the output stays open until the process ends by itself.
TEST(ProcessReactorSettingsTest, EndingTheGroupAtExitEndsWhatTheChildLeftBehind) {
  for (const bool end_group : {true, false}) {
    SCOPED_TRACE(end_group);
    // The subshell in the background inherits the output, while the shell itself exits right after
    // "first". Without the group ending, "late" comes about three seconds later and is still
    // collected, so the end is not reported before the output closes.
    PipedSpawnSpec spec = shell("(sleep 3; echo late) & echo first");
    spec.end_group_at_exit = end_group;
    const ChildRun result = run_child(spec);
    // The code is that of the shell, which has finished by itself, so ending its group does not
    // change it.
    EXPECT_EQ(result.exit.exit_code, 0);
    const std::vector<std::string> expected =
        end_group ? std::vector<std::string>{"first"} : std::vector<std::string>{"first", "late"};
    EXPECT_EQ(result.lines, expected);
  }
}

}  // namespace
}  // namespace kelvo::platform
