// Data of the earlier identifier "org.kelvo.app" adopted at start, before the
// database is opened, so that the moved database is the one the program uses.

#include "startup_fixture.h"

namespace kelvo::bootstrap::testing {
namespace {

// The sibling of `dir` under the earlier name; it serves the data and the configuration directory
// alike.
fs::path legacy_of(const fs::path& dir) { return dir.parent_path() / "org.kelvo.app"; }

TEST(LegacyStartupTest, LegacyDataIsMovedInAndItsDatabaseOpened) {
  ProgramHome home;
  const fs::path legacy = legacy_of(home.data_dir());
  // The directory must exist before the shell runs, as sqlite3 does not create the parents of a
  // database file.
  fs::create_directories(legacy);
  sqlite3_cli(legacy / "kelvo_data.db",
              ".read " + storage_fixture("v3_release.sql").string() + "\n");
  write_file(legacy / "settings.dat", R"({"settings":{"appearance":{"uiScale":1.1}}})");
  // The configuration directory has a legacy sibling of its own, which the same start must adopt.
  write_file(legacy_of(home.root() / "config" / "org.kelvo") / "prefs.json", "{}");
  const fs::path agent = home.root() / "home" / "Library" / "LaunchAgents" / "org.kelvo.app.plist";
  write_file(agent, "<plist/>");

  auto app = home.start();
  EXPECT_FALSE(fs::exists(legacy));
  // Row c1 at the current path shows that the moved file was opened. Had the database been opened
  // before the move, a new one without that row would be in its place.
  EXPECT_EQ(sqlite3_cli(home.database(), "PRAGMA user_version; SELECT id FROM clipboard_items;"),
            "15\nc1\n");
  EXPECT_TRUE(fs::exists(home.root() / "config" / "org.kelvo" / "prefs.json"));
  EXPECT_FALSE(fs::exists(legacy_of(home.root() / "config" / "org.kelvo")));
  EXPECT_FALSE(fs::exists(agent));
  EXPECT_NE(read_file(home.log_file()).find("[identity_migration] found legacy app_data_dir"),
            std::string::npos);
}

TEST(LegacyStartupTest, CurrentDataWinsAndTheRestIsArchived) {
  ProgramHome home;
  const fs::path legacy = legacy_of(home.data_dir());
  write_file(legacy / "a", "legacy a");
  write_file(legacy / "b", "legacy b");
  write_file(home.data_dir() / "b", "current b");
  // Occupies the plain archive name, so the leftover "b" must end up under ".1".
  fs::create_directories(home.data_dir().parent_path() / "org.kelvo.app.migrated");

  auto app = home.start();
  EXPECT_EQ(read_file(home.data_dir() / "a"), "legacy a");
  EXPECT_EQ(read_file(home.data_dir() / "b"), "current b");
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(read_file(home.data_dir().parent_path() / "org.kelvo.app.migrated.1" / "b"),
            "legacy b");
}

TEST(LegacyStartupTest, NoLegacyDataChangesNothingAndLogsNothingAboveDebug) {
  ProgramHome home;
  auto app = home.start();
  EXPECT_EQ(read_file(home.log_file()).find("[identity_migration]"), std::string::npos);
  // The one entry is the current directory: a start with nothing to adopt leaves neither a legacy
  // directory nor an archive beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.root() / "data"), fs::directory_iterator()),
            1);
}

}  // namespace
}  // namespace kelvo::bootstrap::testing
