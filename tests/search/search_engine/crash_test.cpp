// A process killed during a whole-table save leaves the old list or the new
// one, never a mix.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "crash_child.h"
#include "sqlite_cli.h"
#include "temp_directory.h"

namespace kelvo::search_engine {
namespace {

TEST(SaveCrashTest, AKilledSaveLeavesOneWholeList) {
  testing::TempDir dir;
  testing::CrashChild writer({KELVO_SAVE_WRITER, dir.path().string()});
  ASSERT_TRUE(writer.started());
  // Some saves in, the next one is under way when the kill lands.
  for (int saves = 0; saves < 5; ++saves)
    ASSERT_TRUE(writer.read_line()) << "the writer stopped early";
  ASSERT_TRUE(WIFSIGNALED(writer.kill()));

  const std::string counts = testing::sqlite3_cli(
      dir / "kelvo_data.db",
      "SELECT SUM(id LIKE 'cmd_a%'), SUM(id LIKE 'cmd_b%') FROM search_items;");
  EXPECT_TRUE(counts == "2000|0\n" || counts == "0|3000\n") << counts;
}

}  // namespace
}  // namespace kelvo::search_engine
