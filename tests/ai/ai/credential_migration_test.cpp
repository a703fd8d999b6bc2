// The move of plaintext keys out of "settings.dat" on a real settings file and
// database; one case through the start-up of the test application.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "file_text.h"
#include "kelvo/ai/ai.h"
#include "kelvo/ai/credential_migration.h"
#include "kelvo/base/json.h"
#include "kelvo/host/app_paths_lookup.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/platform/key_store_fake.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/data_store.h"
#include "log_capture.h"
#include "sqlite_shell.h"
#include "temp_dir.h"
#include "test_app.h"

namespace kelvo::ai {
namespace {

namespace credentials = storage::ai_credentials;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = kelvo::Json;
using testing::read_text;
using testing::write_text;

// Fails one operation on one credential id, after the real table did the rest.
class FailingRows final : public CredentialRows {
 public:
  // Set refuses the write before it reaches the table; ReadBack and Mismatch let it through and
  // spoil later reads of that id, one with an error, the other with a secret that was not written.
  enum class Failure { Set, ReadBack, Mismatch };
  FailingRows(std::string id, Failure failure) : id_(std::move(id)), failure_(failure) {}

  Expected<void, storage::StorageError> set(storage::Connection& connection,
                                            std::string_view credential_id,
                                            const SecretString& secret,
                                            DataKeyView key) const override {
    if (credential_id == id_) {
      if (failure_ == Failure::Set)
        return Unexpected(storage::StorageError::database("injected write failure"));
      written_ = true;
    }
    return credentials::table_rows().set(connection, credential_id, secret, key);
  }
  Expected<std::optional<SecretString>, storage::StorageError> get(storage::Connection& connection,
                                                                   std::string_view credential_id,
                                                                   DataKeyView key) const override {
    // Until the write, a read of the chosen id still answers from the real table, so a lookup for
    // an already stored key sees the true state.
    if (credential_id == id_ && written_) {
      if (failure_ == Failure::ReadBack)
        return Unexpected(storage::StorageError::database("injected read failure"));
      return std::optional<SecretString>(SecretString("something else"));
    }
    return credentials::table_rows().get(connection, credential_id, key);
  }

 private:
  std::string id_;
  Failure failure_;
  // Mutable because the interface makes set() const, yet a later get() must know that a write was
  // let through.
  mutable bool written_ = false;
};

// The directory holds both the database and settings.dat, so tests share nothing, though cases
// looped inside one test share both. Members are destroyed in reverse order, so data_ closes
// before dir_ goes.
class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::DataStore::initialize(dir_.path());
    ASSERT_TRUE(opened) << opened.error().message();
    data_.emplace(std::move(*opened));
    key_.fill(3);
  }
  std::filesystem::path settings_file() const { return dir_.path() / "settings.dat"; }
  // The file as the front end leaves it: the settings under "settings".
  void write_settings(const std::string& settings) {
    write_text(settings_file(), R"({"settings":)" + settings + "}");
  }
  Json file_settings() const { return Json::parse(read_text(settings_file()))["settings"]; }
  Expected<std::size_t, ai_types::AiError> migrate(
      const CredentialRows& rows = credentials::table_rows()) {
    host::StorePlugin stores(dir_.path());  // a fresh plug-in reads the file as it is now
    return migrate_settings_dat(stores, *data_, key_, rows);
  }
  std::string cli(const std::string& sql) {
    return storage::testing::sqlite3_cli(data_->path(), sql);
  }
  void store(const std::string& id, std::string_view secret) {
    auto connection = data_->conn();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(credentials::set(**connection, id, SecretString(secret), key_));
  }
  // "id=secret" for every row, in id order.
  std::vector<std::string> rows() {
    auto connection = data_->conn();
    std::vector<std::string> out;
    // The ids come from the status list and each row is then opened with the test's key; one that
    // does not open appears as "id=?" instead of being dropped.
    auto all = credentials::list_all_statuses(**connection, key_);
    for (const auto& [id, state] : *all) {
      auto secret = credentials::get(**connection, id, key_);
      out.push_back(id + "=" + std::string(secret ? (*secret)->view() : "?"));
    }
    return out;
  }

