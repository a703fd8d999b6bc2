#pragma once
// A response body as the text of a reply: text decoded by its charset, or
// Base64 for bodies that are not text.

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::network {

bool is_textual_body(std::string_view body, const std::optional<std::string>& content_type);
// The body decoded by the charset parameter (UTF-8 when none is known), a
// byte order mark overriding it; malformed sequences become U+FFFD.
std::string decode_body_text(std::string_view body, const std::optional<std::string>& content_type);
// The same, taking the bytes over: a body that is valid UTF-8 already comes back without a copy.
std::string decode_body_text(std::string&& body, const std::optional<std::string>& content_type);
// decode_body_text for text, standard Base64 otherwise.
std::string encode_body(std::string_view body, const std::optional<std::string>& content_type);
std::string encode_body(std::string&& body, const std::optional<std::string>& content_type);

}  // namespace kelvo::network
