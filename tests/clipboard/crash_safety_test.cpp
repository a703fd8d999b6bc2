#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "kelvo/storage/data_store.h"
#include "temp_directory.h"

extern char** environ;

namespace kelvo::storage {
namespace {

// A writer recording captures is killed with SIGKILL mid-loop: every
// acknowledged capture is there, every replaced one gone with its tombstone,
// and nothing else is lost.
TEST(ClipboardCrashSafety, KilledCaptureLoopKeepsEveryAcknowledgedCapture) {
  kelvo::testing::TempDir tmp;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string dir = tmp.path().string();
  char* argv[] = {const_cast<char*>(KELVO_CLIPBOARD_CRASH_WRITER), const_cast<char*>(dir.c_str()),
                  nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string acknowledged;
  char buf[4096];
  // A varying stop point, so the kill lands at different places of a capture.
  const std::size_t target = 300 + std::size_t(::getpid() % 200);
  while (std::count(acknowledged.begin(), acknowledged.end(), '\n') < long(target)) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    ASSERT_GT(n, 0) << "the writer stopped early";
    acknowledged.append(buf, std::size_t(n));
  }
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  waitpid(pid, nullptr, 0);
  close(out[0]);

  auto store = DataStore::initialize(tmp.path());
  ASSERT_TRUE(store) << store.error().message();
  auto c = store->conn();
  ASSERT_TRUE(c);
  auto count = [&](const std::string& sql, const std::string& id) {
    auto stmt = (*c)->prepare(sql);
    EXPECT_TRUE(stmt && stmt->bind(1, std::string_view(id)));
    EXPECT_TRUE(stmt && *stmt->step());
    return stmt->column_int64(0);
  };
  std::map<std::string, bool> alive;   // by id: still expected in the table
  std::map<long, std::string> holder;  // by content slot: the id that holds it
  long last = -1;
  std::istringstream lines(acknowledged.substr(0, acknowledged.rfind('\n')));
  for (std::string id, replaced; lines >> id >> replaced;) {
    last = std::stol(id.substr(1));
    alive[id] = true;
    if (replaced != "-") alive[replaced] = false;
    holder[last % 50] = id;
  }
  // The kill may land after a commit and before its line: that one capture
  // is there too, and the row it replaced is gone.
  const std::string next = "c" + std::to_string(last + 1);
  if (count("SELECT COUNT(*) FROM clipboard_items WHERE id = ?1", next) == 1) {
    if (holder.count((last + 1) % 50)) alive[holder[(last + 1) % 50]] = false;
    alive[next] = true;
  }
  for (const auto& [id, present] : alive) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items WHERE id = ?1", id), present ? 1 : 0)
        << id;
    if (!present)
      EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_sync_items_journal WHERE item_id = ?1 AND "
                      "is_tombstone = 1",
                      id),
                1)
          << id;
  }
  // Each content is held once: no duplicate was lost without its replacement.
  EXPECT_EQ(*(*c)->query_int64("SELECT COUNT(DISTINCT content_hash) FROM clipboard_items"),
            *(*c)->query_int64("SELECT COUNT(*) FROM clipboard_items"));
  EXPECT_GE(*(*c)->query_int64("SELECT COUNT(*) FROM clipboard_items"), 50);
}

}  // namespace
}  // namespace kelvo::storage