  storage::testing::TempDir dir_;
  std::optional<storage::DataStore> data_;
  std::array<std::uint8_t, 32> key_{};
  testing::LogCapture log_;
};

TEST_F(MigrationTest, MovesTheKeysItFindsAndStripsThemOnlyThen) {
  struct Case {
    std::string name, settings;
    // Non-blank string keys taken out of the file, whether stored or discarded: the duckduckgo
    // case expects 1 here and no rows. Blank values do not count, so openai plus a blank ollama
    // makes 1.
    std::size_t count;
    std::vector<std::string> rows;
    std::string stripped;  // the settings written back; empty: the file is untouched
    std::string log_line;
  };
  const std::string saved =
      "INFO [ai::migration] Successfully migrated 1 plaintext API keys to "
      "encrypted store";
  const std::string discarded =
      "WARN [ai::migration] Discarding legacy web-search API key: engine ";
  // Blank keys go only when another key causes a rewrite: in the first case ollama loses its empty
  // "apiKey" along with openai's real one, while in the last case, where nothing counts, the blank
  // string, the number 7 and null all stay in place.
  const Case cases[] = {
      {"trimmed provider key, blank one stripped too",
       R"({"ai":{"providers":{"openai":{"apiKey":"  sk-open  ","enabled":true},
           "ollama":{"apiKey":""}}},"theme":"dark"})",
       1,
       {"provider:openai=sk-open"},
       R"({"ai":{"providers":{"openai":{"enabled":true},"ollama":{}}},"theme":"dark"})",
       saved},
      {"keyed engine",
       R"({"ai":{"webSearch":{"engine":"brave","apiKey":"bk"}}})",
       1,
       {"web_search:brave=bk"},
       R"({"ai":{"webSearch":{"engine":"brave"}}})",
       saved},
      {"engine without a key",
       R"({"ai":{"webSearch":{"engine":"duckduckgo","apiKey":"dk"}}})",
       1,
       {},
       R"({"ai":{"webSearch":{"engine":"duckduckgo"}}})",
       discarded + "\"duckduckgo\" does not identify which service it belonged to"},
      {"no engine",
       R"({"ai":{"webSearch":{"apiKey":"dk"}}})",
       1,
       {},
       R"({"ai":{"webSearch":{}}})",
       discarded + "(none) does not identify which service it belonged to"},
      {"only blank or non-string keys",
       R"({"ai":{"providers":{"a":{"apiKey":"  "},"b":{"apiKey":7}},"webSearch":{"apiKey":null}}})",
       0,
       {},
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database and rows() is compared as a whole, so the previous case's rows
    // have to go first.
    ASSERT_TRUE(cli("DELETE FROM ai_credentials;").empty());
    write_settings(c.settings);
    const auto before = read_text(settings_file());
    auto migrated = migrate();
    ASSERT_TRUE(migrated) << migrated.error().message();
    EXPECT_EQ(*migrated, c.count);
    EXPECT_EQ(rows(), c.rows);
    if (c.stripped.empty()) {
      EXPECT_EQ(read_text(settings_file()), before);
    } else {
      EXPECT_EQ(file_settings(), Json::parse(c.stripped));
    }
    if (!c.log_line.empty()) {
      EXPECT_THAT(log_.lines(), Contains(c.log_line));
      // A discarded key logs two lines: the warning, and also the summary, which counts it among
      // the migrated ones.
      if (c.count > 0) {
        EXPECT_THAT(log_.lines(), Contains(saved));
      }
    }

    // A second start finds nothing: the file stays as the first left it.
    const auto after = read_text(settings_file());
    const auto lines = log_.lines().size();
    EXPECT_EQ(*migrate(), 0u);
    EXPECT_EQ(read_text(settings_file()), after);
    EXPECT_EQ(log_.lines().size(), lines);
  }
}

