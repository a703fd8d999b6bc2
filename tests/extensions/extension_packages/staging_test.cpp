// The swap of a staged package into place, with each rename and removal made
// to fail in turn: what stays live, what stays on disk and what is reported.

#include <gtest/gtest.h>

#include <fstream>

#include "failing_file_operations.h"
#include "kelvo/extension_installer/staging.h"
#include "temp_directory.h"

namespace kelvo::extension_installer {
namespace {

namespace fs = std::filesystem;

using testing::FailingFileOperations;

// Runs the package swap against real temporary directories while chosen renames and removals are
// made to fail. Each row installs "old" under notes, puts "new" in a staging root, calls
// promote_update and then compares the error, the live text and what is left on disk. The staging
// root lives in an inner block, so the checks see the disk after its destructor has run.
std::string read(const fs::path& path) { return testing::read_file(path); }

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Looks at direct children of the extensions directory alone, so an empty result means that no
// staging root outlived its swap.
std::vector<std::string> staging_roots(const fs::path& extensions) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(extensions))
    if (entry.path().filename().string().starts_with(".update-"))
      out.push_back(entry.path().filename().string());
  return out;
}

TEST(PromoteUpdate, EachFailureRow) {
  // Taken from the standard library at run time, because the wording of an error code differs
  // between platforms.
  const std::string busy = std::make_error_code(std::errc::device_or_resource_busy).message();
  struct Case {
    const char* name;
    // Failures are picked by ordinal, counted from 1: rename 1 moves live to backup, 2 promotes
    // the package, 3 rolls back. So {2, 3} breaks both the promotion and its rollback.
    std::set<int> failing_renames;
    std::set<int> failing_removals;
    std::string error;  // empty: success
    std::string live;   // the file's text in the live directory; empty: absent
    // Set for the double failure alone. That row takes its own branch below, which ends in
    // continue, so its error and live columns are not compared.
    bool staging_kept = false;
  };
  const std::vector<Case> cases = {
      {"success", {}, {}, "", "new"},
      {"move to backup fails",
       {1},
       {},
       "Platform error: Failed to move current extension to backup: " + busy,
       "old"},
      {"promote fails, rollback works",
       {2},
       {},
       "Platform error: Failed to promote updated extension: " + busy,
       "old"},
      {"promote and rollback fail", {2, 3}, {}, "", "", true},
      {"backup removal fails", {}, {1}, "", "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto extensions = dir / "extensions";
    const auto live = extensions / "notes";
    write(live / "file.txt", "old");
    FailingFileOperations files;
    files.failing_renames = c.failing_renames;
    files.failing_removals = c.failing_removals;
    fs::path staging_path;
    Expected<void, AppError> result;
    {
      auto staging = StagingRoot::create(extensions, files);
      ASSERT_TRUE(staging);
      staging_path = staging->path();
      write(staging->package() / "file.txt", "new");
      result = promote_update(files, live, *staging);
    }
    if (c.staging_kept) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), "Platform error: Failed to promote update: " + busy +
                                              "; rollback failed: " + busy +
                                              ". Backup preserved at " + staging_path.string());
      EXPECT_FALSE(fs::exists(live));
      // With both renames failed, the staging root holds the sole copy of the old version, so it
      // has to survive its owner's destructor.
      EXPECT_EQ(read(staging_path / "backup" / "file.txt"), "old");
      EXPECT_EQ(read(staging_path / "package" / "file.txt"), "new");
      continue;
    }
    EXPECT_EQ(result ? "" : result.error().message(), c.error);
    EXPECT_EQ(read(live / "file.txt"), c.live);
    EXPECT_TRUE(staging_roots(extensions).empty());
  }
}

TEST(SwapIn, NothingInstalledMovesThePackage) {
  testing::TempDir dir;
  FailingFileOperations files;
  const auto extensions = dir / "extensions";
  fs::create_directories(extensions);
  {
    auto staging = StagingRoot::create(extensions, files);
    ASSERT_TRUE(staging);
    EXPECT_TRUE(staging->path().filename().string().starts_with(".update-"));
    // The prefix ".update-" has 8 characters, which leaves 6 for the suffix: 8 + 6 = 14.
    EXPECT_EQ(staging->path().filename().string().size(), 14u);
    write(staging->package() / "file.txt", "new");
    ASSERT_TRUE(swap_in(files, extensions / "notes", *staging));
  }
  EXPECT_EQ(read(extensions / "notes" / "file.txt"), "new");
  EXPECT_TRUE(staging_roots(extensions).empty());
}

}  // namespace
}  // namespace kelvo::extension_installer
