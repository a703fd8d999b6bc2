// The token store on a real database file.

#include <gtest/gtest.h>

#include "kelvo/base/json.h"

#include "kelvo/storage/connection.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/oauth_tokens.h"
#include "sqlite_shell.h"
#include "temp_dir.h"

namespace kelvo::storage::oauth_tokens {
namespace {

using Key = std::array<std::uint8_t, 32>;

// Stores, reads and deletes tokens through one pooled connection and looks at the same file from
// outside with the sqlite3 shell. The shell shows what the columns hold, and it also plants damage
// that the store's own functions would not write. Setup opens the store in a temporary directory,
// then borrows the connection, and fills a fixed key that the tests pass to each store and read.
class TokenStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = DataStore::initialize(dir_.path());
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
    auto pooled = store_->conn();
    ASSERT_TRUE(pooled);
    connection_.emplace(std::move(*pooled));
    key_.fill(7);
  }
  // The first dereference opens the optional, the second the pooled handle. Valid only after a
  // successful SetUp.
  Connection& connection() { return **connection_; }
  std::string cli(const std::string& sql) { return testing::sqlite3_cli(store_->path(), sql); }

  // The order of these members is also their lifetime: the connection goes first, then the store,
  // and the directory last, when its database is no longer open.
  testing::TempDir dir_;
  std::optional<DataStore> store_;
  std::optional<PooledConnection> connection_;
  Key key_{};
};

TEST_F(TokenStoreTest, StoresReplacesAndReadsBackWithTheFirstCreationTime) {
  const OAuthToken full{"access-1", "refresh-1", "bearer", {"read", "write"}, 1'700'003'600};
  ASSERT_TRUE(store_token(connection(), key_, "ext", "github", full, 100));
  EXPECT_EQ(*get_token(connection(), key_, "ext", "github"), full);

  // Every optional part is empty here, so the second store has to clear the old refresh token,
  // scopes and expiry rather than keep them.
  const OAuthToken bare{"access-2", std::nullopt, "Bearer", {}, std::nullopt};
  ASSERT_TRUE(store_token(connection(), key_, "ext", "github", bare, 250));
  EXPECT_EQ(*get_token(connection(), key_, "ext", "github"), bare);
  // A single row shows a replacement and not a second insert. The creation time stays 100 while
  // the update time moves to 250. Without quote() a NULL would print as nothing.
  EXPECT_EQ(cli("SELECT composite_key, refresh_token_enc IS NULL, token_type, scopes, "
                "quote(expires_at), created_at, updated_at FROM oauth_tokens;"),
            "ext:github|1|Bearer|[]|NULL|100|250\n");
  // The read itself succeeds; a missing pair is an empty result and not an error.
  EXPECT_FALSE(*get_token(connection(), key_, "ext", "gitlab"));
  EXPECT_EQ(cli("SELECT substr(access_token_enc, 1, 7) FROM oauth_tokens;"), "enc:v1:\n");
  EXPECT_EQ(kelvo::Json(bare), kelvo::Json::parse(R"({"accessToken":"access-2",
      "refreshToken":null,"tokenType":"Bearer","scopes":[],"expiresAt":null})"));
}

TEST_F(TokenStoreTest, DeletesOneOrEveryProviderOfOneExtension) {
  const OAuthToken token{"a", std::nullopt, "Bearer", {}, std::nullopt};
  for (const auto* pair : {"ext:one", "ext:two", "other:one"}) {
    const std::string text = pair;
    const auto colon = text.find(':');
    ASSERT_TRUE(
        store_token(connection(), key_, text.substr(0, colon), text.substr(colon + 1), token, 1));
  }
  // Deleting a pair that was not stored still succeeds.
  EXPECT_TRUE(delete_token(connection(), "ext", "none"));
  EXPECT_TRUE(delete_token(connection(), "other", "one"));
  // The count of 2 also shows that deleting provider "one" of the other extension left ext:one in
  // place.
  EXPECT_EQ(*delete_all_for_extension(connection(), "ext"), 2);
  EXPECT_EQ(*delete_all_for_extension(connection(), "ext"), 0);
  EXPECT_EQ(cli("SELECT count(*) FROM oauth_tokens;"), "0\n");
}

TEST_F(TokenStoreTest, DamagedRowsFailTheReadAndAreReplacedByTheNextStore) {
  const OAuthToken token{"a", "r", "Bearer", {"x"}, std::nullopt};
  ASSERT_TRUE(store_token(connection(), key_, "ext", "p", token, 1));
  Key other;
  other.fill(8);
  // A wrong key has to fail as an encryption error, not return altered text.
  auto wrong_key = get_token(connection(), other, "ext", "p");
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error().variant(), StorageError::Variant::Encryption);

  struct Case {
    std::string update, message_start;
  };
  // The first three rows break the scopes: an object, an array without strings, and text that is
  // not JSON. The last two put a value of the wrong type in a column, so the read fails before the
  // scopes are parsed.
  const Case cases[] = {
      {"UPDATE oauth_tokens SET scopes = '{\"a\":1}';", "Database error: Failed to parse scopes: "},
      {"UPDATE oauth_tokens SET scopes = '[1]';", "Database error: Failed to parse scopes: "},
      {"UPDATE oauth_tokens SET scopes = 'not json';", "Database error: Failed to parse scopes: "},
      {"UPDATE oauth_tokens SET expires_at = 'soon';",
       "Database error: Failed to get oauth token: "},
      {"UPDATE oauth_tokens SET access_token_enc = x'00';",
       "Database error: Failed to get oauth token: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.update);
    // Each round first stores a good token, so only one column is damaged at a time. From the
    // second round on it also overwrites the damage of the round before.
    ASSERT_TRUE(store_token(connection(), key_, "ext", "p", token, 1));
    cli(c.update);
    auto read = get_token(connection(), key_, "ext", "p");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().message().starts_with(c.message_start)) << read.error().message();
  }
  // The last case left a blob in the access token column; storing again has to make the row
  // readable.
  ASSERT_TRUE(store_token(connection(), key_, "ext", "p", token, 2));
  EXPECT_EQ(*get_token(connection(), key_, "ext", "p"), token);
}

}  // namespace
}  // namespace kelvo::storage::oauth_tokens
