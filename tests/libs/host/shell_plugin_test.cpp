/*
 * Starts real child processes through the plug-in, either waiting for the output with execute or
 * keeping a pid from spawn. A spawned child is then followed by that pid with try_wait and kill
 * until its exit has been collected.
 */
#include "kelvo/host/shell_plugin.h"

#include <csignal>

namespace kelvo::host {
namespace {

using kelvo::platform::ProcessSpec;

TEST(ShellPlugin, ExecuteRunsARealChildWithoutAShell) {
  ShellPlugin shell;
  // The argument would run a second command if a shell saw it.
  auto output = shell.execute(ProcessSpec::of("echo", {"one; echo two", "$HOME"}));
  ASSERT_TRUE(output);
  EXPECT_EQ(output->exit_code, 0);
  EXPECT_EQ(output->stdout_text, "one; echo two $HOME\n");
}

TEST(ShellPlugin, MissingProgramIsAnIoError) {
  ShellPlugin shell;
  auto output = shell.execute(ProcessSpec::of("/nonexistent/kelvo-no-such-program"));
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().variant(), kelvo::AppError::Variant::Io);
}

TEST(ShellPlugin, SpawnedChildCanBeKilledAndReaped) {
  ShellPlugin shell;
  auto pid = shell.spawn(ProcessSpec::of("sleep", {"30"}));
  ASSERT_TRUE(pid);
  // An empty result means still running; the call does not wait for the 30 s sleep.
  EXPECT_FALSE(shell.try_wait(*pid));
  ASSERT_TRUE(shell.kill(*pid));
  // A signal takes effect some time after kill returns, so the exit status is polled for rather
  // than expected at once.
  std::optional<kelvo::platform::ProcessOutput> status;
  while (!(status = shell.try_wait(*pid))) std::this_thread::yield();
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_FALSE(shell.kill(*pid));  // forgotten once reaped
}

}  // namespace
}  // namespace kelvo::host
