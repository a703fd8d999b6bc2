// The first step that fails ends start-up with "Failed to setup app: " and
// its text; the steps after it do not run, and a database file that cannot
// be used is left exactly as it was.

#include <functional>

#include "kelvo/host/window.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/launcher/launcher_coordinator.h"
#include "kelvo/storage/data_store.h"
#include "startup_fixture.h"

namespace kelvo::bootstrap::testing {
namespace {

using launcher::CoordinatorError;

// What the store itself says of these bytes at `database`: the step passes
// that text on unchanged.
std::string open_error_of(const std::string& database_bytes, const fs::path& database) {
  // Opens the bytes in a home of its own, so the caller's file is not touched. The text may name
  // the file, so that path is exchanged for `database`. Bytes that do open give "opened", which
  // the caller rules out.
  ProgramHome elsewhere;
  write_file(elsewhere.database(), database_bytes);
  auto opened = storage::DataStore::initialize(elsewhere.data_dir());
  if (opened) return "opened";
  std::string text = opened.error().message();
  const std::string path = elsewhere.database().string();
  if (auto at = text.find(path); at != std::string::npos)
    text.replace(at, path.size(), database.string());
  return text;
}

// Gives a well-formed SQLite file whose version number is the only thing to object to. The bytes
// are returned because the scratch directory goes away with this call.
std::string database_of_version(int version) {
  ProgramHome scratch;
  fs::create_directories(scratch.data_dir());
  sqlite3_cli(scratch.database(),
              "CREATE TABLE t (x); PRAGMA user_version = " + std::to_string(version) + ";");
  return read_file(scratch.database());
}

std::string truncated_database() {
  ProgramHome scratch;
  // Starting and at once destroying an application leaves a complete database that it no longer
  // holds open. The checkpoint then brings what is still in the write-ahead log into the main
  // file, the only one read here.
  scratch.start().reset();
  sqlite3_cli(scratch.database(), "PRAGMA wal_checkpoint(TRUNCATE);");
  const std::string whole = read_file(scratch.database());
  // Keeps the header but loses later pages: 40960 bytes become 20580. The extra 100 also keep the
  // cut off a page boundary.
  return whole.substr(0, whole.size() / 2 + 100);
}

struct DatabaseCase {
  const char* name;
  // A function and not a string, so that each file is built inside the loop, under the trace that
  // names its case.
  std::function<std::string()> bytes;
};

TEST(StartupFailureTest, UnusableDatabaseEndsStartUpAndIsLeftByteForByte) {
  const DatabaseCase cases[] = {
      {"not SQLite", [] { return std::string(8192, 'k'); }},
      {"newer schema", [] { return database_of_version(99); }},
      {"truncated", truncated_database},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = c.bytes();
    ProgramHome home;
    // Only the path of home.database() is used here; the file is written afterwards.
    const std::string expected = "Failed to setup app: " + open_error_of(bytes, home.database());
    write_file(home.database(), bytes);

    auto app = home.unstarted();
    auto started = app->start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, expected);
    // Without this, bytes that the store accepts would merely show up as a puzzling difference in
    // the texts.
    EXPECT_NE(expected, "Failed to setup app: opened");
    EXPECT_EQ(read_file(home.database()), bytes);
    // The store is put into the state only once it has opened. The coordinator is registered
    // earlier, so it is found but not ready.
    EXPECT_FALSE(app->app().state().try_get<storage::DataStore>());
    EXPECT_FALSE(app->app().state().try_get<launcher::LauncherCoordinator>()->ready());
  }
}

TEST(StartupFailureTest, KeyStoreThatRefusesEndsStartUpBeforeTheDatabaseIsOpened) {
  ProgramHome home;
  home.key_store().fail(platform::FakeKeyStore::Operation::Read, "the keychain is locked");
  // A second fake with the same failure supplies the expected text, so the wording is not repeated
  // here.
  platform::FakeKeyStore same;
  same.fail(platform::FakeKeyStore::Operation::Read, "the keychain is locked");

  auto app = home.unstarted();
  auto started = app->start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message,
            "Failed to setup app: " + same.load_or_create().error().message());
  EXPECT_FALSE(fs::exists(home.database()));
}

