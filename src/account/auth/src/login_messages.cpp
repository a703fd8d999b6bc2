#include "kelvo/auth/login_messages.h"

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/strict_json.h"

namespace kelvo::auth {

namespace {

AuthUser user_from(const strict_json::Body& body) {
  return {body.uint64("id"), body.text("name"), body.text("email"),
          body.optional_text("avatarUrl")};
}

template <class F>
auto read_text(std::string_view text, std::string_view name, F read)
    -> Expected<decltype(read(std::declval<const strict_json::Body&>())), std::string> {
  try {
    const kelvo::Json value = strict_json::parse(text, name);
    return read(strict_json::Body(value, std::string(name)));
  } catch (const strict_json::Error& e) {
    return Unexpected(std::string(e.what()));
  }
}

}  // namespace

KELVO_FIELDS(AuthUser, id, name, email, avatar_url);
KELVO_FIELDS_TO_JSON(AuthUser);

KELVO_FIELDS(AuthInitResponse, session_code, auth_url);
KELVO_FIELDS_TO_JSON(AuthInitResponse);

Expected<AuthUser, std::string> read_auth_user(const kelvo::Json& value) {
  try {
    return user_from(strict_json::Body(value, "user"));
  } catch (const strict_json::Error& e) {
    return Unexpected(std::string(e.what()));
  }
}

Expected<AuthInitResponse, std::string> read_auth_init_response(std::string_view body) {
  return read_text(body, "login start", [](const strict_json::Body& b) {
    return AuthInitResponse{b.text("sessionCode"), b.text("authUrl")};
  });
}

Expected<PollResponse, std::string> read_poll_response(std::string_view body) {
  return read_text(body, "login poll", [](const strict_json::Body& b) {
    PollResponse out;
    out.status = b.text("status");
    out.token = b.optional_text("token");
    if (auto user = b.optional_object("user")) out.user = user_from(*user);
    return out;
  });
}

}  // namespace kelvo::auth
