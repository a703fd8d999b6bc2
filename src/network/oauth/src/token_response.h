#pragma once
// The token endpoint's JSON answer, read strictly: "access_token" must be a
// string; "token_type", "refresh_token" and "scope" strings and "expires_in"
// a 64-bit integer when present and not null; other keys are ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/expected.h"
#include "kelvo/storage/oauth_tokens.h"

namespace kelvo::oauth::detail {

struct TokenExchangeResponse {
  std::string access_token;
  std::optional<std::string> token_type;
  std::optional<std::int64_t> expires_in;  // seconds
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;  // space-separated
};

// The error is the reader's text.
Expected<TokenExchangeResponse, std::string> parse_token_response(std::string_view body);

storage::oauth_tokens::OAuthToken build_token_from_response(TokenExchangeResponse response,
                                                            std::int64_t now_seconds);

}  // namespace kelvo::oauth::detail
