/*
 * Runs the adoption of data from an "org.kelvo.app" directory into its "org.kelvo" sibling on real
 * temporary trees. Tests of the whole pass go through adopt_legacy_data, mostly by way of adopt(),
 * and read the outcome from the disk and from log_. Tests of a single merge call migrate_directory
 * and look at its report. The log capture lives as long as the fixture, so a test sees just the
 * records made since its own set-up.
 */
#include "legacy_data_adoption.h"

#include <fstream>
#include <iterator>

#include "../../libs/storage/temp_dir.h"
#include "log_capture.h"

namespace kelvo::bootstrap {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;

// Makes the parents first, because an ofstream creates no directories and would fail silently
// without them.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A file that cannot be opened reads as an empty string, so a match with non-empty text also
// proves that the file is there.
std::string read(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LegacyAdoptionTest : public ::testing::Test {
 protected:
  fs::path current() const { return tmp_.path() / "share" / "org.kelvo"; }
  fs::path legacy() const { return tmp_.path() / "share" / "org.kelvo.app"; }
  // The legacy path is not passed in: it has to be derived from the current directory and the
  // identifier.
  void adopt(std::optional<fs::path> agent = std::nullopt) {
    adopt_legacy_data({{"app_data_dir", current()}}, "org.kelvo", agent);
  }
  storage::testing::TempDir tmp_;
  LogCapture log_;
};

TEST_F(LegacyAdoptionTest, NothingToAdoptChangesNothingAndLogsNothingAboveDebug) {
  write(current() / "kelvo_data.db", "db");
  // The agent path is given but no file is there, so a missing agent must not be reported at Info
  // or above either.
  adopt(legacy_launch_agent_path(tmp_.path() / "home"));
  EXPECT_TRUE(log_.messages(LogLevel::Info).empty());
  EXPECT_EQ(read(current() / "kelvo_data.db"), "db");
}

TEST_F(LegacyAdoptionTest, WholeDirectoryMovesInOneRenameWhenTheCurrentIsAbsent) {
  // current() is not created here, which selects the move as a whole. Each file holds its own
  // relative name, so the text shows which file arrived.
  for (const char* name : {"kelvo_data.db", "settings.dat", "sub/x"}) write(legacy() / name, name);
  adopt();
  EXPECT_FALSE(fs::exists(legacy()));
  EXPECT_EQ(read(current() / "sub" / "x"), "sub/x");
  // removed and archived stay false although the legacy directory is gone: the rename carried it
  // away, and nothing was left to delete or archive.
  EXPECT_TRUE(
      log_.contains("[identity_migration] migrated app_data_dir: 3 entries moved, 0 "
                    "conflicts, removed: false, archived: false"));
  EXPECT_TRUE(log_.contains("[identity_migration] found legacy app_data_dir at \"" +
                            legacy().string() + "\", migrating to canonical \"" +
                            current().string() + "\""));
  EXPECT_EQ(log_.records().front().source, kIdentityMigrationLogSource);
}

// With both directories present the entries are merged one by one. "a" has no counterpart and
// moves; "b" exists in both, stays behind as the one conflict and goes into the archive, so
// neither text of "b" is lost.
TEST_F(LegacyAdoptionTest, CurrentDataWinsAndLeftoversAreArchived) {
  write(legacy() / "a", "legacy a");
  write(legacy() / "b", "legacy b");
  write(current() / "b", "current b");
  auto report = migrate_directory(legacy(), current());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->moved, 1u);
  EXPECT_EQ(report->conflicts, std::vector<std::string>{"b"});
  EXPECT_TRUE(report->archived);
  EXPECT_FALSE(report->removed);
  const fs::path archive = tmp_.path() / "share" / "org.kelvo.app.migrated";
  EXPECT_EQ(report->archive_path, archive);
  EXPECT_EQ(read(current() / "a"), "legacy a");
  EXPECT_EQ(read(current() / "b"), "current b");
  EXPECT_EQ(read(archive / "b"), "legacy b");
}

TEST_F(LegacyAdoptionTest, TakenArchiveNamesGetACounter) {
  write(current() / "b", "current");
  const fs::path share = tmp_.path() / "share";
  // The plain archive name is taken beforehand, so the first pass ends at ".1"; that archive stays
  // and pushes the second pass to ".2".
  fs::create_directories(share / "org.kelvo.app.migrated");
  for (const char* expected : {"org.kelvo.app.migrated.1", "org.kelvo.app.migrated.2"}) {
    write(legacy() / "b", "legacy");
    auto report = migrate_directory(legacy(), current());
    ASSERT_TRUE(report && report->archived);
    EXPECT_EQ(report->archive_path, share / expected);
  }
}

TEST_F(LegacyAdoptionTest, EmptiedLegacyDirectoryIsRemoved) {
  write(legacy() / "a", "a");
  // The target has to exist, or the whole directory would be renamed and removed would be false.
  fs::create_directories(current());
  auto report = migrate_directory(legacy(), current());
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->removed);
  EXPECT_FALSE(report->archived);
  EXPECT_FALSE(fs::exists(legacy()));
}

