/*
 * Turns the body of a token answer into the token that gets stored. Parsing checks the types and
 * yields a plain response; building then fills in the default type, splits the scopes and makes
 * the relative lifetime an absolute time. Only the parsing can report an error.
 */
#include "token_response.h"

#include <limits>

#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"

namespace kelvo::oauth::detail {

namespace {

using Json = kelvo::Json;

// A present, non-null value of `key`, or nothing; `error` is set on a wrong type.
template <class T>
std::optional<T> optional_field(const Json& object, const char* key, std::string& error) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if constexpr (std::is_same_v<T, std::string>) {
    if (found->is_string()) return found->get<std::string>();
    error = std::string("invalid type for \"") + key + "\": expected a string";
  } else {
    // The JSON library keeps large positive numbers as unsigned and also calls them integers.
    // Without this test 9223372036854775808 would turn negative when read as signed.
    const bool too_large = found->is_number_unsigned() &&
                           found->get<std::uint64_t>() >
                               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // A fraction such as 3600.0 or a quoted "3600" is not an integer here and is refused.
    if (found->is_number_integer() && !too_large) return found->get<std::int64_t>();
    error = std::string("invalid type for \"") + key + "\": expected a 64-bit integer";
  }
  return std::nullopt;
}

}  // namespace

Expected<TokenExchangeResponse, std::string> parse_token_response(std::string_view body) {
  Json parsed = kelvo::parse_json_or_discarded(body);
  if (parsed.is_discarded()) return Unexpected(std::string("malformed JSON"));
  if (!parsed.is_object()) return Unexpected(std::string("expected a JSON object"));
  // Shared by all the reads, which go on after a failure, so with several wrong types the last one
  // is reported.
  std::string error;
  TokenExchangeResponse response;
  auto access_token = optional_field<std::string>(parsed, "access_token", error);
  response.token_type = optional_field<std::string>(parsed, "token_type", error);
  response.expires_in = optional_field<std::int64_t>(parsed, "expires_in", error);
  response.refresh_token = optional_field<std::string>(parsed, "refresh_token", error);
  response.scope = optional_field<std::string>(parsed, "scope", error);
  // Comes before the missing-field test: an "access_token" of 5 also reads as nothing, and its
  // wrong type is the more exact message.
  if (!error.empty()) return Unexpected(std::move(error));
  if (!access_token) return Unexpected(std::string("missing field \"access_token\""));
  response.access_token = std::move(*access_token);
  return response;
}

storage::oauth_tokens::OAuthToken build_token_from_response(TokenExchangeResponse response,
                                                            std::int64_t now_seconds) {
  storage::oauth_tokens::OAuthToken token;
  token.access_token = std::move(response.access_token);
  token.refresh_token = std::move(response.refresh_token);
  token.token_type = response.token_type.value_or("Bearer");
  if (response.scope) {
    std::string_view rest = *response.scope;
    while (!rest.empty()) {
      const auto space = rest.find(' ');
      // A space at the front means an empty piece, which is skipped: "a  b" gives "a" and "b".
      // Without a space, `substr` takes the whole rest and the loop ends below.
      if (space != 0) token.scopes.emplace_back(rest.substr(0, space));
      if (space == rest.npos) break;
      rest.remove_prefix(space + 1);
    }
  }
  // A lifetime beyond the integer range reads as the latest time there is.
  if (response.expires_in) {
    // At 1000 with a lifetime of 3600 the token expires at 4600. Without a lifetime `expires_at`
    // stays unset, which `stored_token` treats as never expiring.
    std::int64_t expiry = 0;
    token.expires_at = __builtin_add_overflow(now_seconds, *response.expires_in, &expiry)
                           ? (*response.expires_in > 0 ? std::numeric_limits<std::int64_t>::max()
                                                       : std::numeric_limits<std::int64_t>::min())
                           : expiry;
  }
  return token;
}

}  // namespace kelvo::oauth::detail
