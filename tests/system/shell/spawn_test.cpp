// Real children through shell::spawn: their lines, their end, their input,
// their kill, and what they inherit from us.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "kelvo/base/clock.h"
#include "kelvo/host/backpressure.h"
#include "kelvo/platform/process_reactor.h"
#include "kelvo/shell/shell.h"
#include "shell_events.h"
#include "temp_directory.h"

namespace kelvo::shell {
namespace {

using namespace std::chrono_literals;
using testing::ShellEvents;

kelvo::Json exit_code_of(const std::vector<testing::ShellEvent>& events) {
  for (const auto& event : events)
    if (event.name == kDoneEvent) return event.payload["exitCode"];
  return "no done event";
}

class SpawnTest : public ::testing::Test {
 protected:
  std::vector<testing::ShellEvent> run(const std::string& id, const std::string& program,
                                       std::vector<std::string> args) {
    auto started = spawn(registry, id, "ext", program, args);
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().message());
    return events.until_end(id);
  }
  std::uint32_t pid_of(const std::string& id) { return registry->get(id, "ext")->pid; }

  ShellEvents events;
  std::shared_ptr<ShellProcessRegistry> registry = testing::make_registry(events);
};

struct StreamCase {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> out;
  std::vector<std::string> err;
  kelvo::Json exit_code;
};

TEST_F(SpawnTest, StreamsLinesThenOneEnd) {
  const std::vector<StreamCase> cases = {
      {"crlf", "/bin/sh", {"-c", "printf 'a\\r\\nb\\n'"}, {"a", "b"}, {}, 0},
      {"no final line feed and an empty line",
       "/bin/sh",
       {"-c", "printf 'one\\n\\nlast'"},
       {"one", "", "last"},
       {},
       0},
      // Invalid UTF-8 is replaced and reading goes on.
      {"invalid byte",
       "/bin/sh",
       {"-c", "printf 'x\\377y\\nnext\\n'; echo err >&2"},
       {"x\xEF\xBF\xBDy", "next"},
       {"err"},
       0},
      {"exit 3", "/bin/sh", {"-c", "exit 3"}, {}, {}, 3},
      {"killed by its own signal",
       "/bin/sh",
       {"-c", "echo before; kill -TERM $$"},
       {"before"},
       {},
       nullptr},
      {"stdout closed early", "/bin/sh", {"-c", "echo a; exec >&-; echo b >&2"}, {"a"}, {"b"}, 0},
      {"bash", "/usr/bin/bash", {"-c", "echo out; echo err >&2; exit 1"}, {"out"}, {"err"}, 1},
      {"python3",
       "/usr/bin/env",
       {"python3", "-c", "import sys; sys.stdout.write('p\\r\\nq')"},
       {"p", "q"},
       {},
       0},
      {"node",
       "/usr/bin/env",
       {"node", "-e", "process.stdout.write('n1\\nn2\\n')"},
       {"n1", "n2"},
       {},
       0},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "case-" + std::to_string(n++);
    const auto all = run(id, c.program, c.args);
    EXPECT_EQ(events.lines(id, "stdout"), c.out) << c.name;
    EXPECT_EQ(events.lines(id, "stderr"), c.err) << c.name;
    EXPECT_EQ(exit_code_of(all), c.exit_code) << c.name;
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().name, kDoneEvent) << c.name << ": the end comes last";
    EXPECT_EQ(events.ends(id), 1) << c.name;
    const auto entry = registry->get(id, "ext");
    ASSERT_TRUE(entry.has_value()) << c.name;
    EXPECT_TRUE(entry->finished) << c.name;
  }
}

TEST_F(SpawnTest, OutputWithoutLineFeedsComesInCappedLines) {
  run("flood", "/bin/sh", {"-c", "head -c 8388608 /dev/zero | tr '\\0' x"});
  const auto lines = events.lines("flood", "stdout");
  ASSERT_EQ(lines.size(), 128u);
  for (const auto& line : lines) EXPECT_EQ(line, std::string(std::size_t{64} << 10, 'x'));
}

// While a consumer of the chunks is behind, the child's pipes are not read:
// what was read already (a slice per stream) still comes, the rest waits in
// the child until the consumer has caught up, and nothing is lost.
TEST(SpawnHeldBack, AChildIsNotReadWhileAConsumerIsBehindAndLosesNothing) {
  ShellEvents events;
  auto backpressure = std::make_shared<host::Backpressure>();
  auto registry = std::make_shared<ShellProcessRegistry>(
      std::make_shared<SystemClock>(), std::make_shared<platform::ProcessReactor>(),
      events.emitter(),
      [backpressure](const std::function<void()>& resume) { return backpressure->defer(resume); });
  constexpr int kLines = 10'000;  // of 100 bytes, on both streams
  auto behind = backpressure->hold();
  ASSERT_TRUE(
      spawn(registry, "held", "ext", "/usr/bin/python3",
            {"-c", "import sys\nfor n in range(" + std::to_string(kLines) +
                       "):\n    print('%07d' % n + 'x' * 92)\n    print('%07d' % n + 'y' * 92, "
                       "file=sys.stderr)\n"}));
  events.until_first_chunk("held");
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(events.all().size(), 2 * ((64 << 10) / 100 + 1));
  EXPECT_EQ(events.ends("held"), 0);

  behind.reset();
  for (const auto& [stream, fill] : {std::pair{"stdout", 'x'}, std::pair{"stderr", 'y'}}) {
    const auto lines = events.lines("held", stream);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines)) << stream;
    char number[8];
    for (int n = 0; n < kLines; ++n) {
      std::snprintf(number, sizeof number, "%07d", n);
      ASSERT_EQ(lines[n], number + std::string(92, fill)) << stream;
    }
  }
  EXPECT_EQ(exit_code_of(events.until_end("held")), 0);
}