TEST_F(LegacyAdoptionTest, ADanglingLinkInTheTargetIsNotReplaced) {
  write(legacy() / "config", "legacy");
  fs::create_directories(current());
  // The link points nowhere, so fs::exists, which follows links, would call the name free. The
  // link itself has to count as the conflict.
  fs::create_symlink("/nonexistent/elsewhere", current() / "config");
  auto report = migrate_directory(legacy(), current());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->conflicts, std::vector<std::string>{"config"});
  EXPECT_TRUE(fs::is_symlink(current() / "config"));
}

TEST_F(LegacyAdoptionTest, LegacyLaunchAgentIsRemovedWhenPresent) {
  const fs::path home = tmp_.path() / "home";
  const auto agent = legacy_launch_agent_path(home);
  ASSERT_EQ(agent, home / "Library" / "LaunchAgents" / "org.kelvo.app.plist");
  write(*agent, "<plist/>");
  adopt(agent);
  EXPECT_FALSE(fs::exists(*agent));
  EXPECT_TRUE(log_.contains("[identity_migration] removed legacy launch agent \"" +
                            agent->string() + "\""));
  EXPECT_FALSE(legacy_launch_agent_path(std::nullopt).has_value());
}

TEST_F(LegacyAdoptionTest, UnresolvedAndForeignDirectoriesAreSkippedWithDebugNotes) {
  write(legacy() / "a", "a");
  // One entry holds an error instead of a path, the other ends in "other". Each gives one note, in
  // the order passed, and the legacy directory beside them stays.
  adopt_legacy_data({{"app_cache_dir", Unexpected(std::string("no home"))},
                     {"app_config_dir", tmp_.path() / "share" / "other"}},
                    "org.kelvo", std::nullopt);
  EXPECT_TRUE(fs::exists(legacy() / "a"));
  EXPECT_EQ(log_.messages(),
            (std::vector<std::string>{
                "[identity_migration] could not resolve app_cache_dir: no home",
                "[identity_migration] app_config_dir directory name \"other\" does not match "
                "identifier \"org.kelvo\"; skipping derivation"}));
  EXPECT_TRUE(log_.messages(LogLevel::Info).empty());
}

TEST_F(LegacyAdoptionTest, TwoLabelsOnOneDirectoryAdoptOnce) {
  write(legacy() / "a", "a");
  adopt_legacy_data({{"app_data_dir", current()}, {"app_local_data_dir", current()}}, "org.kelvo",
                    std::nullopt);
  EXPECT_EQ(read(current() / "a"), "a");
  int migrated = 0;
  // Each matching message adds 1; a second migration under the other label would make it 2.
  for (const auto& m : log_.messages(LogLevel::Info))
    migrated += m.find("] migrated ") != std::string::npos;
  EXPECT_EQ(migrated, 1);
}

TEST_F(LegacyAdoptionTest, CopyDirAllCopiesATreeAndLinkTargets) {
  const fs::path source = tmp_.path() / "src";
  write(source / "top", "1");
  write(source / "deep" / "er" / "leaf", "2");
  fs::create_symlink(source / "top", source / "link");
  ASSERT_TRUE(copy_dir_all(source, tmp_.path() / "dst"));
  EXPECT_EQ(read(tmp_.path() / "dst" / "deep" / "er" / "leaf"), "2");
  // Reading alone could not tell a copy from a link, since a copied link would still lead to the
  // source and read "1".
  EXPECT_FALSE(fs::is_symlink(tmp_.path() / "dst" / "link"));
  EXPECT_EQ(read(tmp_.path() / "dst" / "link"), "1");
}

}  // namespace
}  // namespace kelvo::bootstrap
