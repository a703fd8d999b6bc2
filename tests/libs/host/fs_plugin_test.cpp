/*
 * Runs the file operations against a real temporary directory, first along a path where each step
 * succeeds, then through failures. The steps of the first test build on each other, so their order
 * matters. The failures are told apart by the error's variant: a missing path, a path that is not
 * absolute, and an operation the file system refuses.
 */
#include "kelvo/host/fs_plugin.h"

#include "temp_directory.h"

namespace kelvo::host {
namespace {

using kelvo::AppError;
using kelvo::testing::TempDir;

TEST(FsPlugin, WritesReadsListsAndRemovesRealFiles) {
  TempDir dir;
  FsPlugin fs;
  auto file = dir / "sub" / "a.txt";
  ASSERT_TRUE(fs.create_dir(dir / "sub", false));
  ASSERT_TRUE(fs.write_text_file(file, "hello"));
  EXPECT_EQ(*fs.read_text_file(file), "hello");
  // Replaces the five bytes of "hello" instead of adding to them, hence the size of 2 below.
  ASSERT_TRUE(fs.write_file(file, {0x00, 0xff}));
  EXPECT_EQ(*fs.read_file(file), (FsPlugin::Bytes{0x00, 0xff}));
  EXPECT_EQ(fs.stat(file)->size, 2u);
  EXPECT_TRUE(*fs.exists(file));

  auto entries = fs.read_dir(dir / "sub");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "a.txt");
  EXPECT_TRUE((*entries)[0].is_file);

  ASSERT_TRUE(fs.rename(file, dir / "b.txt"));
  EXPECT_FALSE(*fs.exists(file));
  // Works without the recursive flag only because the rename has just emptied the directory.
  ASSERT_TRUE(fs.remove(dir / "sub", false));
  ASSERT_TRUE(fs.remove(dir / "b.txt", false));
}

TEST(FsPlugin, ErrorsNameWhatWentWrong) {
  TempDir dir;
  FsPlugin fs;
  struct Case {
    const char* name;
    kelvo::Expected<void, AppError> result;
    AppError::Variant variant;
  };
  auto read_missing = fs.read_file(dir / "missing");
  auto read_relative = fs.read_text_file("relative.txt");
  auto read_directory = fs.read_file(dir.path());
  ASSERT_FALSE(read_missing);
  ASSERT_FALSE(read_relative);
  ASSERT_FALSE(read_directory);
  EXPECT_EQ(read_missing.error().variant(), AppError::Variant::NotFound);
  EXPECT_EQ(read_relative.error().variant(), AppError::Variant::Validation);
  EXPECT_EQ(read_directory.error().variant(), AppError::Variant::Io);

  // With the flag set the missing parent "d" is created as well, which also gives the "remove
  // non-empty" case its directory.
  ASSERT_TRUE(fs.create_dir(dir / "d" / "e", true));
  // The calls run while this list is built; the loop only compares their results.
  for (const Case& c : std::vector<Case>{
           {"remove missing", fs.remove(dir / "missing", false), AppError::Variant::NotFound},
           {"mkdir existing", fs.create_dir(dir.path(), false), AppError::Variant::Io},
           {"remove non-empty", fs.remove(dir / "d", false), AppError::Variant::Io},
           {"write relative", fs.write_text_file("x", "y"), AppError::Variant::Validation}}) {
    ASSERT_FALSE(c.result) << c.name;
    EXPECT_EQ(c.result.error().variant(), c.variant) << c.name;
  }
}

}  // namespace
}  // namespace kelvo::host
