/*
 * Checks reading a file whole, with and without limits, against real files, a folder and a pipe
 * made in a temporary directory. A read yields either the bytes or the system's wording of the
 * error, and read_to_end is also driven directly on an open descriptor.
 */
#include "kelvo/base/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "temp_directory.h"

namespace kelvo {
namespace {

TEST(SmallFileTest, ReadsTheWholeFileOrNamesTheError) {
  testing::TempDir dir;
  // The length 12 counts the zero byte, so the comparison below also shows that reading doesn't
  // stop there.
  const std::string bytes("line\n\0binary", 12);
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is read.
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

TEST(SmallFileTest, LimitsRefuseOtherFilesAndLargerOnes) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "ten", std::ios::binary) << "0123456789";
  std::filesystem::create_directory(dir.path() / "folder");
  // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
  // test.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  const SmallFileLimits regular{.regular_only = true};
  struct Case {
    const char* name;
    SmallFileLimits limits;
    const char* error;  // none: the file's bytes
  } cases[] = {
      {"ten", {.regular_only = true, .max_bytes = 10}, nullptr},
      {"ten", {.max_bytes = 9}, "File too large"},
      {"folder", regular, "Is a directory"},
      {"pipe", regular, "Invalid argument"},  // refused, not waited on
  };
  // The file holds ten bytes: a limit of 10 accepts it and 9 refuses it, so the limit itself is
  // still allowed.
  for (const auto& c : cases) {
    const auto read = read_small_file(dir.path() / c.name, c.limits);
    if (c.error == nullptr) {
      ASSERT_TRUE(read) << c.name;
      EXPECT_EQ(*read, "0123456789");
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error(), c.error) << c.name;
    }
  }
}

TEST(SmallFileTest, AGrowingReadPastTheLimitIsRefused) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "big", std::ios::binary) << std::string(10000, 'x');
  const int fd = ::open((dir.path() / "big").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A hint below the real size: the read grows past it, then past the limit.
  const auto read = read_to_end(fd, 10, 9000);
  ::close(fd);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "File too large");
}

}  // namespace
}  // namespace kelvo
