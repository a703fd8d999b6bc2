#include "kelvo/auth/login_messages.h"

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/strict_wording.h"

namespace kelvo::auth {

KELVO_FIELDS(AuthUser, id, name, email, avatar_url);
KELVO_FIELDS(AuthInitResponse, session_code, auth_url);
KELVO_FIELDS(PollResponse, status, token, user);

KELVO_FIELDS_TO_JSON(AuthUser);
KELVO_FIELDS_TO_JSON(AuthInitResponse);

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
