/*
 * Runs real child processes through the shell tool and checks the reply's exit code and the two
 * captured streams. The first tests wait for the child to end by itself and look at arguments,
 * environment, descriptors and the output limit. The last two end a call early, by time-out and by
 * cancellation, and then poll the system until the processes it started are gone. Those tests
 * learn the process ids from a file the child writes, since the reply does not carry them.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "kelvo/base/utf8.h"
#include "kelvo/builtin_tools/builtin_tools.h"
#include "run_tool.h"
#include "temp_directory.h"

namespace kelvo::builtin_tools {
namespace {

using namespace std::chrono_literals;
using testing::failure_of;
using testing::run_tool;
using testing::TempDir;

std::string answer(BuiltinTool& tool, const kelvo::Json& arguments) {
  const auto outcome = run_tool(tool, arguments);
  return outcome ? outcome->dump() : failure_of(outcome);
}

// Waits, boundedly, for the condition a child's end brings about.
template <class Condition>
bool eventually(Condition condition) {
  // Polls every 5 ms for at most 10 s. The check after the loop catches a condition that came true
  // during the last sleep.
  for (auto until = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < until;) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// Gone, or dead and waiting for whoever reaps orphans here.
bool process_gone(pid_t pid) {
  // Signal 0 delivers nothing and only asks whether the process exists. A dead process that nobody
  // has reaped still has its id, so the call succeeds for it and its state must be read from
  // /proc.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  const auto stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself contain ") ", so the search starts from
  // the end. In "123 (sh) Z 1" the match is at 7 and the state letter at 9.
  const auto state = stat.rfind(") ");
  return state != std::string::npos && stat.substr(state + 2, 1) == "Z";
}

TEST(ShellExecTest, RunsOneProgramWithItsArgumentsAsGiven) {
  TempDir dir;
  const auto tool = make_shell_exec_tool();
  const std::string spawn = "unknown: failed to spawn '";
  const std::string invalid = "validation_failure: Validation error: ";
  // Symbolic links are resolved first, so that a linked temporary directory cannot make this path
  // differ from the one pwd prints.
  const std::string cwd = std::filesystem::canonical(dir.path()).string();
  struct Case {
    kelvo::Json arguments;
    std::string reply;
  };
  // No shell stands between the tool and the program: "$(id -u)" is echoed as text, and "echo -n"
  // is looked up as one program name. A child ended by a signal has a null exit code, and cat
  // returns at once because its input is empty. The byte 0xff, invalid in UTF-8, becomes the
  // replacement character. A missing working directory is reported as a failure to spawn the
  // program.
  const std::vector<Case> cases{
      {{{"command", "echo"}, {"args", {"a b", "c"}}},
       R"({"exitCode":0,"stderr":"","stdout":"a b c\n"})"},
      {{{"command", "echo"}, {"args", {"$(id -u); echo 'q' \"d\" | cat > x"}}},
       R"({"exitCode":0,"stderr":"","stdout":"$(id -u); echo 'q' \"d\" | cat > x\n"})"},
      {{{"command", "/bin/sh"}, {"args", {"-c", "echo oops >&2; exit 3"}}},
       R"({"exitCode":3,"stderr":"oops\n","stdout":""})"},
      {{{"command", "sh"}, {"args", {"-c", "kill -TERM $$"}}},
       R"({"exitCode":null,"stderr":"","stdout":""})"},
      {{{"command", "cat"}, {"args", nullptr}, {"cwd", nullptr}},
       R"({"exitCode":0,"stderr":"","stdout":""})"},
      {{{"command", "pwd"}, {"cwd", cwd}},
       R"({"exitCode":0,"stderr":"","stdout":")" + cwd + R"(\n"})"},
      {{{"command", "python3"},
        {"args", {"-c", "import sys; sys.stdout.buffer.write(b'a\\xffb')"}}},
       R"({"exitCode":0,"stderr":"","stdout":"a�b"})"},
      {{{"command", "pwd"}, {"cwd", cwd + "/absent"}}, spawn + "pwd': No such file or directory"},
      {{{"command", "echo -n"}}, spawn + "echo -n': No such file or directory"},
      {{{"command", "./absent-program"}}, spawn + "./absent-program': No such file or directory"},
      {{{"command", "echo"}, {"args", "a b"}}, invalid + "'args' must be an array of strings"},
      {{{"command", "echo"}, {"args", {"a", 1}}}, invalid + "all 'args' entries must be strings"},
      {{{"command", "echo"}, {"cwd", 5}}, invalid + "'cwd' must be a string"},
      {{{"args", "a b"}}, invalid + "missing required 'command' string argument"},
      {kelvo::Json::array({"echo"}), invalid + "missing required 'command' string argument"},
  };
  for (const auto& [arguments, reply] : cases)
    EXPECT_EQ(answer(*tool, arguments), reply) << arguments.dump();
}

TEST(ShellExecTest, TheChildSeesNoKeysOfOursAndNoInput) {
  ::setenv("BRAVE_API_KEY", "brave-marker", 1);
  ::setenv("KELVO_SHELL_TEST", "passed-on", 1);
  const auto tool = make_shell_exec_tool();
  const auto env = run_tool(*tool, {{"command", "env"}});
  ::unsetenv("BRAVE_API_KEY");
  // Checked only after the key variable is unset, because a failed assertion leaves the test at
  // once and would keep the variable for later tests.
  ASSERT_TRUE(env);
  const auto out = (*env)["stdout"].get<std::string>();
  EXPECT_EQ(out.find("brave-marker"), std::string::npos);
  // The counterpart to the check above: ordinary variables do reach the child, so the key is
  // missing because it was filtered and not because the environment was empty.
  EXPECT_NE(out.find("KELVO_SHELL_TEST=passed-on"), std::string::npos);
  // Our descriptors above 2 are not inherited; standard input is the null device.
  const auto fds = run_tool(
      *tool, {{"command", "sh"}, {"args", {"-c", "ls /proc/self/fd; readlink /proc/self/fd/0"}}});
  ASSERT_TRUE(fds);
  EXPECT_EQ((*fds)["stdout"], "0\n1\n2\n3\n/dev/null\n");  // 3: the directory ls reads
}

TEST(ShellExecTest, OutputIsCutAtOneMebibyteOnACharacterBoundary) {
  const auto tool = make_shell_exec_tool();
  // The single "x" shifts the two-byte characters to odd offsets, so the limit of 1048576 bytes
  // falls inside one. After "x" and 524287 whole characters there are 1048575 bytes, and the next
  // character would end at 1048577.
  const auto outcome = run_tool(
      *tool, {{"command", "python3"},
              {"args",
               {"-c", "import sys; sys.stdout.write('x' + 'é' * 700000); sys.stderr.write('e')"}}});
  ASSERT_TRUE(outcome) << failure_of(outcome);
  const auto out = (*outcome)["stdout"].get<std::string>();
  const std::string marker = "\n[output cut at 1 MiB]\n";
  ASSERT_TRUE(out.ends_with(marker));
  const auto kept = out.substr(0, out.size() - marker.size());
  EXPECT_EQ(kept.size(), kMaxShellOutputBytes - 1);  // "x" then whole two-byte characters
  EXPECT_TRUE(utf8::is_valid(kept));
  // The character split by the limit is dropped whole, not turned into a replacement character.
  EXPECT_EQ(kept.find("\xef\xbf\xbd"), std::string::npos);
  // The child writes this after all of its standard output, so it arrives only if the pipe is
  // still drained once the limit is passed.
  EXPECT_EQ((*outcome)["stderr"], "e");
}

TEST(ShellExecTest, AProgramThatNeverEndsIsKilledWithItsGroupAtTheTimeOut) {
  TempDir dir;
  // Long enough for `yes` to pass 1 MiB on a loaded machine, under the sanitizers too.
  const auto tool = make_shell_exec_tool(2500ms);
  const auto pid_file = (dir / "pid").string();
  // The background sleep belongs to the shell's process group, and $! gives its id. Killing the
  // shell alone would leave it running, so its end shows that the whole group was killed.
  const auto outcome = run_tool(
      *tool, {{"command", "sh"}, {"args", {"-c", "sleep 60 & echo $! > '" + pid_file + "'; yes"}}});
  ASSERT_TRUE(outcome) << failure_of(outcome);
  EXPECT_EQ((*outcome)["exitCode"], nullptr);
  EXPECT_EQ((*outcome)["stderr"], "[killed: the command ran longer than 2500 ms]\n");
  EXPECT_TRUE((*outcome)["stdout"].get<std::string>().ends_with("y\n[output cut at 1 MiB]\n"));
  const pid_t sleeper = std::stoi(testing::read_file(pid_file));
  // The sleeper is not our direct child, so its end may become visible a little after the reply
  // and has to be polled for.
  EXPECT_TRUE(eventually([&] { return process_gone(sleeper); }));
}

// As an agent run drops a call it no longer waits for: the call loses a race.
TEST(ShellExecTest, ADroppedCallKillsAndReapsTheGroup) {
  TempDir dir;
  const auto tool = make_shell_exec_tool();
  const auto pid_file = dir / "pid";
  auto race = [&]() -> boost::asio::awaitable<void> {
    using namespace boost::asio::experimental::awaitable_operators;
    auto call = tool->invoke(
        {{"command", "sh"},
         {"args", {"-c", "sleep 60 & echo $$ $! > '" + pid_file.string() + "'; wait"}}});
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 500ms);
    auto expiry = timer.async_wait(boost::asio::use_awaitable);
    // The operator runs both sides and cancels the one that loses. It resumes only when both have
    // finished, so the call has handled its cancellation before the race returns.
    auto first = std::move(call) || std::move(expiry);
    const auto winner = co_await std::move(first);
    // Index 1 is the timer: the shell waits for a 60 s sleep, so the call cannot win against 500
    // ms.
    EXPECT_EQ(winner.index(), 1u);
  };
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, race(), boost::asio::use_future);
  io.run();
  // Rethrows whatever the coroutine threw, which would otherwise go unnoticed.
  done.get();
  std::istringstream pids(testing::read_file(pid_file));
  pid_t shell = 0, sleeper = 0;
  pids >> shell >> sleeper;
  // A process id of 0 would make kill probe our own process group, so unread ids must stop the
  // test before the polling starts.
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(eventually([&] { return process_gone(shell) && process_gone(sleeper); }));
}

}  // namespace
}  // namespace kelvo::builtin_tools
