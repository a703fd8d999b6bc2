/*
 * Drives the process registry, the pid check and the clean-up of finished entries without starting
 * a process: the pids are invented and time moves only by hand. An entry is registered under a
 * spawn id, marked finished and then pruned, listed or removed. Input handles are registered under
 * the same ids but separately, so they can be tested without an entry. The tests that read log
 * messages replace the log sink and put the previous one back before their local lists go away.
 */
#include "kelvo/shell/registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "kelvo/base/clock.h"
#include "kelvo/base/log.h"
#include "kelvo/shell/shell.h"

namespace kelvo::shell {
namespace {

using namespace std::chrono_literals;

class RecordingStdin final : public StdinHandle {
 public:
  // Answers before returning, which the fixture's write helper relies on.
  void write(std::string data, Done done) override {
    written += data;
    done(fail ? std::optional<std::string>("Broken pipe") : std::nullopt);
  }
  void close() override { ++closes; }
  std::string written;
  // A count rather than a flag, so that a second close of the same handle would be noticed.
  int closes = 0;
  bool fail = false;
};

class RegistryTest : public ::testing::Test {
 protected:
  // Shared with the registry below, so advancing it here ages the entries by exact milliseconds.
  // It must be declared first.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  ShellProcessRegistry registry{clock};