TEST(StartupFailureTest, DataDirectoryThatCannotBeCreatedEndsStartUpWithTheIoError) {
  ProgramHome home;
  // With a plain file at "data", creating "data/org.kelvo" fails as not a directory. The empty
  // call list below shows that the key store comes after this step.
  write_file(home.root() / "data", "a file where the directory should be");
  auto app = home.unstarted();
  auto started = app->start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message,
            "Failed to setup app: " + std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_TRUE(home.key_store().calls().empty());
}

// One way to make a step fail. inject works on an application that is built but not yet started.
struct StepCase {
  const char* name;
  std::vector<std::string> args;
  // Answers what must live until the start is over.
  std::function<std::shared_ptr<void>(TestApp&)> inject;
  std::string expected;
};

TEST(StartupFailureTest, EarlierStepsFailWithTheirTextAndNothingLaterRuns) {
  // Does nothing when called: it only takes the coordinator's place for a backend, so that
  // start-up's own attach is refused.
  struct NoBackend final : launcher::LauncherBackend {
    kelvo::Expected<void, std::string> run_on_main_thread(std::function<void()>) override {
      return {};
    }
    void perform(launcher::LauncherAction) override {}
  };
  const StepCase cases[] = {
      {"launcher panel refused",
       {"/usr/bin/kelvo"},
       [](TestApp& app) -> std::shared_ptr<void> {
         // The window does not exist yet at this point, so the refusal is planted at the moment
         // "main" is created.
         return app.app().windows().on_created([](const std::shared_ptr<host::Window>& window) {
           if (window->label() != "main") return;
           window->update_native(
               [](host::NativeWindowState& state) { state.panel_refusal = "no panel here"; });
         });
       },
       "Failed to setup app: " + AppError::platform("no panel here").message()},
      {"coordinator already attached",
       {"/usr/bin/kelvo"},
       [](TestApp& app) {
         (void)app.app().state().try_get<launcher::LauncherCoordinator>()->attach_app(
             std::make_shared<NoBackend>());
         return nullptr;
       },
       "Failed to setup app: failed to attach launcher coordinator: " +
           CoordinatorError(CoordinatorError::Kind::AlreadyAttached).message()},
      {"launcher queue full",
       {"/usr/bin/kelvo", "--show-on-start"},
       [](TestApp& app) {
         // Fills the queue to its limit, so the action that --show-on-start asks for is the one
         // too many.
         auto coordinator = app.app().state().try_get<launcher::LauncherCoordinator>();
         for (std::size_t i = 0; i < launcher::LauncherCoordinator::kMaxPending; ++i)
           (void)coordinator->request(launcher::LauncherAction::Toggle);
         return nullptr;
       },
       "Failed to setup app: failed to queue initial launcher action: " +
           CoordinatorError(CoordinatorError::Kind::QueueFull).message()},
      {"no launcher window",
       {"/usr/bin/kelvo"},
       [](TestApp& app) -> std::shared_ptr<void> {
         // Destroys the window as soon as it is created, so the later lookup of "main" finds none.
         return app.app().windows().on_created([](const std::shared_ptr<host::Window>& window) {
           if (window->label() == "main") window->destroy();
         });
       },
       "Failed to setup app: Main launcher window not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramHome home;
    // The false leaves the start to the call below, which gives inject its chance in between.
    TestApp app(home.options(c.args, false));
    auto injected = c.inject(app);
    auto started = app.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, c.expected);
    // These steps come before the key store and the database, so neither may have been touched.
    EXPECT_FALSE(fs::exists(home.database()));
    EXPECT_TRUE(home.key_store().calls().empty());
    auto main = app.app().windows().get("main");
    // The last case has destroyed the window, so a missing one counts as not shown.
    EXPECT_TRUE(!main || !main->is_visible());
  }
}

}  // namespace
}  // namespace kelvo::bootstrap::testing
