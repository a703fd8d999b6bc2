/*
 * Starts real child programs through run and spawn and checks what comes back. run feeds stdin,
 * collects both output streams and returns them with the exit status; spawn hands back a child
 * object that the test polls, signals and waits for itself. Both answer either a value or a
 * PlatformError, so each result is checked before it is read. The children are common Unix
 * commands such as sh, cat and sleep, found by name.
 */
#include "kelvo/platform/process.h"

#include <csignal>

#include "temp_directory.h"

namespace kelvo::platform {
namespace {

TEST(Process, RunCapturesOutputsExitCodeStdinDirectoryAndEnvironment) {
  kelvo::testing::TempDir dir;
  // cat copies stdin before the shell prints the variable and the directory, which fixes the order
  // of the three parts of stdout.
  auto spec =
      ProcessSpec::of("sh", {"-c", "cat; echo \"$KELVO_TEST_VALUE\"; pwd; echo err >&2; exit 3"});
  spec.stdin_data = "from stdin\n";
  spec.working_dir = dir.path();
  spec.extra_env["KELVO_TEST_VALUE"] = "a b";
  auto output = run(spec);
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->exit_code, 3);
  EXPECT_FALSE(output->signal);
  // canonical resolves symlinks in the temp path, so the comparison holds where pwd prints the
  // resolved directory.
  EXPECT_EQ(output->stdout_text,
            "from stdin\na b\n" + std::filesystem::canonical(dir.path()).string() + "\n");
  EXPECT_EQ(output->stderr_text, "err\n");
}

TEST(Process, LargeOutputsOnBothStreamsDoNotStall) {
  // Far more than a pipe holds, on both streams and stdin at once.
  const std::string input(1 << 20, 'i');
  // head fills stderr before cat reads any stdin. A parent that wrote all its input first, or read
  // stdout to its end before stderr, would wait for the child while the child waits for it.
  auto spec = ProcessSpec::of("sh", {"-c", "head -c 1000000 /dev/zero >&2; cat"});
  spec.stdin_data = input;
  auto output = run(spec);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->stdout_text.size(), input.size());
  EXPECT_EQ(output->stderr_text.size(), 1'000'000u);
}

TEST(Process, ChildThatIgnoresStdinDoesNotKillUs) {
  auto spec = ProcessSpec::of("true");
  // true exits without reading, so writing 1 MiB meets a pipe with no reader. That raises SIGPIPE,
  // which by default would end the test process; the result must be the child's own exit code
  // instead.
  spec.stdin_data = std::string(1 << 20, 'x');
  auto output = run(spec);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->exit_code, 0);
}

TEST(Process, StartFailuresAreReported) {
  // A path and a bare name that do not exist both fail as system errors, while an empty name
  // counts as invalid input.
  const std::vector<std::pair<const char*, PlatformError::Variant>> cases = {
      {"/nonexistent/program", PlatformError::Variant::OsApi},
      {"kelvo-surely-no-such-program", PlatformError::Variant::OsApi},
      {"", PlatformError::Variant::InvalidInput},
  };
  for (const auto& [program, variant] : cases) {
    auto output = run(ProcessSpec::of(program));
    ASSERT_FALSE(output) << program;
    EXPECT_EQ(output.error().variant(), variant) << program;
    auto child = spawn(ProcessSpec::of(program));
    ASSERT_FALSE(child) << program;
    EXPECT_EQ(child.error().variant(), variant) << program;
  }
  // This program does exist, so the error can only come from the directory. If working_dir were
  // ignored, the run would succeed.
  auto spec = ProcessSpec::of("true");
  spec.working_dir = "/nonexistent/dir";
  auto output = run(spec);
  ASSERT_FALSE(output);
  EXPECT_THAT(output.error().message(), ::testing::HasSubstr("No such file"));
}

TEST(Process, SpawnedChildIsSignalledWaitedAndKilledWhenDropped) {
  auto child = spawn(ProcessSpec::of("sleep", {"30"}));
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->try_wait());
  EXPECT_TRUE(child->signal(SIGTERM));
  auto status = child->wait();
  EXPECT_EQ(status.signal, SIGTERM);
  // The exit code of a signalled child follows the shell's convention: SIGTERM is 15, which gives
  // 143.
  EXPECT_EQ(status.exit_code, 128 + SIGTERM);
  // The system may give a reaped pid to another process, so a second signal must be refused.
  EXPECT_FALSE(child->signal(SIGTERM));  // already reaped

  // Declared outside the block, because the pid is still needed after the child object is
  // destroyed at its end.
  pid_t pid;
  {
    auto dropped = spawn(ProcessSpec::of("sleep", {"30"}));
    ASSERT_TRUE(dropped);
    pid = dropped->pid();
  }
  // Signal 0 sends nothing and only asks whether the pid exists. A zombie still exists, so -1
  // shows that the child was waited for as well as killed.
  EXPECT_EQ(::kill(pid, 0), -1);  // gone and reaped
}

TEST(Process, ProcessGroupChildTakesItsChildrenAlong) {
  // The shell's own child would outlive a kill of the shell alone.
  kelvo::testing::TempDir dir;
  // The argument after the script becomes $0, so the path arrives as $1 and needs no quoting
  // inside the script.
  auto spec = ProcessSpec::of(
      "sh", {"-c", "sleep 30 & echo $! > \"$1\"; wait", "sh", (dir / "grandchild").string()});
  spec.own_process_group = true;
  pid_t grandchild = 0;
  {
    auto child = spawn(spec);
    ASSERT_TRUE(child);
    while (grandchild == 0) {
      auto text = kelvo::testing::read_file(dir / "grandchild");
      // The shell creates the file before it writes the pid, so the number counts only once its
      // newline is there.
      if (!text.empty() && text.back() == '\n') grandchild = std::stoi(text);
    }
  }
  // Killed with the group; it may linger as a zombie of init for a moment.
  std::string state;
  for (int i = 0; i < 100000 && ::kill(grandchild, 0) == 0; ++i) {
    state = kelvo::testing::read_file("/proc/" + std::to_string(grandchild) + "/stat");
    // In /proc stat the state letter follows the command name in parentheses. A zombie still
    // answers signal 0, so it has to be recognised here.
    if (state.find(") Z") != std::string::npos) break;
  }
  EXPECT_TRUE(::kill(grandchild, 0) != 0 || state.find(") Z") != std::string::npos);
}

}  // namespace
}  // namespace kelvo::platform