TEST_F(SpawnTest, ArgumentsArriveVerbatim) {
  const std::vector<std::string> args = {
      "-c", "printf '%s\\n' \"$@\"", "sh", "$(touch /tmp/x)", "a;b", "'q'", "\"dq\"", "", "sp ace"};
  run("argv", "/bin/sh", args);
  EXPECT_EQ(events.lines("argv", "stdout"),
            (std::vector<std::string>{"$(touch /tmp/x)", "a;b", "'q'", "\"dq\"", "", "sp ace"}));
}

TEST_F(SpawnTest, RefusalsStartNothing) {
  testing::TempDir dir;
  {
    std::ofstream script(dir / "orphan.sh");
    script << "#!/no/such/interpreter\necho hi\n";
  }
  std::filesystem::permissions(dir / "orphan.sh", std::filesystem::perms::owner_all);
  {
    std::ofstream plain(dir / "plain.txt");
    plain << "echo hi\n";
  }
  struct Refusal {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::string kind;
  };
  const std::vector<Refusal> refusals = {
      {"missing program", "/no/such/program", {}, "io_failure"},
      {"empty program", "", {}, "io_failure"},
      {"directory", dir.path().string(), {}, "io_failure"},
      {"not executable", (dir / "plain.txt").string(), {}, "io_failure"},
      {"missing interpreter", (dir / "orphan.sh").string(), {}, "io_failure"},
      {"NUL in an argument", "/bin/echo", {std::string("a\0b", 3)}, "validation_failure"},
  };
  for (const auto& r : refusals) {
    auto started = spawn(registry, r.name, "ext", r.program, r.args);
    ASSERT_FALSE(started.has_value()) << r.name;
    EXPECT_EQ(started.error().kind(), r.kind) << r.name << ": " << started.error().message();
    EXPECT_FALSE(registry->contains(r.name)) << r.name;
  }
  EXPECT_TRUE(events.all().empty());
}

TEST_F(SpawnTest, ASpawnIdOfARunningProcessIsRefusedBeforeAnythingStarts) {
  ASSERT_TRUE(spawn(registry, "busy", "ext", "/bin/sleep", {"60"}).has_value());
  const auto pid = pid_of("busy");
  auto again = spawn(registry, "busy", "ext", "/bin/echo", {"second"});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), "validation_failure");
  EXPECT_EQ(pid_of("busy"), pid);
  kill(*registry, "busy");
  EXPECT_EQ(exit_code_of(events.until_end("busy")), nullptr);
  // Finished (and removed by the kill): the id is free again.
  ASSERT_TRUE(spawn(registry, "busy", "ext", "/bin/echo", {"second"}).has_value());
  events.until_end("busy", 2);
  EXPECT_EQ(events.lines("busy", "stdout"), std::vector<std::string>{"second"});
}

Expected<void, AppError> write_now(ShellProcessRegistry& registry, const std::string& id,
                                   std::string data) {
  std::promise<Expected<void, AppError>> answer;
  registry.write_stdin(id, std::move(data), [&](auto result) { answer.set_value(result); });
  return answer.get_future().get();
}

TEST_F(SpawnTest, StdinWritesCloseAndAfterTheEnd) {
  ASSERT_TRUE(spawn(registry, "cat", "ext", "/bin/cat", {}).has_value());
  EXPECT_TRUE(write_now(*registry, "cat", "first\nsec").has_value());
  EXPECT_TRUE(write_now(*registry, "cat", "").has_value());
  EXPECT_TRUE(write_now(*registry, "cat", "ond\n").has_value());
  registry->close_stdin("cat");
  registry->close_stdin("cat");
  const auto all = events.until_end("cat");
  EXPECT_EQ(events.lines("cat", "stdout"), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(exit_code_of(all), 0);
  auto after = write_now(*registry, "cat", "late");
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().message(), "Not found: stdin for spawnId \"cat\" is closed or not found");
}

