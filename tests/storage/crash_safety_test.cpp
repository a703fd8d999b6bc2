/*
 * Checks that committed rows survive the sudden death of the process writing them. A separate
 * writer program runs with its standard output on a pipe and reports there; after 2000 lines it is
 * killed, and the same directory is opened again through DataStore. The lines read so far are the
 * test's evidence of what must be in the database.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kelvo/storage/data_store.h"
#include "temp_dir.h"

extern char** environ;

namespace kelvo::storage {
namespace {

// The writer is killed with SIGKILL while it commits; every row it reported as
// committed must be there when the database is opened again.
TEST(CrashSafetyTest, KilledWriterLosesNothingCommitted) {
  testing::TempDir tmp;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string dir = tmp.path().string();
  char* argv[] = {const_cast<char*>(KELVO_CRASH_WRITER), const_cast<char*>(dir.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Without this the parent's own copy would keep the pipe open, and read would block instead of
  // returning 0 if the writer ended early.
  close(out[1]);

  std::string acknowledged;
  std::size_t lines = 0;
  char buf[4096];
  while (lines < 2000) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    ASSERT_GT(n, 0) << "the writer stopped early";
    acknowledged.append(buf, static_cast<std::size_t>(n));
    lines = static_cast<std::size_t>(std::count(acknowledged.begin(), acknowledged.end(), '\n'));
  }
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
  ASSERT_TRUE(WIFSIGNALED(status));

  auto store = DataStore::initialize(tmp.path());
  ASSERT_TRUE(store) << store.error().message();
  auto c = store->conn();
  ASSERT_TRUE(c);
  auto check = (*c)->prepare("PRAGMA quick_check");
  ASSERT_TRUE(check && *check->step());
  EXPECT_EQ(check->column_text(0), "ok");
  // The last read may end inside a line, so the last complete one is taken: for "a\nb\nc" the
  // newlines are at 1 and 3, the id starts at 2, and the result is "b".
  const auto last_newline = acknowledged.rfind('\n');
  const auto last_start = acknowledged.rfind('\n', last_newline - 1) + 1;
  const std::string last_id = acknowledged.substr(last_start, last_newline - last_start);
  auto stmt = (*c)->prepare("SELECT COUNT(*) FROM notes WHERE id = ?1");
  ASSERT_TRUE(stmt->bind(1, last_id));
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column_int64(0), 1) << last_id;
  // At least, not equal: the writer may have committed more rows before the kill than were read.
  EXPECT_GE(*(*c)->query_int64("SELECT COUNT(*) FROM notes"), static_cast<std::int64_t>(lines));
}

}  // namespace
}  // namespace kelvo::storage
