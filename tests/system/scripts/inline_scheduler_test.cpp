// The inline scheduler on a manual clock with real children: cap and order,
// first lines, failures, deferral while hidden, time-outs and what is left.

#include "kelvo/scripts/inline_scheduler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/platform/process_reactor.h"
#include "temp_directory.h"

namespace kelvo::scripts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(PartitionSpecs, SortsInPathOrderAndCapsAtTen) {
  // Twelve paths, /s/a to /s/l, are added in reverse and two more follow, so 14 compete for ten
  // places and four are capped.
  std::vector<InlineScriptSpec> specs;
  for (int i = 11; i >= 0; --i)
    specs.push_back({"id" + std::to_string(i), "/s/" + std::string(1, char('a' + i)), 10});
  specs.push_back({"dash", "/s/a-b", 10});
  specs.push_back({"slash", "/s/a/b", 10});
  auto [accepted, capped] = partition_specs(specs);
  ASSERT_EQ(accepted.size(), 10u);
  EXPECT_EQ(accepted[0].dynamic_id, "id0");
  // Paths compare by component, so /s/a/b comes before /s/a-b; a plain byte comparison would swap
  // them, as '-' is below '/'. The accepted ones are id0, slash, dash and id1 to id7.
  EXPECT_EQ(accepted[1].dynamic_id, "slash");
  EXPECT_EQ(accepted[2].dynamic_id, "dash");
  EXPECT_EQ(capped, (std::vector<std::string>{"id8", "id9", "id10", "id11"}));
  // Equal paths keep the order in which they were given, and neither is removed as a duplicate.
  auto [same, none] = partition_specs({{"first", "/p", 10}, {"second", "/p", 10}});
  EXPECT_EQ(same[0].dynamic_id, "first");
  EXPECT_TRUE(none.empty());
}

class InlineSchedulerTest : public ::testing::Test {
 protected:
  // Time moves only when a test advances the manual timers, while the children are real processes.
  // Ticks are collected under the mutex because they may arrive on another thread than the test's.
  InlineSchedulerTest() {
    InlineEnvironment env;
    env.timers = timers;
    env.reactor = reactor;
    env.emit_tick = [this](const InlineTick& tick) {
      std::lock_guard lock(mutex);
      ticks.push_back(tick);
      changed.notify_all();
    };
    env.launcher_visible = [this] { return visible.load(); };
    // Any id but "refused" passes and runs from the path given in its spec.
    env.check_registered = [this](const std::string& path,
                                  const std::string& id) -> Expected<std::string, std::string> {
      if (id == "refused") return Unexpected(std::string("not registered"));
      return path;
    };
    scheduler = std::make_shared<InlineScheduler>(std::move(env));
  }

  // Writing the same name again replaces the file at the same path, which is how a test edits a
  // script.
  std::string script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    const fs::path path = dir.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), mode);
    return path.string();
  }
  // Waits (bounded) for the count of ticks to reach `count`; answers them all.
  std::vector<InlineTick> wait_ticks(std::size_t count) {
    // On a time-out this returns whatever has come so far, so callers must still check the size or
    // the contents.
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 20s, [&] { return ticks.size() >= count; });
    return ticks;
  }
  std::size_t tick_count() {
    std::lock_guard lock(mutex);
    return ticks.size();
  }
  // Waits (bounded) until the reactor has reaped every child.
  bool all_reaped() {
    // Waits in real time, about five seconds at least, since the manual clock has no hold on child
    // processes.
    for (int i = 0; i < 5000 && reactor->watched() > 0; ++i) std::this_thread::sleep_for(1ms);
    return reactor->watched() == 0;
  }

  testing::TempDir dir;
  ManualClock clock;
  std::shared_ptr<host::ManualTimerService> timers =
      std::make_shared<host::ManualTimerService>(clock);
  std::shared_ptr<platform::ProcessReactor> reactor = std::make_shared<platform::ProcessReactor>();
  std::atomic<bool> visible{true};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<InlineTick> ticks;
  // Declared last so that the fixture releases it first, while the mutex, the condition variable
  // and the ticks used by its callbacks still exist.
  std::shared_ptr<InlineScheduler> scheduler;
};

