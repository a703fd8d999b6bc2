/*
 * Keeps one row of OAuth credentials per composite key, with the access and refresh tokens
 * encrypted and the other columns in the clear. `store_token` seals the tokens before it prepares
 * its statement and replaces the whole row; `get_token` reverses this, checking column types first
 * and decrypting afterwards. Unlike the notes' `decrypt_field`, a token that does not decrypt is
 * returned as an error and not as empty text. Single rows are addressed through `composite_key`,
 * while removal of all rows of an extension goes by its own column.
 */
#include "kelvo/storage/oauth_tokens.h"

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"

#include "kelvo/storage/connection.h"

namespace kelvo::storage::oauth_tokens {

namespace {

using Json = kelvo::Json;

Unexpected<StorageError> failed(std::string_view prefix, const SqliteError& error) {
  return Unexpected(database_error(prefix, error));
}

// An absent text stays absent, so that it can be stored as NULL; an empty text is still encrypted.
Expected<std::optional<std::string>, StorageError> seal(const std::optional<std::string>& text,
                                                        DataKeyView key) {
  if (!text) return std::optional<std::string>();
  auto sealed = crypto::cipher::encrypt(*text, key);
  if (!sealed) return Unexpected(std::move(sealed).error());
  return std::optional<std::string>(std::move(*sealed));
}

// Runs a statement whose only parameter ?1 is `value` to its end.
Expected<void, StorageError> run_keyed(Connection& connection, std::string_view sql,
                                       const std::string& value, std::string_view failure) {
  auto statement = connection.prepare(sql);
  if (!statement) return failed(failure, statement.error());
  if (auto bound = statement->bind(1, value); !bound) return failed(failure, bound.error());
  if (auto stepped = statement->step(); !stepped) return failed(failure, stepped.error());
  return {};
}

}  // namespace

KELVO_FIELDS_TO_JSON(OAuthToken);

// The stored key for "ext" and "mail" is "ext:mail". Storing, reading and deleting must all build
// it here, since a change of format would leave existing rows out of reach.
std::string composite_key(const std::string& extension_id, const std::string& provider_id) {
  return extension_id + ":" + provider_id;
}

Expected<void, StorageError> store_token(Connection& connection, DataKeyView key,
                                         const std::string& extension_id,
                                         const std::string& provider_id, const OAuthToken& token,
                                         std::int64_t now_seconds) {
  constexpr std::string_view kFailure = "Failed to store oauth token: ";
  auto access = seal(token.access_token, key);
  if (!access) return Unexpected(std::move(access).error());
  auto refresh = seal(token.refresh_token, key);
  if (!refresh) return Unexpected(std::move(refresh).error());
  const std::string scopes = Json(token.scopes).dump();

  // The inner SELECT carries `created_at` over from the row about to be replaced, and ?9 fills in
  // when there is none. A token first stored at 100 and again at 250 ends with created_at 100 and
  // updated_at 250.
  auto statement = connection.prepare(
      "INSERT OR REPLACE INTO oauth_tokens (composite_key, extension_id, provider_id, "
      "access_token_enc, refresh_token_enc, token_type, scopes, expires_at, created_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, COALESCE((SELECT created_at FROM "
      "oauth_tokens WHERE composite_key = ?1), ?9), ?9)");
  if (!statement) return failed(kFailure, statement.error());
  const std::string texts[] = {composite_key(extension_id, provider_id), extension_id, provider_id,
                               **access};
  // The array follows the order of ?1 to ?4, so the running index matches the placeholders; the
  // rest are bound by explicit number.
  int index = 1;
  for (const auto& text : texts)
    if (auto bound = statement->bind(index++, text); !bound) return failed(kFailure, bound.error());
  // An absent refresh token is bound as NULL, and since the whole row is replaced, an earlier
  // refresh token is not kept. From here each bind runs only if the one before it succeeded, so
  // the check at the end reports the first failure.
  auto bound = *refresh ? statement->bind(5, **refresh) : statement->bind_null(5);
  if (bound) bound = statement->bind(6, token.token_type);
  if (bound) bound = statement->bind(7, scopes);
  if (bound)
    bound = token.expires_at ? statement->bind(8, *token.expires_at) : statement->bind_null(8);
  if (bound) bound = statement->bind(9, now_seconds);
  if (!bound) return failed(kFailure, bound.error());
  if (auto stepped = statement->step(); !stepped) return failed(kFailure, stepped.error());
  return {};
}

Expected<std::optional<OAuthToken>, StorageError> get_token(Connection& connection, DataKeyView key,
                                                            const std::string& extension_id,
                                                            const std::string& provider_id) {
  constexpr std::string_view kFailure = "Failed to get oauth token: ";
  // The column types come along so that a value of the wrong type fails the
  // read instead of being converted silently.
  auto statement = connection.prepare(
      "SELECT access_token_enc, refresh_token_enc, token_type, scopes, expires_at, "
      "typeof(access_token_enc) = 'text' AND typeof(refresh_token_enc) IN ('text', 'null') AND "
      "typeof(token_type) = 'text' AND typeof(scopes) = 'text' AND "
      "typeof(expires_at) IN ('integer', 'null') FROM oauth_tokens WHERE composite_key = ?1");
  if (!statement) return failed(kFailure, statement.error());
  if (auto bound = statement->bind(1, composite_key(extension_id, provider_id)); !bound)
    return failed(kFailure, bound.error());
  auto row = statement->step();
  if (!row) return failed(kFailure, row.error());
  // No stored token is a normal answer, an empty optional, and distinct from the errors around it.
  if (!*row) return std::optional<OAuthToken>();
  // Column 5 is the combined type test. `typeof` gives the text "null" for a NULL and never NULL
  // itself, so the result is always 0 or 1. It comes before any column is decrypted or parsed.
  if (statement->column_int64(5) != 1)
    return Unexpected(
        StorageError::database(std::string(kFailure) + "a column has an unexpected type"));

  OAuthToken token;
  auto access = crypto::cipher::decrypt(statement->column_text(0), key);
  if (!access) return Unexpected(std::move(access).error());
  token.access_token = std::move(*access);
  // NULL means that no refresh token was stored, so the field stays unset and nothing is
  // decrypted.
  if (!statement->column_is_null(1)) {
    auto refresh = crypto::cipher::decrypt(statement->column_text(1), key);
    if (!refresh) return Unexpected(std::move(refresh).error());
    token.refresh_token = std::move(*refresh);
  }
  token.token_type = statement->column_text(2);
  // Both the parsing and the conversion to a list of strings stand inside the try, so that a
  // `Json::exception` from either becomes a storage error and does not leave the function.
  try {
    token.scopes = kelvo::parse_json(statement->column_text(3)).get<std::vector<std::string>>();
  } catch (const Json::exception& error) {
    return Unexpected(
        StorageError::database(std::string("Failed to parse scopes: ") + error.what()));
  }
  if (!statement->column_is_null(4)) token.expires_at = statement->column_int64(4);
  return std::optional<OAuthToken>(std::move(token));
}

// Deleting a token that is not there succeeds too.
Expected<void, StorageError> delete_token(Connection& connection, const std::string& extension_id,
                                          const std::string& provider_id) {
  return run_keyed(connection, "DELETE FROM oauth_tokens WHERE composite_key = ?1",
                   composite_key(extension_id, provider_id), "Failed to delete oauth token: ");
}

Expected<std::int64_t, StorageError> delete_all_for_extension(Connection& connection,
                                                              const std::string& extension_id) {
  auto deleted = run_keyed(connection, "DELETE FROM oauth_tokens WHERE extension_id = ?1",
                           extension_id, "Failed to delete oauth tokens: ");
  if (!deleted) return Unexpected(std::move(deleted).error());
  // The count belongs to the connection's latest write, so it has to be read before another
  // statement changes rows. It is 0 when the extension had no tokens.
  return connection.changes();
}

}  // namespace kelvo::storage::oauth_tokens
