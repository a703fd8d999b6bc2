// run_with_timeout against real children that misbehave in every way.
#include <thread>

#include "kelvo/platform/process.h"
#include "temp_directory.h"

namespace kelvo::platform {
namespace {

using namespace std::chrono_literals;
using kelvo::testing::TempDir;

// Whether the process named in the file still runs. A killed grandchild that
// init has not reaped yet is a zombie, which no longer runs; the kill itself
// lands a moment later, so give it a while.
bool alive(const std::filesystem::path& pid_file) {
  const int pid = std::atoi(kelvo::testing::read_file(pid_file).c_str());
  // atoi gives 0 for empty text, and a pid of 0 or less does not name a single process.
  if (pid <= 0) return false;
  // 200 tries 50 ms apart make about ten seconds, well short of the 60-second sleeps, so a sleep
  // that ends by itself is not taken for a killed one.
  for (int attempt = 0; attempt < 200; ++attempt) {
    const std::string stat = kelvo::testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name may itself contain a parenthesis, so the last one counts. In "42 (sleep) Z"
    // it is at 9 and the state letter at 11.
    const auto state = stat.rfind(')');
    if (stat.empty() || state == std::string::npos || stat.substr(state + 2, 1) == "Z")
      return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(RunWithTimeout, AnswersTheOutputOfAChildThatFinishes) {
  struct Case {
    const char* name;
    ProcessSpec spec;
    std::optional<std::string> expected;
  };
  // No value means the program never started; empty text means it ran without giving usable
  // output. printf repeats its format for each argument, so every "|" marks where one argument
  // ended.
  const std::vector<Case> cases{
      {"arguments reach the child unchanged, no shell",
       ProcessSpec::of("printf", {"%s|", "a b", "-x", "'q\"", "$HOME"}), "a b|-x|'q\"|$HOME|"},
      {"a failing exit still gives its output", ProcessSpec::of("sh", {"-c", "echo out; exit 7"}),
       "out\n"},
      {"stderr is not captured", ProcessSpec::of("sh", {"-c", "echo err >&2"}), ""},
      {"nothing printed gives empty text", ProcessSpec::of("true"), ""},
      {"output that is not UTF-8 gives empty text", ProcessSpec::of("printf", {"ok\\377\\n"}), ""},
      {"a missing program gives nothing", ProcessSpec::of("kelvo-no-such-program"), std::nullopt},
      {"no program gives nothing", ProcessSpec::of(""), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_with_timeout(c.spec, 10s), c.expected) << c.name;
  }
}

TEST(RunWithTimeout, KillsWhatOverrunsTheLimitAndNeverWaitsForIt) {
  TempDir dir;
  const auto pid_file = dir / "pid";
  struct Case {
    const char* name;
    std::string script;
    std::optional<std::string> expected;
  };
  // Each script records the process that would linger; exec keeps the shell's pid for sleep. In
  // the second case the shell exits at once, but its sleep still holds stdout open, so the end of
  // output never comes. In the third, ">&-" closes stdout early, so the text is complete although
  // the child still runs.
  const std::vector<Case> cases{
      {"a child that never ends",
       "echo $$ > '" + pid_file.string() + "'; echo partial; exec sleep 60", std::nullopt},
      {"a grandchild that holds the pipe",
       "sleep 60 & echo $! > '" + pid_file.string() + "'; echo done", std::nullopt},
      {"a child that closes its output and lingers",
       "echo $$ > '" + pid_file.string() + "'; echo early; exec sleep 60 >&-", "early\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, alive could read the pid left by the case before.
    std::filesystem::remove(pid_file);
    EXPECT_EQ(run_with_timeout(ProcessSpec::of("sh", {"-c", c.script}), 300ms), c.expected);
    EXPECT_FALSE(alive(pid_file));
  }
}

TEST(RunWithTimeout, CapsTheCapturedOutputAndDrainsTheRest) {
  // The pipeline ends only if someone keeps reading past the cap; otherwise it would block on a
  // full pipe until the limit and give no output.
  auto output = run_with_timeout(
      ProcessSpec::of("sh", {"-c", "head -c 20000000 /dev/zero | tr '\\0' a"}), 60s);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->size(), kTimedOutputCap);
  EXPECT_EQ(output->find_first_not_of('a'), std::string::npos);
}

}  // namespace
}  // namespace kelvo::platform