// A bare "web_search" row names no engine, so the configured one decides: tavily without a row of
// its own receives the legacy key, tavily with one keeps its own and the legacy row goes, and
// duckduckgo, which takes no key, leads to deletion.
TEST_F(MigrationTest, ResolvesTheBareWebSearchRowByTheConfiguredEngine) {
  struct Case {
    std::string name, settings;
    std::vector<std::string> before, after;
    std::string detail;
  };
  const Case cases[] = {
      {"renamed",
       R"({"ai":{"webSearch":{"engine":"tavily"}}})",
       {},
       {"web_search:tavily=legacy"},
       "moved to web_search:tavily"},
      {"dropped for the engine's own key",
       R"({"ai":{"webSearch":{"engine":"tavily"}}})",
       {"web_search:tavily"},
       {"web_search:tavily=own"},
       "moved to web_search:tavily"},
      {"deleted",
       R"({"ai":{"webSearch":{"engine":"duckduckgo"}}})",
       {},
       {},
       "deleted: current engine takes no key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(cli("DELETE FROM ai_credentials;").empty());
    store("web_search", "legacy");
    for (const auto& id : c.before) store(id, "own");
    write_settings(c.settings);
    const auto file = read_text(settings_file());
    // Zero although a row was moved or deleted: the result counts keys from the file, and this
    // step leaves the file alone.
    EXPECT_EQ(*migrate(), 0u);
    EXPECT_EQ(rows(), c.after);
    EXPECT_EQ(read_text(settings_file()), file);
    // The first two cases log the same detail, so it is the comparison of rows() above that tells
    // a rename from a drop.
    EXPECT_THAT(log_.lines(),
                Contains("INFO [ai::migration] Resolved legacy web_search credential row (" +
                         c.detail + ")"));
  }
}

TEST_F(MigrationTest, WithoutASettingsValueNothingRunsAndAMissingFileIsNoError) {
  EXPECT_EQ(*migrate(), 0u);
  store("web_search", "legacy");
  // The engine sits under "other" instead of "settings". Read from there, duckduckgo would get the
  // legacy row deleted, as in the test above, so the row's survival shows that the value was not
  // used.
  write_text(settings_file(), R"({"other":{"ai":{"webSearch":{"engine":"duckduckgo"}}}})");
  EXPECT_EQ(*migrate(), 0u);
  EXPECT_EQ(rows(), std::vector<std::string>{"web_search=legacy"});
}

// The keys move together or not at all: whichever way provider:b fails, writes for the other two
// are undone, the caller gets the cause, and the file keeps all three keys for another try.
TEST_F(MigrationTest, AFailureOnTheMiddleKeyRollsBackTheOthersAndLeavesTheFile) {
  using Failure = FailingRows::Failure;
  struct Case {
    Failure failure;
    std::string message;
  };
  const Case cases[] = {
      {Failure::Set, "Database error: injected write failure"},
      {Failure::ReadBack, "Database error: injected read failure"},
      {Failure::Mismatch,
       "Migration verification failed for credential 'provider:b': read-back mismatch"},
  };
  // Stored before the run, so it must outlive the rollback, which may undo only what the run
  // itself wrote.
  store("provider:z", "untouched");
  // Written once for all cases: a failed run changes neither table nor file, so the next case
  // starts from the same state without cleaning up.
  write_settings(R"({"ai":{"providers":{"c":{"apiKey":"kc"},"a":{"apiKey":"ka"},
                    "b":{"apiKey":"kb"}}}})");
  const auto file = read_text(settings_file());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto migrated = migrate(FailingRows("provider:b", c.failure));
    ASSERT_FALSE(migrated);
    EXPECT_EQ(migrated.error().message(), c.message);
    EXPECT_EQ(rows(), std::vector<std::string>{"provider:z=untouched"});
    EXPECT_EQ(read_text(settings_file()), file);
  }
}

