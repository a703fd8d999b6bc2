#pragma once
// OAuth tokens of extensions: the table oauth_tokens, at most one row per
// extension and provider, addressed by "<extension id>:<provider id>" joined
// as they are. The access and refresh tokens are sealed with the field cipher
// under the data key; type, scopes and times stay readable. Times are whole
// seconds since the Unix epoch. Each operation runs single statements on the
// connection it is given.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/storage/crypto/cipher.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage {
class Connection;
}

namespace kelvo::storage::oauth_tokens {

struct OAuthToken {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::string token_type = "Bearer";
  std::vector<std::string> scopes;
  std::optional<std::int64_t> expires_at;  // seconds since the epoch

  bool operator==(const OAuthToken&) const = default;
};
KELVO_FIELDS(OAuthToken, access_token, refresh_token, token_type, scopes, expires_at);
// {"accessToken", "refreshToken", "tokenType", "scopes", "expiresAt"}, nulls kept.
void to_json(kelvo::Json& out, const OAuthToken& token);

using DataKeyView = crypto::cipher::DataKeyView;

std::string composite_key(const std::string& extension_id, const std::string& provider_id);

// Replaces the pair's row; a replaced row keeps its created_at. A failure
// leaves the earlier row as it was.
Expected<void, StorageError> store_token(Connection& connection, DataKeyView key,
                                         const std::string& extension_id,
                                         const std::string& provider_id, const OAuthToken& token,
                                         std::int64_t now_seconds);
// Nothing when the pair has no row. A row sealed under another key fails with
// the cipher's error and stays.
Expected<std::optional<OAuthToken>, StorageError> get_token(Connection& connection, DataKeyView key,
                                                            const std::string& extension_id,
                                                            const std::string& provider_id);
// Deleting a pair without a row succeeds.
Expected<void, StorageError> delete_token(Connection& connection, const std::string& extension_id,
                                          const std::string& provider_id);
// Every provider's token of the extension (consent revocation, uninstall);
// answers the number of rows removed.
Expected<std::int64_t, StorageError> delete_all_for_extension(Connection& connection,
                                                              const std::string& extension_id);

}  // namespace kelvo::storage::oauth_tokens
