// The credential store on a real database file, read back independently by
// the sqlite3 shell and, for the ciphertext, by Node's crypto.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "child_process.h"
#include "kelvo/base/base64.h"
#include "kelvo/base/json.h"
#include "kelvo/storage/ai_credentials.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/data_store.h"
#include "sqlite_shell.h"
#include "temp_dir.h"

namespace kelvo::storage::ai_credentials {
namespace {

using Key = std::array<std::uint8_t, 32>;
using Kind = CredentialTarget::Kind;

// Two lowercase digits per byte, high half first, so the byte 7 becomes "07" and a 32-byte key
// becomes 64 characters.
std::string hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened yields an empty
// string, so a missing "-wal" file adds nothing to the search below.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// One pooled connection is held for the whole test. It is declared after store_ and dir_ and so is
// destroyed first, going back while the store still exists. key_ is the key in use; other_key_
// seals a row that key_ cannot open.
class CredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = DataStore::initialize(dir_.path());
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
    auto pooled = store_->conn();
    ASSERT_TRUE(pooled);
    connection_.emplace(std::move(*pooled));
    key_.fill(7);
    other_key_.fill(8);
  }
  Connection& connection() { return **connection_; }
  std::string cli(const std::string& sql) { return testing::sqlite3_cli(store_->path(), sql); }
  void save(std::string_view id, std::string_view secret, const Key& key) {
    ASSERT_TRUE(set(connection(), id, SecretString(secret), key));
  }

  testing::TempDir dir_;
  std::optional<DataStore> store_;
  std::optional<PooledConnection> connection_;
  Key key_{};
  Key other_key_{};
};

