// The factory reset from the command to the next start: the command leaves
// the sentinel and exits with 0, and the next start wipes the data directory,
// the database's journal files included, and starts as a first installation.

#include "kelvo/app_state/app_lifecycle.h"
#include "kelvo/factory_reset/factory_reset.h"
#include "kelvo/platform/key_store.h"
#include "startup_fixture.h"

namespace kelvo::bootstrap::testing {
namespace {

TEST(FactoryResetRoundTripTest, CommandThenNextStartWipesEverythingAndStartsFresh) {
  ProgramHome home;
  const fs::path sentinel = home.data_dir() / "pending_factory_reset";
  {
    auto app = home.start();
    sqlite3_cli(home.database(),
                "INSERT INTO notes (id, title, body, created_at, updated_at) VALUES ('n1', 't', "
                "'b', 1, 1);");
    auto reply = app->invoke("settings", "factory_reset");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, nullptr);
    EXPECT_TRUE(fs::exists(sentinel));
    EXPECT_EQ(fs::file_size(sentinel), 0u);
    app->pump();
    EXPECT_EQ(app->app().exit_code(), 0);
  }
  EXPECT_EQ(sqlite3_cli(home.database(), "SELECT id FROM notes;"), "n1\n");
  const auto old_key = home.key_store().stored_text(platform::kDataKeySlot);
  // A crash may leave the journal files behind; they must not survive the reset.
  const std::string stale(4096, 's');
  write_file(home.data_dir() / "kelvo_data.db-wal", stale);
  write_file(home.data_dir() / "kelvo_data.db-shm", stale);
  write_file(home.data_dir() / "extensions" / "x" / "manifest.json", "{}");

  auto app = home.start();
  EXPECT_FALSE(fs::exists(sentinel));
  EXPECT_FALSE(fs::exists(home.data_dir() / "extensions"));
  for (const char* journal : {"kelvo_data.db-wal", "kelvo_data.db-shm"})
    EXPECT_NE(read_file(home.data_dir() / journal), stale) << journal;
  EXPECT_EQ(sqlite3_cli(home.database(), "PRAGMA user_version; SELECT COUNT(*) FROM notes;"),
            "15\n0\n");
  EXPECT_NE(home.key_store().stored_text(platform::kDataKeySlot), old_key);
  const std::string log = read_file(home.log_file());
  EXPECT_NE(log.find("[factory_reset] wipe complete"), std::string::npos) << log;
  EXPECT_NE(log.find("[bootstrap::storage] factory reset performed; continuing fresh boot"),
            std::string::npos);

  // The start after that is an ordinary one.
  app.reset();
  std::ofstream(home.data_dir() / "keep.txt") << "kept";
  home.start().reset();
  EXPECT_TRUE(fs::exists(home.data_dir() / "keep.txt"));
}

TEST(FactoryResetRoundTripTest, SentinelThatCannotBeWrittenIsAnErrorAndTheAppKeepsRunning) {
  ProgramHome home;
  write_file(home.root() / "a-file", "x");
  int exits = 0;
  app_state::AppLifecycle lifecycle(home.root() / "a-file" / "data", [&](int) { ++exits; });
  auto reset = factory_reset::factory_reset(lifecycle);
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().variant(), AppError::Variant::Io);
  EXPECT_EQ(exits, 0);
}

}  // namespace
}  // namespace kelvo::bootstrap::testing