TEST_F(InlineSchedulerTest, ReportsTheFirstNonBlankLineOrTheFailure) {
  // Blank lines are skipped and the first other line is trimmed, including a carriage return. A
  // non-zero exit is not an error if the script ran: "status" still reports "fine". No output
  // gives neither subtitle nor error. "plain" lacks the execute bit and so fails to start.
  const struct {
    std::string id, body;
    mode_t mode;
    std::optional<std::string> subtitle;
    std::string error_start;
  } cases[] = {
      {"lines", "printf '\\n   \\n  hello there  \\nmore\\n'", 0755, "hello there", ""},
      {"quiet", "true", 0755, std::nullopt, ""},
      {"status", "echo fine; exit 1", 0755, "fine", ""},
      {"crlf", "printf 'a\\r\\n'", 0755, "a", ""},
      {"plain", "echo x", 0644, std::nullopt, "inline spawn failed: "},
      {"refused", "echo x", 0755, std::nullopt, "not registered"},
  };
  std::vector<InlineScriptSpec> specs;
  for (const auto& c : cases) specs.push_back({c.id, script(c.id, c.body, c.mode), 60});
  auto outcome = scheduler->set_inline_scripts(specs);
  // The refused script counts as accepted too; its refusal arrives later, as the error of its
  // tick.
  EXPECT_EQ(outcome.accepted.size(), 6u);
  const auto reported = wait_ticks(6);
  for (const auto& c : cases) {
    // Looked up by id because the children run side by side and may finish in any order.
    auto it = std::find_if(reported.begin(), reported.end(),
                           [&](const InlineTick& t) { return t.dynamic_id == c.id; });
    ASSERT_NE(it, reported.end()) << c.id;
    EXPECT_EQ(it->subtitle, c.subtitle) << c.id;
    EXPECT_EQ(it->error.value_or("").substr(0, c.error_start.size()), c.error_start) << c.id;
    // An empty error_start matches any text in the line above, so this check is what rules out an
    // unexpected error.
    EXPECT_EQ(it->error.has_value(), !c.error_start.empty()) << c.id;
  }
}

TEST_F(InlineSchedulerTest, HiddenDueTimesBecomeOneRunAtTheReveal) {
  scheduler->set_inline_scripts({{"s", script("s", "echo tick"), 10}});
  wait_ticks(1);
  visible = false;
  // With a period of 10 seconds, 10, 20 and 30 all pass while hidden, and together they must lead
  // to a single run.
  timers->advance(31s);  // three due times
  EXPECT_EQ(tick_count(), 1u);
  visible = true;
  scheduler->reveal();
  wait_ticks(2);
  scheduler->reveal();  // nothing deferred: no run
  EXPECT_TRUE(all_reaped());
  EXPECT_EQ(tick_count(), 2u);
  // A time-out left over from a finished run, or a second timer added by the reveal, would raise
  // this number.
  EXPECT_EQ(timers->pending_count(), 1u) << "one timer for the next due time";
  // Visible again: the next due time runs.
  timers->advance(10s);
  wait_ticks(3);
  EXPECT_EQ(tick_count(), 3u);
}

TEST_F(InlineSchedulerTest, AnUnchangedScriptKeepsItsScheduleAndAnEditedOneRestarts) {
  const auto path = script("s", "echo v1");
  scheduler->set_inline_scripts({{"s", path, 10}});
  wait_ticks(1);
  ASSERT_TRUE(all_reaped());
  // Same spec and same file: the script is accepted again but does not run again, so the tick
  // count stays at 1.
  auto again = scheduler->set_inline_scripts({{"s", path, 10}});
  EXPECT_EQ(again.accepted, std::vector<std::string>{"s"});
  EXPECT_TRUE(again.dropped.empty());
  EXPECT_TRUE(all_reaped());
  EXPECT_EQ(tick_count(), 1u);
  // The spec passed next is identical, so only the changed file can cause the restart.
  script("s", "echo version-two");
  scheduler->set_inline_scripts({{"s", path, 10}});
  EXPECT_EQ(wait_ticks(2).back().subtitle, "version-two");
  auto emptied = scheduler->set_inline_scripts({});
  EXPECT_EQ(emptied.dropped, std::vector<std::string>{"s"});
  EXPECT_EQ(scheduler->task_count(), 0u);
}

