#include "kelvo/auth/login_messages.h"

#include "kelvo/base/json.h"
#include "kelvo/base/strict_wording.h"

namespace kelvo::auth {

KELVO_FIELDS(AuthUser, id, name, email, avatar_url);
KELVO_FIELDS(AuthInitResponse, session_code, auth_url);
KELVO_FIELDS(PollResponse, status, token, user);

kelvo::Json to_json(const AuthUser& user) {
  kelvo::Json out;
  out["id"] = user.id;
  out["name"] = user.name;
  out["email"] = user.email;
  out["avatarUrl"] = user.avatar_url ? kelvo::Json(*user.avatar_url) : kelvo::Json(nullptr);
  return out;
}

kelvo::Json to_json(const AuthInitResponse& response) {
  kelvo::Json out;
  out["sessionCode"] = response.session_code;
  out["authUrl"] = response.auth_url;
  return out;
}

Expected<AuthUser, std::string> read_auth_user(const kelvo::Json& value) {
  return fields::read_parsed_strictly<AuthUser>(value, "user", fields::Wording::Reply);
}

Expected<AuthInitResponse, std::string> read_auth_init_response(std::string_view body) {
  return fields::read_strictly<AuthInitResponse>(body, "login start", fields::Wording::Reply);
}

Expected<PollResponse, std::string> read_poll_response(std::string_view body) {
  return fields::read_strictly<PollResponse>(body, "login poll", fields::Wording::Reply);
}

}  // namespace kelvo::auth