  // Registers at the clock's current time (ms since the start instant + offset).
  void add(const std::string& id, const std::string& extension, std::uint32_t pid) {
    ASSERT_TRUE(registry.register_spawn(id, extension, "/bin/prog", {"a"}, pid));
  }
  Expected<void, AppError> write(const std::string& id, std::string data) {
    // Starts as an error, so a callback that is never called shows up as a failure and not as a
    // success.
    Expected<void, AppError> result = Unexpected(AppError::other("no answer"));
    registry.write_stdin(id, std::move(data), [&](auto answer) { result = std::move(answer); });
    return result;
  }
};

TEST_F(RegistryTest, ASpawnIdOfARunningProcessIsRefusedAndAFinishedOneReplaced) {
  add("s", "ext", 10);
  EXPECT_FALSE(registry.register_spawn("s", "ext", "/bin/other", {}, 11));
  // The refused registration must leave the running entry as it was, with pid 10 rather than 11.
  EXPECT_EQ(registry.get("s", "ext")->pid, 10u);

  registry.mark_finished("s", 0);
  // The new registration replaces the whole entry, and the finished mark does not carry over.
  EXPECT_TRUE(registry.register_spawn("s", "ext", "/bin/other", {"b"}, 11));
  const auto entry = registry.get("s", "ext");
  EXPECT_EQ(entry->program, "/bin/other");
  EXPECT_EQ(entry->args, std::vector<std::string>{"b"});
  EXPECT_FALSE(entry->finished);
}

TEST_F(RegistryTest, MarkFinishedTouchesOnlyThatChildsEntry) {
  registry.mark_finished("unknown", 1);  // no error, nothing changes
  EXPECT_FALSE(registry.contains("unknown"));
  // The child number tells apart processes that used one spawn id in turn, so a late end from
  // child 6 cannot finish child 7.
  ASSERT_TRUE(registry.register_spawn("s", "ext", "/bin/p", {}, 10, /*child=*/7));
  registry.mark_finished("s", 1, /*child=*/6);  // an older child under the same id
  EXPECT_FALSE(registry.get("s", "ext")->finished);
  registry.mark_finished("s", 1, 7);
  EXPECT_EQ(registry.get("s", "ext")->exit_code, 1);
}

TEST_F(RegistryTest, PruneCountsAgeFromTheStartInclusively) {
  EXPECT_EQ(registry.prune_finished(kPruneAgeMs, registry.now_ms()), 0u);
  add("old", "ext", 1);
  add("running", "ext", 2);
  clock->advance(1ms);
  add("younger", "ext", 3);
  for (const char* id : {"old", "younger"}) registry.mark_finished(id, 0);
  // Started at 0 and now at 600000, "old" has reached the limit. It was marked finished at 1 ms,
  // so an age counted from the finish would be 599999 and would spare it.
  clock->advance(599'999ms);
  const std::uint64_t now = registry.now_ms();
  EXPECT_EQ(registry.prune_finished(kPruneAgeMs, now), 1u);  // "old" is exactly 600000 ms old
  EXPECT_FALSE(registry.contains("old"));
  EXPECT_TRUE(registry.contains("younger"));                           // 599999 ms
  EXPECT_TRUE(registry.contains("running"));                           // never, however old
  // The given time lies before the start of "younger". Unsigned subtraction would wrap to a huge
  // age and prune it.
  EXPECT_EQ(registry.prune_finished(kPruneAgeMs, now - 700'000), 0u);  // start after now: age 0
}

TEST_F(RegistryTest, GetListAndActivity) {
  EXPECT_FALSE(registry.has_active_processes());
  // The ids are registered out of alphabetical order at 10 ms steps, so the list below shows that
  // it follows the start time and not the id.
  add("c", "ext", 3);
  clock->advance(10ms);
  add("a", "ext", 1);
  clock->advance(10ms);
  add("b", "ext", 2);
  add("other", "ext2", 4);
  clock->advance(10ms);
  add("done", "ext", 5);
  registry.mark_finished("done", 0);

  // Reading an entry needs its own extension as well as the id, whereas contains looks at the id
  // alone.
  EXPECT_FALSE(registry.get("a", "ext2").has_value());
  EXPECT_TRUE(registry.contains("a"));
  std::vector<std::string> ids;
  for (const auto& d : registry.list_for_extension("ext")) ids.push_back(d.spawn_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_TRUE(registry.list_for_extension("nobody").empty());
  EXPECT_TRUE(registry.has_active_processes());

  for (const char* id : {"a", "b", "c", "other"}) registry.mark_finished(id, 0);
  EXPECT_FALSE(registry.has_active_processes());
}

TEST_F(RegistryTest, RemoveAllForExtensionAnswersOnlyTheRunningAndClosesTheirInput) {
  auto stdin_a = std::make_shared<RecordingStdin>();
  add("a", "ext", 1);
  add("b", "ext", 2);
  add("c", "ext", 3);
  add("d", "ext2", 4);
  registry.register_stdin("a", stdin_a);
  registry.mark_finished("c", 0);
  const auto removed = registry.remove_all_for_extension("ext");
  // The finished "c" is removed as well but not answered; only "a" and "b" were still running.
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(stdin_a->closes, 1);
  for (const char* id : {"a", "b", "c"}) EXPECT_FALSE(registry.contains(id));
  EXPECT_TRUE(registry.contains("d"));
}

TEST_F(RegistryTest, StdinWritesAndCloses) {
  auto handle = std::make_shared<RecordingStdin>();
  // No spawn was registered under this id; the handle alone is enough for writing and closing.
  registry.register_stdin("s", handle);
  EXPECT_TRUE(write("s", "hello").has_value());
  EXPECT_TRUE(write("s", "").has_value());
  EXPECT_EQ(handle->written, "hello");  // nothing appended

  handle->fail = true;
  auto failed = write("s", "x");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Failed to write to stdin: Broken pipe");

  registry.close_stdin("s");
  registry.close_stdin("s");  // twice: still fine
  // The second close finds no handle left and must not reach the old one again.
  EXPECT_EQ(handle->closes, 1);
  auto closed = write("s", "x");
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().kind(), "not_found");
  EXPECT_EQ(closed.error().message(), "Not found: stdin for spawnId \"s\" is closed or not found");

  auto replaced = std::make_shared<RecordingStdin>();
  registry.register_stdin("t", handle, 1);
  registry.register_stdin("t", replaced, 2);  // the earlier handle is closed
  // One close came from "s" above and the second from being replaced under "t".
  EXPECT_EQ(handle->closes, 2);
  // Child 1 ending late must not close the input that now belongs to child 2.
  registry.close_stdin_of("t", 1);  // not that child's any more
  EXPECT_EQ(replaced->closes, 0);
}

TEST(KillPid, RefusesPidsThatNameNoSingleProcess) {
  std::vector<std::string> warnings;
  std::mutex mutex;
  auto previous = set_log_sink([&](const LogRecord& record) {
    std::lock_guard lock(mutex);
    if (record.level == LogLevel::Warn) warnings.push_back(record.message);
  });
  kill_pid(0);
  // This is 2 to the power 31, one more than a signed 32-bit pid can hold. The next value would
  // turn into -1, which kill takes as every process it may signal, just as 0 means the caller's
  // own group.
  kill_pid(2147483648u);
  kill_pid(4294967295u);
  set_log_sink(previous);
  EXPECT_EQ(warnings,
            (std::vector<std::string>{"[shell] refusing to signal non-positive pid 0",
                                      "[shell] refusing to signal out-of-range pid 2147483648",
                                      "[shell] refusing to signal out-of-range pid 4294967295"}));
}

TEST(ShellGc, PrunesOnTheManualClockAndLogsOnlyWhenItRemoved) {
  auto clock = std::make_shared<ManualClock>();
  ShellProcessRegistry registry(clock);
  ASSERT_TRUE(registry.register_spawn("s", "ext", "/bin/p", {}, 1));
  registry.mark_finished("s", 0);
  std::vector<std::string> infos;
  auto previous = set_log_sink([&](const LogRecord& record) {
    if (record.level == LogLevel::Info) infos.push_back(record.message);
  });
  // One millisecond short of the limit: the entry stays, and this pass must add no message.
  clock->advance(599'999ms);
  collect_finished(registry, *clock);
  EXPECT_TRUE(registry.contains("s"));
  clock->advance(1ms);
  collect_finished(registry, *clock);
  set_log_sink(previous);
  EXPECT_FALSE(registry.contains("s"));
  // Exactly one message after two passes shows that the first, which removed nothing, logged
  // nothing at this level.
  EXPECT_EQ(infos, std::vector<std::string>{"[shell] pruned 1 finished entries"});
}

}  // namespace
}  // namespace kelvo::shell
