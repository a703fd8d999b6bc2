// First start, restart and start on an older database, through the test
// application as the program starts.

#include <chrono>
#include <thread>

#include "kelvo/bootstrap/startup_report.h"
#include "kelvo/calculator/calculator_state.h"
#include "kelvo/host/autostart.h"
#include "kelvo/host/global_shortcut_plugin.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/launcher/launcher_coordinator.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/storage/data_store.h"
#include "startup_fixture.h"

namespace kelvo::bootstrap::testing {
namespace {

// Gives two lower-case digits per byte, high half first, so the byte 0x3f becomes "3f".
std::string hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Every file under `root` that contains `needle`.
std::vector<fs::path> files_containing(const fs::path& root, const std::string& needle) {
  std::vector<fs::path> found;
  // Files are searched as raw bytes, so a match inside a binary file counts too. An empty needle
  // would match each regular file, so callers must pass some text.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && read_file(entry.path()).find(needle) != std::string::npos)
      found.push_back(entry.path());
  return found;
}

TEST(StartupTest, FirstStartCreatesTheDatabaseAndKeepsTheKeyInTheKeyStoreOnly) {
  ProgramHome home;
  auto app = home.start();
  auto& state = app->app().state();

  EXPECT_EQ(sqlite3_cli(home.database(), "PRAGMA user_version;"), "15\n");
  ASSERT_TRUE(state.try_get<storage::DataStore>());
  EXPECT_EQ(state.try_get<storage::DataStore>()->path(), home.database());
  EXPECT_TRUE(state.try_get<platform::KeyStore>());
  auto keys = state.try_get<platform::KeystoreState>();
  ASSERT_TRUE(keys);
  EXPECT_FALSE(keys->is_os_backed());

  // The slot holds the key as encoded text. It is decoded and compared with the key the running
  // application uses, so a stored key that differs from the active one fails here.
  const auto stored = home.key_store().stored_text(platform::kDataKeySlot);
  ASSERT_TRUE(stored);
  auto decoded = platform::decode_key(*stored);
  ASSERT_TRUE(decoded);
  const auto key = decoded->bytes();
  EXPECT_TRUE(std::equal(key.begin(), key.end(), keys->data_key().bytes().begin()));

  // Not in the database (with its journal), the settings or the log.
  const std::string raw(key.begin(), key.end());
  // Looks for the key as stored text, as raw bytes and as hex, because a leak in one form would
  // not be found by searching for another. The application is still running, so files it removes
  // on closing are searched as well.
  for (const auto& form : {*stored, raw, hex(key)})
    EXPECT_TRUE(files_containing(home.root(), form).empty())
        << files_containing(home.root(), form).front();

  EXPECT_NE(read_file(home.log_file()).find("[crypto] keystore initialised — os-backed: false"),
            std::string::npos);
  EXPECT_TRUE(state.try_get<launcher::LauncherCoordinator>()->ready());
  EXPECT_TRUE(state.try_get<StartupReport>());
}

TEST(StartupTest, CalculatorKeepsItsRatesInTheDataDirAndFetchesOnlyFromLoopback) {
  ProgramHome home;
  auto app = home.start();
  auto calculator = app->app().state().try_get<calculator::CalculatorState>();
  ASSERT_TRUE(calculator);
  ASSERT_TRUE(calculator->rates_path());
  // Two parent_path() calls strip the file name and one folder, so the rates file must lie exactly
  // one directory below the data directory.
  EXPECT_EQ(calculator->rates_path()->parent_path().parent_path(), home.data_dir());
  // The test application's rate services are on 127.0.0.1, where nothing listens.
  calculator->ensure_rates_fresh();
  calculator->wait_for_refresh_for_testing();
  EXPECT_TRUE(calculator->is_rates_stale(std::chrono::system_clock::now()));
}

// The daemons step starts it and does not wait: the marker tells it is done.
TEST(StartupTest, StartCleansTheAiToolsConfigurationOnceInTheBackground) {
  ProgramHome home;
  const fs::path claude = home.root() / "home" / ".claude.json";
  // Written before the start, since the clean-up runs during it and has to find the entry already
  // there.
  write_file(claude,
             R"({"mcpServers":{"kelvo":{"command":"/usr/bin/kelvo","args":["mcp-server"]}}})");
  const fs::path marker = home.data_dir() / "cli-config-cleanup-v1.done";
  auto app = home.start();
  // Waits at most 1000 times 10 ms, about ten seconds. If the marker never appears, the checks
  // below fail rather than block.
  for (int waited = 0; !fs::exists(marker) && waited < 1000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(marker), "done\n");
  // Only the kelvo entry goes; the emptied mcpServers object stays and the file is written back
  // indented, with a final newline.
  EXPECT_EQ(read_file(claude), "{\n  \"mcpServers\": {}\n}\n");
}

TEST(StartupTest, RestartChangesNeitherTheSchemaNorTheKey) {
  ProgramHome home;
  // reset() closes the application at once, so the schema and key are read from what a finished
  // first run left behind.
  home.start().reset();
  const std::string schema = schema_dump(home.database());
  const auto key = home.key_store().stored_text(platform::kDataKeySlot);
  // The call log goes on growing over both starts. Its length here marks where the second start
  // begins, and the slice below holds only the later calls.
  const auto calls_before = home.key_store().calls().size();

  auto again = home.start();
  EXPECT_EQ(schema_dump(home.database()), schema);
  EXPECT_EQ(home.key_store().stored_text(platform::kDataKeySlot), key);
  const auto calls = home.key_store().calls();
  // Exactly one read is allowed. A second start that wrote or replaced the key would add a further
  // call and fail the comparison.
  EXPECT_EQ(std::vector<std::string>(calls.begin() + calls_before, calls.end()),
            std::vector<std::string>{"read data-encryption-v1"});
}

TEST(StartupTest, OlderDatabasesAreMigratedToTheFreshSchemaKeepingTheirRows) {
  ProgramHome fresh;
  fresh.start().reset();
  // The schema of a new database serves as the reference, so the migration checks need no
  // written-out copy that would have to follow each schema change.
  const std::string fresh_schema = schema_dump(fresh.database());

  for (const char* script : {"v0_unnumbered.sql", "v3_release.sql"}) {
    SCOPED_TRACE(script);
    ProgramHome home;
    fs::create_directories(home.data_dir());
    // The old database has to be in place before start(), otherwise the application would create a
    // new one and nothing would be migrated.
    sqlite3_cli(home.database(), ".read " + storage_fixture(script).string() + "\n");
    const std::string rows_before =
        sqlite3_cli(home.database(), "SELECT id FROM clipboard_items ORDER BY id;");
    // Guards the comparison below: with no rows at the outset, a migration that dropped them would
    // still pass.
    ASSERT_FALSE(rows_before.empty());

    auto app = home.start();
    EXPECT_EQ(schema_dump(home.database()), fresh_schema);
    EXPECT_EQ(sqlite3_cli(home.database(), "SELECT id FROM clipboard_items ORDER BY id;"),
              rows_before);
  }
}

TEST(StartupTest, LeavesLaunchAtLoginAsItWasAndRegistersTheDefaultHotkey) {
  ProgramHome home;
  const fs::path autostart_dir = home.root() / "config" / "autostart";
  auto app = home.start();
  // Checked on the file system as well as through is_enabled(), because creating even an empty
  // directory would change the user's login set-up.
  EXPECT_FALSE(fs::exists(autostart_dir));
  auto autostart = app->app().state().try_get<host::Autostart>();
  ASSERT_TRUE(autostart);
  EXPECT_FALSE(autostart->is_enabled());
  EXPECT_NE(read_file(home.log_file()).find("current autostart status: false"), std::string::npos);
  EXPECT_EQ(app->app().plugins().global_shortcut->registered(),
            (std::vector<platform::GlobalHotkey>{{platform::kModAlt, "Space"}}));
}

}  // namespace
}  // namespace kelvo::bootstrap::testing
