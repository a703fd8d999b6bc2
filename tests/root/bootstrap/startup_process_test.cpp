// The real program killed at awkward moments: while its database is being
// written and while it starts (migrating a new database). The next start must
// open the database with everything that was committed.

#include <signal.h>

#include <fstream>
#include <thread>

#include "../../libs/storage/child_process.h"
#include "../../product/kelvo_process/kelvo_process.h"

namespace kelvo::process_testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The shell ends each row with a newline, which is why the expected texts end in one.
std::string sqlite3_cli(const fs::path& file, const std::string& sql) {
  return storage::testing::run_child({"sqlite3", "-batch", file.string()}, sql).out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// SIGTERM has to lead to an orderly exit with 0. The tests call this before they query the
// database, so the program no longer has it open.
void stop(Child& kelvo) {
  kelvo.signal(SIGTERM);
  auto finished = kelvo.wait();
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
}

TEST(StartupProcessTest, KilledWhileItsDatabaseIsWrittenLosesNothingCommitted) {
  KelvoHome home;
  auto kelvo = home.start_kelvo();
  ASSERT_TRUE(home.wait_for_socket()) << kelvo->wait(1s).err;

  // A second writer on the same database, as the program's own services are.
  Child writer(KELVO_CRASH_WRITER, {home.data_dir().string()}, home.env());
  // Each line is taken as the id of one committed row, so `last` and `committed` tell the least
  // that must survive.
  std::string last;
  int committed = 0;
  while (committed < 500) {
    auto line = writer.read_line(10s);
    ASSERT_TRUE(line) << "the writer stopped after " << committed << " rows";
    last = *line;
    ++committed;
  }
  // SIGKILL cannot be caught, so neither process gets to finish a write or close the database.
  kelvo->signal(SIGKILL);
  writer.signal(SIGKILL);
  // Death by a signal is reported as 128 plus its number, here 128 + 9 = 137.
  EXPECT_EQ(kelvo->wait().exit_code, 128 + SIGKILL);
  writer.wait();

  auto again = home.start_kelvo();
  ASSERT_TRUE(home.wait_for_socket()) << again->wait(1s).err;
  stop(*again);
  const fs::path database = home.data_dir() / "kelvo_data.db";
  EXPECT_EQ(sqlite3_cli(database, "PRAGMA quick_check;"), "ok\n");
  EXPECT_EQ(sqlite3_cli(database, "SELECT COUNT(*) FROM notes WHERE id = '" + last + "';"), "1\n");
  // At least, not exactly: the writer may have committed more rows between the last line read and
  // its end.
  EXPECT_GE(std::stoi(sqlite3_cli(database, "SELECT COUNT(*) FROM notes;")), committed);
}

TEST(StartupProcessTest, KilledDuringItsFirstStartStartsCleanlyNextTime) {
  // The delays spread the kill over the start, so there is no wait for the socket. Each round has
  // a fresh home, and with it a database still to be created.
  for (auto delay : {0ms, 5ms, 20ms, 60ms}) {
    SCOPED_TRACE(delay.count());
    KelvoHome home;
    auto first = home.start_kelvo();
    std::this_thread::sleep_for(delay);
    first->signal(SIGKILL);
    // Waits for the killed process, so that two programs do not run on one home.
    first->wait();

    auto again = home.start_kelvo();
    ASSERT_TRUE(home.wait_for_socket()) << again->wait(1s).err;
    stop(*again);
    const fs::path database = home.data_dir() / "kelvo_data.db";
    EXPECT_EQ(sqlite3_cli(database, "PRAGMA user_version; PRAGMA quick_check;"), "15\nok\n");
  }
}

TEST(StartupProcessTest, FactoryResetCommandEndsTheProcessWithZeroAndTheNextStartWipes) {
  KelvoHome home;
  auto kelvo = home.start_kelvo();
  ASSERT_TRUE(home.wait_for_socket()) << kelvo->wait(1s).err;
  const fs::path marker_of_old_data = home.data_dir() / "old-data.txt";
  // Stands for data from before the reset.
  std::ofstream(marker_of_old_data) << "old";

  home.run("kelvo-ipc", {"factory_reset"});  // the reply may not come: the process ends
  auto finished = kelvo->wait();
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  // The command itself only leaves this file behind; the next start finds it, wipes the directory
  // and removes it too.
  EXPECT_TRUE(fs::exists(home.data_dir() / "pending_factory_reset"));

  auto again = home.start_kelvo();
  ASSERT_TRUE(home.wait_for_socket()) << again->wait(1s).err;
  EXPECT_FALSE(fs::exists(marker_of_old_data));
  EXPECT_FALSE(fs::exists(home.data_dir() / "pending_factory_reset"));
  stop(*again);
  // The version shows that the start which wiped the data also built a new database.
  EXPECT_EQ(sqlite3_cli(home.data_dir() / "kelvo_data.db", "PRAGMA user_version;"), "15\n");
}

TEST(StartupProcessTest, UnusableDatabaseEndsTheProcessWithTheSetupTextAndStaysAsItWas) {
  KelvoHome home;
  const fs::path database = home.data_dir() / "kelvo_data.db";
  // No program has run in this home yet, so the directory has to be made here.
  fs::create_directories(database.parent_path());
  const std::string bytes(8192, 'k');
  std::ofstream(database, std::ios::binary) << bytes;

  auto finished = home.start_kelvo()->wait();
  EXPECT_NE(finished.exit_code, 0);
  // rfind with position 0 matches only at the very beginning, so nothing may be printed to stderr
  // before this text.
  EXPECT_EQ(finished.err.rfind("Failed to setup app: ", 0), 0u) << finished.err;
  EXPECT_EQ(read_file(database), bytes);
}

}  // namespace
}  // namespace kelvo::process_testing
