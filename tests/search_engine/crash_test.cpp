// A process killed during a whole-table save leaves the old list or the new
// one, never a mix.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sqlite_cli.h"
#include "temp_directory.h"

extern char** environ;

namespace kelvo::search_engine {
namespace {

TEST(SaveCrashTest, AKilledSaveLeavesOneWholeList) {
  testing::TempDir dir;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string path = dir.path().string();
  char* argv[] = {const_cast<char*>(KELVO_SAVE_WRITER), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  // Some saves in, the next one is under way when the kill lands.
  std::size_t lines = 0;
  char buffer[256];
  while (lines < 5) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    ASSERT_GT(n, 0) << "the writer stopped early";
    lines += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
  }
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
  ASSERT_TRUE(WIFSIGNALED(status));

  const std::string counts = testing::sqlite3_cli(
      dir / "kelvo_data.db",
      "SELECT SUM(id LIKE 'cmd_a%'), SUM(id LIKE 'cmd_b%') FROM search_items;");
  EXPECT_TRUE(counts == "2000|0\n" || counts == "0|3000\n") << counts;
}

}  // namespace
}  // namespace kelvo::search_engine
