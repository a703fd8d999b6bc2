#include <unistd.h>

#include <map>
#include <sstream>

#include "crash_child.h"
#include "kelvo/storage/data_store.h"
#include "temp_directory.h"

namespace kelvo::storage {
namespace {

// A writer recording captures is killed with SIGKILL mid-loop: every
// acknowledged capture is there, every replaced one gone with its tombstone,
// and nothing else is lost.
TEST(ClipboardCrashSafety, KilledCaptureLoopKeepsEveryAcknowledgedCapture) {
  kelvo::testing::TempDir tmp;
  kelvo::testing::CrashChild writer({KELVO_CLIPBOARD_CRASH_WRITER, tmp.path().string()});
  ASSERT_TRUE(writer.started());
  std::string acknowledged;
  // A varying stop point, so the kill lands at different places of a capture.
  const std::size_t target = 300 + std::size_t(::getpid() % 200);
  for (std::size_t lines = 0; lines < target; ++lines) {
    auto line = writer.read_line();
    ASSERT_TRUE(line) << "the writer stopped early";
    acknowledged += *line + '\n';
  }
  writer.kill();
  // The writer runs ahead of the reader: the lines still in the pipe are
  // acknowledged captures too, and later ones may have replaced those read.
  while (auto line = writer.read_line()) acknowledged += *line + '\n';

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
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  const std::string next = "c" + std::to_string(last + 1);
#pragma GCC diagnostic pop
  if (count("SELECT COUNT(*) FROM clipboard_items WHERE id = ?1", next) == 1) {
    if (holder.count((last + 1) % 50)) alive[holder[(last + 1) % 50]] = false;
    alive[next] = true;
  }
  for (const auto& [id, present] : alive) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items WHERE id = ?1", id), present ? 1 : 0)
        << id;
    if (!present) {
      EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_sync_items_journal WHERE item_id = ?1 AND "
                      "is_tombstone = 1",
                      id),
                1)
          << id;
    }
  }
  // Each content is held once: no duplicate was lost without its replacement.
  EXPECT_EQ(*(*c)->query_int64("SELECT COUNT(DISTINCT content_hash) FROM clipboard_items"),
            *(*c)->query_int64("SELECT COUNT(*) FROM clipboard_items"));
  EXPECT_GE(*(*c)->query_int64("SELECT COUNT(*) FROM clipboard_items"), 50);
}

}  // namespace
}  // namespace kelvo::storage
