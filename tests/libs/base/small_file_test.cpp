#include "kelvo/base/small_file.h"

#include <fstream>

#include "temp_directory.h"

namespace kelvo {
namespace {

TEST(SmallFileTest, ReadsTheWholeFileOrNamesTheError) {
  testing::TempDir dir;
  const std::string bytes("line\n\0binary", 12);
  std::ofstream(dir.path() / "file", std::ios::binary) << bytes;
  std::ofstream(dir.path() / "empty");

  const auto read = read_small_file(dir.path() / "file");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, bytes);
  const auto empty = read_small_file(dir.path() / "empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  const auto missing = read_small_file(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace kelvo
