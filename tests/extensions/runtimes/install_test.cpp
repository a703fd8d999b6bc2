// The version directory swap with each removal and rename made to fail in
// turn: what the final directory holds afterwards, what stays on disk and
// what is reported; and the backup's name.

#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "atomic_install.h"
#include "failing_file_operations.h"
#include "temp_directory.h"

namespace kelvo::runtimes {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// The expected backup names end in the id of the running process, so they are built at run time
// and not written out in the table.
const std::string kPid = std::to_string(::getpid());

TEST(BackupPath, IsTheFinalNameWithBakAndTheProcessId) {
  // A trailing slash adds nothing: "/r/bun/1.3.14/" gives the same backup as the path without it,
  // beside the final directory and not inside it. The root and the empty path have no last name,
  // so the suffix alone becomes the name. The byte 0xFF is not valid UTF-8 and comes back as the
  // three bytes of U+FFFD.
  const std::pair<fs::path, fs::path> cases[] = {
      {"/r/bun/1.3.14", "/r/bun/1.3.14.bak-" + kPid},
      {"/r/bun/1.3.14/", "/r/bun/1.3.14.bak-" + kPid},
      {"r/uv/0.1.0", "r/uv/0.1.0.bak-" + kPid},
      {"/", "/.bak-" + kPid},
      {"", ".bak-" + kPid},
      {"/r/bun/1.0.\xff", "/r/bun/1.0.\xEF\xBF\xBD.bak-" + kPid},
  };
  for (const auto& [final_dir, backup] : cases) EXPECT_EQ(backup_path_for(final_dir), backup);
}

struct SwapCase {
  const char* label;
  bool leftover_staging;
  bool final_exists;
  bool populate_fails;
  // Call numbers, counted from 1. With a final directory in place, rename 1 moves it to the
  // backup, 2 moves staging to the final name, and 3 moves the backup back after 2 has failed.
  std::set<int> failing_renames;
  // Which removal a number means depends on the row. With a leftover staging, 1 is its removal;
  // without one, 1 is the clean-up after a failed populate or, when the swap succeeded, the
  // removal of the backup.
  std::set<int> failing_removals;
  std::string error;       // empty: success
  std::string final_text;  // the final directory's file afterwards; empty: no final directory
  bool staging_remains;    // with the new file in it
  bool backup_remains;     // with the old file in it
};

TEST(InstallAtomically, EachStepAndItsFailure) {
  // Renames fail with "busy" and removals with "denied", so the reported text tells which kind of
  // operation stopped the install. The wording comes from the standard library, as it differs
  // between systems.
  const std::string busy =
      "IO error: " + std::make_error_code(std::errc::device_or_resource_busy).message();
  const std::string denied =
      "IO error: " + std::make_error_code(std::errc::permission_denied).message();
  const SwapCase cases[] = {
      {"first install", false, false, false, {}, {}, "", "new", false, false},
      {"leftover staging removed first", true, false, false, {}, {}, "", "new", false, false},
      {"leftover staging that cannot be removed",
       true,
       true,
       false,
       {},
       {1},
       denied,
       "old",
       false,
       false},
      {"populate failure: staging gone, final untouched",
       true,
       true,
       true,
       {},
       {},
       "Validation error: no executable",
       "old",
       false,
       false},
      {"populate failure whose clean-up fails too",
       false,
       true,
       true,
       {},
       {1},
       "Validation error: no executable",
       "old",
       true,
       false},
      {"existing final replaced, no backup left",
       false,
       true,
       false,
       {},
       {},
       "",
       "new",
       false,
       false},
      {"backup rename fails: final untouched, staging stays",
       false,
       true,
       false,
       {1},
       {},
       busy,
       "old",
       true,
       false},
      {"swap fails after the backup: previous final back",
       false,
       true,
       false,
       {2},
       {},
       busy,
       "old",
       true,
       false},
      {"swap and restore fail: previous final kept as backup",
       false,
       true,
       false,
       {2, 3},
       {},
       busy,
       "",
       true,
       true},
      {"backup removal failure ignored", false, true, false, {}, {1}, "", "new", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir dir;
    const auto root = dir / "runtimes";
    const auto staging = root / "bun-staging";
    const auto final_dir = root / "bun" / "1.0.0";
    const auto backup = backup_path_for(final_dir);
    if (c.leftover_staging) testing::write_file(staging / "stale", "stale");
    if (c.final_exists) testing::write_file(final_dir / "bun", "old");
    // A new object for each row, so its calls are numbered from 1 again.
    testing::FailingFileOperations files;
    files.failing_renames = c.failing_renames;
    files.failing_removals = c.failing_removals;
    // Records the directory of every populate call, so a second call or a wrong directory fails
    // the comparison below.
    std::vector<fs::path> populated_in;
    const auto result = install_atomically(
        files, staging, final_dir, [&](const fs::path& into) -> Expected<void, AppError> {
          populated_in.push_back(into);
          EXPECT_FALSE(fs::exists(into / "stale")) << "a leftover staging is emptied first";
          testing::write_file(into / "bun", "new");
          if (c.populate_fails) return Unexpected(AppError::validation("no executable"));
          return {};
        });

    EXPECT_EQ(result ? "" : result.error().message(), c.error);
    // Populate is skipped in one situation: a leftover staging whose removal, the first one,
    // fails. Without a leftover, a failing removal 1 comes after populate has run.
    const bool populate_ran = !(c.leftover_staging && c.failing_removals.contains(1));
    EXPECT_EQ(populated_in,
              populate_ran ? std::vector<fs::path>{staging} : std::vector<fs::path>{});
    // A missing file reads as an empty string here, which is how the table writes "no final
    // directory".
    EXPECT_EQ(fs::exists(final_dir / "bun") ? read_file(final_dir / "bun") : "", c.final_text);
    if (!c.final_text.empty()) {
      EXPECT_EQ(std::distance(fs::directory_iterator(final_dir), {}), 1) << "only the one file";
    }
    // The new file is looked for, not the directory. Where the leftover could not be removed,
    // populate never ran, so the row expects false although staging was not emptied.
    EXPECT_EQ(fs::exists(staging / "bun"), c.staging_remains);
    if (c.staging_remains) {
      EXPECT_EQ(read_file(staging / "bun"), "new");
    }
    EXPECT_EQ(fs::exists(backup), c.backup_remains);
    if (c.backup_remains) {
      EXPECT_EQ(read_file(backup / "bun"), "old");
    }
  }
}

}  // namespace
}  // namespace kelvo::runtimes