TEST(CredentialTargetTest, MapsEachTargetToItsIdOrRefusesItWithTheIdAsReceived) {
  struct Case {
    Kind kind;
    std::string id, expected;
  };
  const std::string provider = "Invalid extension provider ID '";
  const std::string engine = "Web search engine '";
  const std::string reader = "Invalid extension web reader ID '";
  // A provider id starting with "ext:" needs exactly two non-empty parts after it; other ids pass
  // as they are, even an empty one or "Ext:my-ext", as the prefix is case-sensitive. Web search
  // takes brave, tavily and serply in exactly this spelling, or the two-part "ext:" form. A web
  // reader takes the "ext:" form alone, so "builtin" is refused.
  const Case cases[] = {
      {Kind::Provider, "openai", "provider:openai"},
      {Kind::Provider, "", "provider:"},
      {Kind::Provider, "ext:my-ext:claude", "provider:ext:my-ext:claude"},
      {Kind::Provider, "Ext:my-ext", "provider:Ext:my-ext"},
      {Kind::Provider, "ext:my-ext", provider + "ext:my-ext'"},
      {Kind::Provider, "ext::b", provider + "ext::b'"},
      {Kind::Provider, "ext:a:", provider + "ext:a:'"},
      {Kind::Provider, "ext:a:b:c", provider + "ext:a:b:c'"},
      {Kind::WebSearch, "brave", "web_search:brave"},
      {Kind::WebSearch, "tavily", "web_search:tavily"},
      {Kind::WebSearch, "serply", "web_search:serply"},
      {Kind::WebSearch, "ext:x:y", "web_search:ext:x:y"},
      {Kind::WebSearch, "Brave", engine + "Brave' does not use an API key"},
      {Kind::WebSearch, "duckduckgo", engine + "duckduckgo' does not use an API key"},
      {Kind::WebSearch, "ext:x", engine + "ext:x' does not use an API key"},
      {Kind::WebSearch, "ext:x:y:z", engine + "ext:x:y:z' does not use an API key"},
      {Kind::WebReader, "ext:x:y", "web_reader:ext:x:y"},
      {Kind::WebReader, "builtin", reader + "builtin'"},
      {Kind::WebReader, "ext:x:y:z", reader + "ext:x:y:z'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto id = CredentialTarget{c.kind, c.id}.to_credential_id();
    if (id) {
      // An id accepted by mistake fails here too, because it is compared with the refusal text.
      EXPECT_EQ(*id, c.expected);
    } else {
      EXPECT_EQ(id.error().variant(), StorageError::Variant::Validation);
      EXPECT_EQ(id.error().text(), c.expected);
    }
  }
}

TEST(CredentialTargetTest, ReadsTheTaggedObjectAndNamesWhatIsWrong) {
  struct Case {
    const char* json;
    std::string expected;  // "<kind>:<id>" or the refusal
  };
  // "type" decides which member carries the id: "id", "engine" or "reader". A web search with "id"
  // is therefore refused for its missing "engine", while unknown members such as "extra" are
  // ignored.
  const Case cases[] = {
      {R"({"id":"openai","type":"provider","extra":1})", "0:openai"},
      {R"({"type":"webSearch","engine":"brave"})", "1:brave"},
      {R"({"type":"webReader","reader":"ext:a:b"})", "2:ext:a:b"},
      {R"({"id":"openai"})", "missing field `type`"},
      {R"({"type":"provider"})", "missing field `id`"},
      {R"({"type":"webSearch","id":"brave"})", "missing field `engine`"},
      {R"({"type":"webReader"})", "missing field `reader`"},
      {R"({"type":"other","id":"x"})",
       "unknown variant `other`, expected one of `provider`, `webSearch`, `webReader`"},
      {R"({"type":"provider","id":1})", "invalid type: number, expected a string"},
      {R"("provider")", "invalid type: string, expected internally tagged enum CredentialTarget"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto target = read_credential_target(kelvo::Json::parse(c.json));
    // The kind is compared by its number, so the expected 0, 1 and 2 depend on the order of the
    // enumerators.
    if (target)
      EXPECT_EQ(std::to_string(static_cast<int>(target->kind)) + ":" + target->id, c.expected);
    else
      EXPECT_EQ(target.error(), c.expected);
  }
}

TEST_F(CredentialStoreTest, StoresSealedReplacesInPlaceAndDeletes) {
  // A missing row is a successful result holding an empty optional, not an error; the star opens
  // the result, and the check is on the optional inside.
  EXPECT_FALSE(*get(connection(), "provider:openai", key_));
  EXPECT_EQ(*status(connection(), "provider:openai", key_), CredentialState::NotConfigured);

  save("provider:openai", "sk-first", key_);
  const auto first = cli("SELECT ciphertext, updated_at FROM ai_credentials;");
  save("provider:openai", "sk-first", key_);
  EXPECT_EQ(cli("SELECT count(*) FROM ai_credentials;"), "1\n");
  const auto second = cli("SELECT ciphertext, updated_at FROM ai_credentials;");
  // The shell separates columns with '|', so this compares the ciphertexts alone. The same secret
  // under the same key must seal differently on each save, or a reader of the file could tell that
  // the key had not changed.
  EXPECT_NE(first.substr(0, first.find('|')), second.substr(0, second.find('|')));
  // Equality is allowed because both saves can fall within one tick of the clock.
  EXPECT_GE(std::stoll(second.substr(second.find('|') + 1)),
            std::stoll(first.substr(first.find('|') + 1)));

  save("provider:openai", "sk-second", key_);
  EXPECT_EQ((*get(connection(), "provider:openai", key_))->view(), "sk-second");
  EXPECT_EQ(*status(connection(), "provider:openai", key_), CredentialState::Configured);

  EXPECT_TRUE(*remove(connection(), "provider:openai"));
  // Removing an absent row succeeds and reports false, so the result tells whether a row was
  // deleted.
  EXPECT_FALSE(*remove(connection(), "provider:openai"));
  EXPECT_EQ(*status(connection(), "provider:openai", key_), CredentialState::NotConfigured);
}

TEST_F(CredentialStoreTest, AFileReaderSeesOnlyCiphertextWhichNodeOpensWithTheDataKey) {
  const std::string marker = "sk-test-MARKER-123";
  save("provider:anthropic", marker, key_);
  EXPECT_EQ(cli("SELECT credential_id, substr(ciphertext, 1, 7) FROM ai_credentials;"),
            "provider:anthropic|enc:v1:\n");
  std::string on_disk;
  // In write-ahead mode a recent row may still be in the "-wal" file and not yet in the database
  // file, so both are searched. The suffix is appended to the file name without a separator.
  for (const auto* suffix : {"", "-wal"}) {
    auto file = store_->path();
    file += suffix;
    on_disk += file_bytes(file);
  }
  EXPECT_NE(on_disk.find("provider:anthropic"), std::string::npos);  // the row did reach the files
  EXPECT_EQ(on_disk.find(marker), std::string::npos);

  const char* source = std::getenv("KELVO_SOURCE_DIR");
  const std::string script =
      std::string(source ? source : ".") + "/tests/libs/storage/interop/field_cipher.js";
  auto ciphertext = cli("SELECT ciphertext FROM ai_credentials;");
  ciphertext.pop_back();  // the shell's line feed
  const auto opened = testing::run_child({"node", script, "decrypt", hex(key_)}, ciphertext);
  ASSERT_EQ(opened.exit_code, 0);
  // The script prints the plaintext as base64, so the marker is encoded the same way before
  // comparing.
  EXPECT_EQ(opened.out, base64_encode(std::span(
                            reinterpret_cast<const std::uint8_t*>(marker.data()), marker.size())));
}

TEST_F(CredentialStoreTest, RowsThatDoNotOpenNeedReentryUntilSavedAgain) {
  save("provider:openai", "sk-old", other_key_);
  save("web_search:brave", "brave-key", key_);
  // Written by plain SQL, bypassing set(), to get a row whose ciphertext column was never sealed.
  ASSERT_TRUE(connection().execute_batch(
      "INSERT INTO ai_credentials VALUES ('web_reader:ext:a:b', 'plain text', 1);"));

  auto stale = get(connection(), "provider:openai", key_);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().variant(), StorageError::Variant::Encryption);
  EXPECT_EQ(stale.error().text(), "Decryption failed \u2014 wrong key or tampered ciphertext");
  // get() reports a row that does not open as an error, whereas status() turns this into
  // NeedsReentry. The list does the same row by row, so two bad rows do not hide the good one.
  EXPECT_EQ(*status(connection(), "web_reader:ext:a:b", key_), CredentialState::NeedsReentry);
  const StateMap expected = {{"provider:openai", CredentialState::NeedsReentry},
                             {"web_reader:ext:a:b", CredentialState::NeedsReentry},
                             {"web_search:brave", CredentialState::Configured}};
  EXPECT_EQ(*list_all_statuses(connection(), key_), expected);

  // Saving replaces the row sealed with other_key_, without having to open the old value first.
  save("provider:openai", "sk-new", key_);
  EXPECT_EQ(*status(connection(), "provider:openai", key_), CredentialState::Configured);
}

TEST(CredentialStatesTest, TheKeyedEnginesAlwaysShowAndStoredOnesJoinUnderTheirBareIds) {
  using S = CredentialState;
  // With nothing stored, the three keyed engines still appear as NotConfigured, while web readers
  // have no fixed entries and give an empty map.
  EXPECT_EQ(web_search_states({}), (StateMap{{"brave", S::NotConfigured},
                                             {"serply", S::NotConfigured},
                                             {"tavily", S::NotConfigured}}));
  EXPECT_TRUE(web_reader_states({}).empty());

  // Each function picks the rows with its own prefix and cuts it off, so
  // "web_search:ext:my-ext:search" shows as "ext:my-ext:search". The stored state of tavily
  // replaces its default. The provider row and the bare "web_search" row, which has no id after a
  // colon, appear in neither result.
  const StateMap all = {{"provider:openai", S::Configured},
                        {"web_search", S::Configured},
                        {"web_search:tavily", S::NeedsReentry},
                        {"web_search:ext:my-ext:search", S::Configured},
                        {"web_reader:ext:r:page", S::Configured}};
  EXPECT_EQ(web_search_states(all), (StateMap{{"brave", S::NotConfigured},
                                              {"ext:my-ext:search", S::Configured},
                                              {"serply", S::NotConfigured},
                                              {"tavily", S::NeedsReentry}}));
  EXPECT_EQ(web_reader_states(all), (StateMap{{"ext:r:page", S::Configured}}));
}

}  // namespace
}  // namespace kelvo::storage::ai_credentials