TEST_F(SpawnTest, AChildThatNeverReadsHoldsUpOnlyItsOwnWrites) {
  ASSERT_TRUE(spawn(registry, "deaf", "ext", "/bin/sleep", {"60"}).has_value());
  ASSERT_TRUE(spawn(registry, "cat", "ext", "/bin/cat", {}).has_value());
  std::promise<Expected<void, AppError>> deaf_answer;
  // Far more than a pipe holds: this write cannot finish while sleep lives.
  registry->write_stdin("deaf", std::string(std::size_t{4} << 20, 'x'),
                        [&](auto result) { deaf_answer.set_value(result); });
  EXPECT_TRUE(write_now(*registry, "cat", "through\n").has_value());
  registry->close_stdin("cat");
  EXPECT_EQ(events.lines("cat", "stdout"), std::vector<std::string>{"through"});
  kill(*registry, "deaf");
  auto result = deaf_answer.get_future().get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message().rfind("Failed to write to stdin: ", 0), 0u);
  EXPECT_EQ(exit_code_of(events.until_end("deaf")), nullptr);
}

TEST_F(SpawnTest, KillEndsTheWholeGroupAndLeavesNoZombie) {
  ASSERT_TRUE(
      spawn(registry, "tree", "ext", "/bin/sh", {"-c", "sleep 60 & sleep 60 & echo up; wait"})
          .has_value());
  const auto pid = static_cast<pid_t>(pid_of("tree"));
  EXPECT_EQ(::getpgid(pid), pid);  // leads its own group
  kill(*registry, "tree");
  kill(*registry, "tree");  // gone already: nothing happens
  const auto all = events.until_end("tree");
  EXPECT_EQ(exit_code_of(all), nullptr);
  EXPECT_FALSE(registry->contains("tree"));
  EXPECT_FALSE(testing::group_survives_kill(pid));
  EXPECT_FALSE(testing::is_zombie(pid));
  kill(*registry, "never-registered");
}

TEST_F(SpawnTest, ABackgroundChildHoldingThePipesDelaysTheEndUntilItCloses) {
  // The shell exits at once; its background child keeps stdout open.
  ASSERT_TRUE(spawn(registry, "bg", "ext", "/bin/sh", {"-c", "(sleep 60; echo late) & echo now"})
                  .has_value());
  const auto pid = static_cast<pid_t>(pid_of("bg"));
  events.until_first_chunk("bg");
  EXPECT_EQ(events.ends("bg"), 0);
  kill(*registry, "bg");  // the leader is unreaped, so its group id names only its group
  events.until_end("bg");
  EXPECT_FALSE(testing::group_survives_kill(pid));
}

TEST_F(SpawnTest, ChildrenInheritNoDescriptorAndNoBlockedOrIgnoredSignal) {
  // Something of ours that is not close-on-exec must not reach the child either.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  sigset_t blocked, previous;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  ASSERT_TRUE(spawn(registry, "inherit", "ext", "/bin/sh",
                    {"-c", "ls /proc/self/fd; grep -E '^Sig(Blk|Ign)' /proc/self/status"})
                  .has_value());
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(leaked);
  const auto out = events.lines("inherit", "stdout");
  // 0-2 and the descriptor ls opens on /proc/self/fd.
  std::vector<std::string> fds(out.begin(), out.end() - 2);
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(out[out.size() - 2], "SigBlk:\t0000000000000000");
  EXPECT_EQ(out.back(), "SigIgn:\t0000000000000000");
}

TEST_F(SpawnTest, KillStormsLeaveOneEndPerSpawnAndNoSurvivor) {
  constexpr int kChildren = 200;
  std::vector<pid_t> pids;
  for (int i = 0; i < kChildren; ++i) {
    const std::string id = "storm-" + std::to_string(i);
    // Every fourth child ends on its own, racing the kills.
    const std::string script = i % 4 == 0 ? "exit 0" : "sleep 60 & sleep 60 & wait";
    ASSERT_TRUE(
        spawn(registry, id, i % 2 ? "ext" : "ext-b", "/bin/sh", {"-c", script}).has_value());
    pids.push_back(static_cast<pid_t>(registry->get(id, i % 2 ? "ext" : "ext-b")->pid));
  }
  std::vector<std::thread> killers;
  for (int t = 0; t < 3; ++t)
    killers.emplace_back([&, t] {
      for (int i = t % 2; i < kChildren; i += 2) kill(*registry, "storm-" + std::to_string(i));
    });
  killers.emplace_back([&] { registry->kill_all_for_extension("ext-b"); });
  for (auto& killer : killers) killer.join();
  for (int i = 0; i < kChildren; ++i) {
    const std::string id = "storm-" + std::to_string(i);
    events.until_end(id);
    EXPECT_EQ(events.ends(id), 1) << id;
    EXPECT_FALSE(testing::group_survives_kill(pids[i])) << id;
    EXPECT_FALSE(testing::is_zombie(pids[i])) << id;
  }
  EXPECT_EQ(registry->reactor()->watched(), 0u);
  EXPECT_FALSE(registry->has_active_processes());
}

}  // namespace
}  // namespace kelvo::shell