// The stored key wins over the file's. provider:openai differs and keeps sk-saved-later, with a
// log line saying so; provider:stale is equal in both places. Either way the file's copy is
// stripped and counted, hence 2.
TEST_F(MigrationTest, AKeySavedSinceStaysAndTheFilesOlderCopyGoes) {
  store("provider:openai", "sk-saved-later");
  store("provider:stale", "sk-same");
  write_settings(R"({"ai":{"providers":{"openai":{"apiKey":"sk-from-file"},
                    "stale":{"apiKey":"sk-same"}}}})");
  EXPECT_EQ(*migrate(), 2u);
  EXPECT_EQ(rows(),
            (std::vector<std::string>{"provider:openai=sk-saved-later", "provider:stale=sk-same"}));
  EXPECT_EQ(file_settings(), Json::parse(R"({"ai":{"providers":{"openai":{},"stale":{}}}})"));
  EXPECT_THAT(log_.lines(), Contains(HasSubstr("Kept the stored key of credential "
                                               "'provider:openai'")));
}

TEST_F(MigrationTest, ASettingsValueWrappedInItsOwnSettingsMemberStaysWrapped) {
  // write_settings adds the outer level, so "settings" occurs twice in the file, one inside the
  // other. The key is found one level deeper than usual, and the write-back has to preserve that
  // level and its sibling "version".
  write_settings(R"({"settings":{"ai":{"providers":{"openai":{"apiKey":"sk"}}}},"version":2})");
  EXPECT_EQ(*migrate(), 1u);
  EXPECT_EQ(rows(), std::vector<std::string>{"provider:openai=sk"});
  EXPECT_EQ(file_settings(),
            Json::parse(R"({"settings":{"ai":{"providers":{"openai":{}}}},"version":2})"));
}

// Start-up runs the move once the database is open, and goes on when it fails.
TEST(MigrationAtStartUpTest, MovesTheKeysAndLogsAFailureWithoutStoppingStartUp) {
  storage::testing::TempDir root;
  const auto data_dir = host::app_paths_under(root.path()).data_dir;
  const auto settings = data_dir / host::kSettingsStoreFile;
  const auto log_file = data_dir / "logs" / "kelvo.log";
  auto key_store = std::make_shared<platform::FakeKeyStore>();
  // The file has to be in place before TestApp is constructed, because the move runs during
  // start-up.
  const auto start = [&](const std::string& file) {
    write_text(settings, file);
    kelvo::testing::TestAppOptions options;
    options.root = root.path();
    options.key_store = key_store;  // one program restarted: the same data key
    return std::make_unique<kelvo::testing::TestApp>(std::move(options));
  };

  auto app = start(R"({"settings":{"ai":{"providers":{"openai":{"apiKey":"sk-start"}}}}})");
  EXPECT_EQ(app->ok("ai_resolve_provider_credential", {{"providerId", "openai"}}), "sk-start");
  EXPECT_EQ(Json::parse(read_text(settings)),
            Json::parse(R"({"settings":{"ai":{"providers":{"openai":{}}}}})"));
  EXPECT_THAT(read_text(log_file),
              HasSubstr("[ai::migration] Successfully migrated 1 plaintext API keys"));
  // Taken while the app is alive, since the store belongs to its state and goes with it at the
  // reset.
  const auto db = app->app().state().try_get<storage::DataStore>()->path();
  app.reset();

  // Makes every insert into the table fail with this text while reads keep working, so rows stored
  // by the first start can still be resolved.
  storage::testing::sqlite3_cli(db,
                                "CREATE TRIGGER refuse BEFORE INSERT ON ai_credentials "
                                "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
  app = start(R"({"settings":{"ai":{"providers":{"anthropic":{"apiKey":"sk-file"}}}}})");
  EXPECT_THAT(read_text(log_file),
              HasSubstr("[kelvo::bootstrap][ERROR] [ai::migration] Failed to migrate credentials "
                        "from settings.dat: Database error: Failed to store ai credential: "
                        "refused by the test"));
  EXPECT_THAT(read_text(settings), HasSubstr("sk-file"));
  // A provider with no stored key resolves to JSON null, not to an error, and the app answers
  // commands in spite of the failed move.
  EXPECT_EQ(app->ok("ai_resolve_provider_credential", {{"providerId", "anthropic"}}), nullptr);
  EXPECT_EQ(app->ok("ai_resolve_provider_credential", {{"providerId", "openai"}}), "sk-start");
}

}  // namespace
}  // namespace kelvo::ai
