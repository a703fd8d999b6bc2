#pragma once
// The bodies of the login endpoints, read with the rules of the sync
// messages (unknown keys ignored, a repeated key refusing the body).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::auth {

struct AuthUser {
  std::uint64_t id = 0;
  std::string name;
  std::string email;
  std::optional<std::string> avatar_url;
};

struct AuthInitResponse {
  std::string session_code;
  std::string auth_url;
};

struct PollResponse {
  std::string status;
  std::optional<std::string> token;
  std::optional<AuthUser> user;
};

// "avatarUrl" is written as null when there is none.
void to_json(kelvo::Json& out, const AuthUser& user);
void to_json(kelvo::Json& out, const AuthInitResponse& response);

Expected<AuthUser, std::string> read_auth_user(const kelvo::Json& value);
Expected<AuthInitResponse, std::string> read_auth_init_response(std::string_view body);
Expected<PollResponse, std::string> read_poll_response(std::string_view body);

}  // namespace kelvo::auth
