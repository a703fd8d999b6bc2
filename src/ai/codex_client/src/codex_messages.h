#pragma once
// Reading the members of the app server's messages.

#include <cstdint>
#include <string>
#include <string_view>

#include "kelvo/base/json.h"

namespace kelvo::codex_client::codex_messages {

// The member `key` of an object; null for a missing key or a non-object.
inline const kelvo::Json* member(const kelvo::Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

inline const std::string* string_member(const kelvo::Json& value, std::string_view key) {
  const kelvo::Json* found = member(value, key);
  return found != nullptr && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// Whether the message's "id" is the integer `id`: a string, a float or an
// unsigned number beyond the signed range never is.
inline bool id_matches(const kelvo::Json& message, std::int64_t id) {
  const kelvo::Json* found = member(message, "id");
  if (found == nullptr) return false;
  if (found->is_number_integer() && !found->is_number_unsigned())
    return found->get<std::int64_t>() == id;
  if (found->is_number_unsigned())
    return id >= 0 && found->get<std::uint64_t>() == static_cast<std::uint64_t>(id);
  return false;
}

// A request of the server's own: it has both "id" and "method".
inline bool is_server_request(const kelvo::Json& message) {
  return member(message, "id") != nullptr && member(message, "method") != nullptr;
}

// A request of ours: members in ascending byte order, as every line we write.
inline kelvo::Json request(std::int64_t id, std::string_view method, kelvo::Json params) {
  kelvo::Json message = kelvo::Json::object();
  message["id"] = id;
  message["jsonrpc"] = "2.0";
  message["method"] = std::string(method);
  message["params"] = std::move(params);
  return message;
}

}  // namespace kelvo::codex_client::codex_messages
