/*
 * Runs the file read and write tools on real files in a temporary directory and compares their
 * whole replies. The tests prepare files, links, a pipe and folders directly, call a tool, then
 * look at the file system as well as at the reply, since a refused write must also leave nothing
 * behind. Expected failures carry the path exactly as it was passed in.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "kelvo/builtin_tools/builtin_tools.h"
#include "run_tool.h"
#include "temp_directory.h"

namespace kelvo::builtin_tools {
namespace {

using testing::failure_of;
using testing::inline_blocking;
using testing::read_file;
using testing::run_tool;
using testing::TempDir;
using testing::write_file;

class FsToolsTest : public ::testing::Test {
 protected:
  // Gives the path as the string a tool argument needs; the directory differs between runs, so
  // expected messages are built with it too.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string read(const kelvo::Json& arguments) {
    const auto outcome = run_tool(*read_tool_, arguments);
    return outcome ? outcome->dump() : failure_of(outcome);
  }
  std::string write(const kelvo::Json& arguments) {
    const auto outcome = run_tool(*write_tool_, arguments);
    return outcome ? outcome->dump() : failure_of(outcome);
  }

  TempDir dir_;
  std::shared_ptr<BuiltinTool> read_tool_ = make_fs_read_tool(inline_blocking());
  std::shared_ptr<BuiltinTool> write_tool_ = make_fs_write_tool(inline_blocking());
};

TEST_F(FsToolsTest, ReadsWholeTextFilesAndRefusesEverythingElseAtOnce) {
  write_file(dir_ / "hello.txt", "h\xc3\xa9llo");
  write_file(dir_ / "bom.txt", "\xef\xbb\xbfline\r\n");
  // The byte E9 starts a three-byte sequence in UTF-8, and here nothing follows it, so the file is
  // not valid text.
  write_file(dir_ / "latin1.txt", "caf\xe9");
  // These two files sit on either side of the limit: exactly kMaxReadFileBytes is still read, one
  // byte more is refused.
  write_file(dir_ / "limit.txt", std::string(kMaxReadFileBytes, 'a'));
  write_file(dir_ / "over.txt", std::string(kMaxReadFileBytes + 1, 'a'));
  std::filesystem::create_directory(dir_ / "folder");
  std::filesystem::create_symlink(dir_ / "hello.txt", dir_ / "link.txt");
  // Opening a pipe for reading normally blocks until something opens it for writing, and nothing
  // here ever does. A tool that opened it plainly would hang the test instead of answering.
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);

  const std::string failed = "unknown: failed to read '";
  struct Case {
    kelvo::Json arguments;
    std::string reply;
  };
  // The byte order mark and the CRLF of bom.txt must come through unchanged. /dev/zero never ends,
  // so it has to be refused for its kind and not after reading up to the limit.
  const std::vector<Case> cases{
      {{{"path", path("hello.txt")}}, R"({"content":"héllo"})"},
      {{{"path", path("link.txt")}}, R"({"content":"héllo"})"},
      {{{"path", path("bom.txt")}}, "{\"content\":\"\xef\xbb\xbfline\\r\\n\"}"},
      {{{"path", path("latin1.txt")}},
       failed + path("latin1.txt") + "': the file is not valid UTF-8"},
      {{{"path", path("over.txt")}},
       failed + path("over.txt") + "': the file is larger than 1 MiB"},
      {{{"path", path("missing.txt")}},
       failed + path("missing.txt") + "': No such file or directory"},
      {{{"path", path("folder")}}, failed + path("folder") + "': Is a directory"},
      {{{"path", path("pipe")}}, failed + path("pipe") + "': not a regular file"},
      {{{"path", "/dev/zero"}}, failed + "/dev/zero': not a regular file"},
      {{{"path", 7}},
       "validation_failure: Validation error: missing required 'path' string argument"},
      {kelvo::Json("x"),
       "validation_failure: Validation error: missing required 'path' string argument"},
  };
  for (const auto& [arguments, reply] : cases)
    EXPECT_EQ(read(arguments), reply) << arguments.dump();
  // The reply is the text plus 14 characters of JSON around it: 12 for {"content":" and 2 for the
  // closing quote and brace. The letter a needs no escaping, so the length is exact.
  EXPECT_EQ(read({{"path", path("limit.txt")}}).size(), kMaxReadFileBytes + 14);
}

TEST_F(FsToolsTest, WritesCountBytesAndReplaceTheFileWhole) {
  // The count is in bytes and not characters: the accented letter takes two bytes, so five
  // characters make 6.
  EXPECT_EQ(write({{"path", path("new.txt")}, {"content", "h\xc3\xa9llo"}}),
            R"({"bytesWritten":6,"ok":true})");
  EXPECT_EQ(read_file(dir_ / "new.txt"), "h\xc3\xa9llo");
  // Writing empty content is allowed and must cut the existing file down to nothing.
  EXPECT_EQ(write({{"path", path("new.txt")}, {"content", ""}}), R"({"bytesWritten":0,"ok":true})");
  EXPECT_EQ(read_file(dir_ / "new.txt"), "");

  // An existing file keeps its mode; a link stays a link and its target changes.
  write_file(dir_ / "script.sh", "old");
  ::chmod(path("script.sh").c_str(), 0751);
  // The link's target is relative, so it has to be resolved from the link's own directory and not
  // from the working directory of the process.
  std::filesystem::create_symlink("script.sh", dir_ / "alias.sh");
  EXPECT_EQ(write({{"path", path("alias.sh")}, {"content", "new"}}),
            R"({"bytesWritten":3,"ok":true})");
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "alias.sh"));
  EXPECT_EQ(read_file(dir_ / "script.sh"), "new");
  struct stat info {};
  ::stat(path("script.sh").c_str(), &info);
  // The mask drops the file type bits and keeps the permissions. Mode 0751 has execute bits, which
  // a file newly created with the usual 0666 would lack, so losing the old mode would show.
  EXPECT_EQ(info.st_mode & 07777, 0751u);

  std::filesystem::create_directory(dir_ / "folder");
  const std::string failed = "unknown: failed to write '";
  struct Case {
    kelvo::Json arguments;
    std::string reply;
  };
  // The path is checked before the content: with no path and a content of 1, the error names the
  // path.
  const std::vector<Case> cases{
      {{{"path", path("absent/file.txt")}, {"content", "x"}},
       failed + path("absent/file.txt") + "': No such file or directory"},
      {{{"path", path("folder")}, {"content", "x"}}, failed + path("folder") + "': Is a directory"},
      {{{"content", 1}},
       "validation_failure: Validation error: missing required 'path' string argument"},
      {{{"path", path("x.txt")}, {"content", nullptr}},
       "validation_failure: Validation error: missing required 'content' string argument"},
  };
  for (const auto& [arguments, reply] : cases)
    EXPECT_EQ(write(arguments), reply) << arguments.dump();
  // The write tool does not create missing parent folders, and bad content is refused before the
  // file is created.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "absent"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.txt"));
  // Nothing but the files written is left beside them.
  std::vector<std::string> names;
  // This would catch a temporary file left over from replacing a file. Directory order is
  // unspecified, so the names are sorted before they are compared.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"alias.sh", "folder", "new.txt", "script.sh"}));
}

// The tools do not expand ~ to a home directory. The first write fails because no folder of that
// name exists yet; once it does, the same path works for writing and reading.
TEST_F(FsToolsTest, ATildeIsAFolderNamedTilde) {
  // The working directory belongs to the whole process, so it is saved here and put back at the
  // end. The checks in between are EXPECTs, which do not return early and skip that step.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  EXPECT_EQ(write({{"path", "~/note.txt"}, {"content", "x"}}),
            "unknown: failed to write '~/note.txt': No such file or directory");
  std::filesystem::create_directory(dir_ / "~");
  EXPECT_EQ(write({{"path", "~/note.txt"}, {"content", "x"}}), R"({"bytesWritten":1,"ok":true})");
  EXPECT_EQ(read({{"path", "~/note.txt"}}), R"({"content":"x"})");
  std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace kelvo::builtin_tools
