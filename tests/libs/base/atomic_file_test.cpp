// The atomic writer's temporary sibling, its kept mode, and the last look
// before the rename that lets a writer give way to another one.

#include "kelvo/base/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "temp_directory.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Sorted because a directory iterator promises no order, so that the whole list can be compared
// with an expected one.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicFile, TemporarySiblingIsNamedByProcessTimeAndUuid) {
  TempDir dir;
  std::vector<std::string> seen;
  AtomicWriteOptions options;
  // The hook runs while the temporary exists and before the rename, so listing the folder here
  // catches a name that is gone once the call returns.
  options.before_replace = [&] {
    seen = names_in(dir.path());
    return true;
  };
  ASSERT_TRUE(write_file_atomically(dir / "config.toml", "x", options));
  // One name and not two: config.toml did not exist before and appears with the rename.
  ASSERT_EQ(seen.size(), 1u);
  // The third UUID group starts with 4 and the fourth with 8, 9, a or b, which is the form of a
  // random version 4 UUID.
  const std::regex pattern("config\\.toml\\." + std::to_string(::getpid()) +
                           "\\.[0-9]+\\.[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                           "[0-9a-f]{12}\\.tmp");
  EXPECT_TRUE(std::regex_match(seen[0], pattern)) << seen[0];
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.toml"});
}

TEST(AtomicFile, RefusedLastLookLeavesTheFileAndNoTemporary) {
  TempDir dir;
  write_file(dir / "a.json", "old");
  AtomicWriteOptions options;
  options.before_replace = [] { return false; };
  const auto written = write_file_atomically(dir / "a.json", "new", options);
  ASSERT_FALSE(written);
  // The stage tells a writer that gave way apart from one that failed at another step.
  EXPECT_EQ(written.error().stage, AtomicWriteStage::Check);
  EXPECT_EQ(read_file(dir / "a.json"), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.json"});
}

TEST(AtomicFile, KeptModeIsSetPastTheUmask) {
  TempDir dir;
  // Under this umask a requested 0664 is created as 0600, so the kept mode can survive only if it
  // is set explicitly after creation. The old file needs its own chmod for the same reason.
  const mode_t old_umask = ::umask(077);
  write_file(dir / "shared", "old");
  ::chmod((dir / "shared").c_str(), 0664);
  AtomicWriteOptions options{.mode = 0600, .keep_existing_mode = true};
  ASSERT_TRUE(write_file_atomically(dir / "shared", "new", options));
  // With no file to take a mode from, the mode in the options applies.
  ASSERT_TRUE(write_file_atomically(dir / "fresh", "new", options));
  ::umask(old_umask);
  struct stat info {};
  ::stat((dir / "shared").c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0664u);
  ::stat((dir / "fresh").c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace kelvo
