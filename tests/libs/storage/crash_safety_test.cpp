#include <sys/wait.h>

#include "crash_child.h"
#include "kelvo/storage/data_store.h"
#include "temp_dir.h"

namespace kelvo::storage {
namespace {

// The writer is killed with SIGKILL while it commits; every row it reported as
// committed must be there when the database is opened again.
TEST(CrashSafetyTest, KilledWriterLosesNothingCommitted) {
  testing::TempDir tmp;
  kelvo::testing::CrashChild writer({KELVO_CRASH_WRITER, tmp.path().string()});
  ASSERT_TRUE(writer.started());

  std::string last_id;  // of the last row reported committed
  std::size_t lines = 0;
  for (; lines < 2000; ++lines) {
    auto line = writer.read_line();
    ASSERT_TRUE(line) << "the writer stopped early";
    last_id = *line;
  }
  ASSERT_TRUE(WIFSIGNALED(writer.kill()));

  auto store = DataStore::initialize(tmp.path());
  ASSERT_TRUE(store) << store.error().message();
  auto c = store->conn();
  ASSERT_TRUE(c);
  auto check = (*c)->prepare("PRAGMA quick_check");
  ASSERT_TRUE(check && *check->step());
  EXPECT_EQ(check->column_text(0), "ok");
  auto stmt = (*c)->prepare("SELECT COUNT(*) FROM notes WHERE id = ?1");
  ASSERT_TRUE(stmt->bind(1, last_id));
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column_int64(0), 1) << last_id;
  EXPECT_GE(*(*c)->query_int64("SELECT COUNT(*) FROM notes"), static_cast<std::int64_t>(lines));
}

}  // namespace
}  // namespace kelvo::storage