TEST_F(InlineSchedulerTest, ATimedOutOrDroppedRunLeavesNoProcessBehind) {
  // Both sleeps outlast the test's patience, so the run can end only by being stopped. The period
  // of 100 seconds is longer than the 30-second limit, which keeps the next due time out of the
  // first part.
  scheduler->set_inline_scripts({{"hang", script("hang", "sleep 60 & echo first; sleep 60"), 100}});
  // The first line has come; the run is still waiting for the child.
  for (int i = 0; i < 2000 && reactor->watched() == 0; ++i) std::this_thread::sleep_for(1ms);
  timers->advance(30s);
  auto reported = wait_ticks(1);
  EXPECT_EQ(reported[0].error, "inline tick timed out after 30s");
  // A timed-out run reports only the error, even though the script prints a line before it hangs.
  EXPECT_FALSE(reported[0].subtitle.has_value());
  EXPECT_TRUE(all_reaped());

  // 30 + 70 = 100 seconds, exactly the next due time.
  timers->advance(70s);  // the next period: it hangs again; then it is dropped mid-run
  for (int i = 0; i < 2000 && reactor->watched() == 0; ++i) std::this_thread::sleep_for(1ms);
  scheduler->set_inline_scripts({});
  // The background sleep would run for a minute, far beyond this wait, so passing means the
  // watched child was ended and not just left to finish.
  EXPECT_TRUE(all_reaped());
  EXPECT_EQ(tick_count(), 1u);  // an aborted run sends nothing
}

// g++ 12 places this false positive (GCC bug 105329) at the test's closing brace.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
TEST_F(InlineSchedulerTest, OutcomesNameCappedAndDroppedIds) {
  std::vector<InlineScriptSpec> specs;
  // File names run from s10 to s20, two digits each, so path order equals numeric order and k10 is
  // the one over the cap.
  for (int i = 0; i < 11; ++i)
    specs.push_back({"k" + std::to_string(i), script("s" + std::to_string(10 + i), "true"), 60});
  auto first = scheduler->set_inline_scripts(specs);
  EXPECT_EQ(first.capped, std::vector<std::string>{"k10"});
  // Two earlier paths push k8 and k9 beyond the cap: capped and dropped both.
  specs.push_back({"early", script("a1", "true"), 60});
  specs.push_back({"early", script("a2", "true"), 60});
  specs.erase(specs.begin());  // k0
  // Twelve specs compete now: the two early ones and k1 to k10. The first ten places go to both
  // early ones and k1 to k8.
  auto second = scheduler->set_inline_scripts(specs);
  EXPECT_EQ(second.capped, (std::vector<std::string>{"k9", "k10"}));
  // Dropped names only ids that had a task before: k0 is no longer listed and k9 lost its place.
  // k10 was capped the first time too, so it had nothing to lose.
  EXPECT_EQ(second.dropped, (std::vector<std::string>{"k0", "k9"}));
  EXPECT_EQ(std::count(second.accepted.begin(), second.accepted.end(), "early"), 2);
  // k1 to k8 make eight tasks, and the shared id adds one.
  EXPECT_EQ(scheduler->task_count(), 9u);  // "early" twice is one task
  EXPECT_TRUE(all_reaped());
}
#pragma GCC diagnostic pop

TEST(InlineScriptRecords, WrittenText) {
  // Each record is converted to JSON as the table is built. Missing values must appear as null and
  // empty lists as [], so no key is ever left out in these forms.
  const struct {
    kelvo::Json written;
    std::string_view text;
  } cases[] = {
      {SetInlineScriptsOutcome{{"a"}, {"b", "c"}, {}},
       R"({"accepted":["a"],"capped":["b","c"],"dropped":[]})"},
      {InlineTick{"d", "s", std::nullopt}, R"({"dynamicId":"d","subtitle":"s","error":null})"},
      {InlineTick{"d", std::nullopt, "e"}, R"({"dynamicId":"d","subtitle":null,"error":"e"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written.dump(), c.text);
}

}  // namespace
}  // namespace kelvo::scripts
