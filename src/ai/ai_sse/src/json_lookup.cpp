/*
 * Looks into parsed JSON and turns text into JSON, giving back a null pointer, a fallback or an
 * error text where a lookup or parse fails. The lookups build on member() and text_of(), which
 * both accept a null pointer, so calls can be nested without a check between them. Pointers
 * returned point into the caller's value and last only as long as it stays unchanged.
 */
#include "json_lookup.h"

#include <charconv>

#include "kelvo/base/json_cursor.h"
#include "kelvo/base/utf8.h"

namespace kelvo::ai_sse::detail {

std::optional<std::size_t> first_invalid_byte(std::string_view text) {
  // Valid text is settled by this one check; the walk below runs only to find the offset. For "ab"
  // followed by the byte 0xFF it gives 2.
  if (utf8::is_valid(text)) return std::nullopt;
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
    } else if (const auto point = utf8::decode(text, at)) {
      at += point->length;
    } else {
      return at;
    }
  }
  return std::nullopt;
}

const kelvo::Json* member(const kelvo::Json* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto found = value->find(key);
  return found == value->end() ? nullptr : &*found;
}

const kelvo::Json* pointer(const kelvo::Json& value, std::string_view path) {
  const kelvo::Json* at = &value;
  while (at != nullptr && !path.empty()) {
    path.remove_prefix(1);  // the "/" before each step
    const std::string_view step = path.substr(0, path.find('/'));
    path.remove_prefix(step.size());
    // A step counts as an index only when the value is an array and the whole step is digits. In
    // "/parts/0", "parts" goes to member() and "0" picks the first element, but on an object "0"
    // is looked up as a key.
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(step.data(), step.data() + step.size(), index);
    if (at->is_array() && error == std::errc() && end == step.data() + step.size())
      at = index < at->size() ? &(*at)[index] : nullptr;
    else
      at = member(at, step);
  }
  return at;
}

const std::string* text_of(const kelvo::Json* value) {
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::string text_or_empty(const kelvo::Json* value) {
  const std::string* text = text_of(value);
  return text != nullptr ? *text : std::string();
}

bool text_is(const kelvo::Json* value, std::string_view expected) {
  const std::string* text = text_of(value);
  return text != nullptr && *text == expected;
}

Expected<kelvo::Json, std::string> parse_document(std::string_view text) {
  if (const auto invalid = first_invalid_byte(text))
    return Unexpected("invalid UTF-8 at byte " + std::to_string(*invalid));
  // The cursor reports faults by throwing, and they become the error text here. Without
  // expect_end() a valid value followed by more text would pass.
  JsonCursor cursor(text);
  try {
    kelvo::Json value = cursor.read_value();
    cursor.expect_end();
    return value;
  } catch (const JsonReadFailure& failure) {
    return Unexpected(std::string(failure.what()));
  }
}

kelvo::Json arguments_or_empty_object(std::string_view text) {
  // Valid JSON that is not an object, such as `[1]` or `null`, comes back as it is, so callers
  // can't count on an object.
  auto parsed = parse_document(text);
  return parsed ? std::move(*parsed) : kelvo::Json::object();
}

std::string provider_error_message(const kelvo::Json* error, std::string_view fallback) {
  if (const std::string* text = text_of(error)) return *text;
  if (const std::string* message = text_of(member(error, "message"))) return *message;
  return std::string(fallback);
}

}  // namespace kelvo::ai_sse::detail
