#include "kelvo/base/strict_wording.h"

#include <array>

namespace kelvo::fields {

namespace {

constexpr std::string_view kMissing = "missing field `";
constexpr std::string_view kUnknown = "unknown field `";
constexpr std::array<std::string_view, 2> kRepeats = {"duplicate field `", "duplicate key `"};
constexpr std::string_view kWrongType = "invalid type: ";
constexpr std::string_view kWrongValue = "invalid value: ";

std::string join(std::string_view path, std::string_view key) {
  if (path.empty()) return std::string(key);
  return std::string(path) + "." + std::string(key);
}

// The path of the object that holds the member at `path` named `key`.
std::string_view parent_of(std::string_view path, std::string_view key) {
  if (path == key) return {};
  if (path.ends_with(key) && path.size() > key.size() && path[path.size() - key.size() - 1] == '.')
    return path.substr(0, path.size() - key.size() - 1);
  return path;
}

// What a member of the type the reader expected must be, as the strict
// readers say it; "" for a type they have no words for.
std::string_view expected_kind(std::string_view expected) {
  if (expected == "a string" || expected == "string or map") return "a string";
  if (expected == "a boolean") return "true or false";
  if (expected == "f64") return "a number";
  if (expected == "a sequence" || expected == "an array") return "an array";
  if (expected == "a map" || expected == "an object" || expected.starts_with("struct "))
    return "an object";
  const bool integer = expected.size() >= 2 && expected.size() <= 3 &&
                       (expected[0] == 'u' || expected[0] == 'i') &&
                       expected.find_first_not_of("0123456789", 1) == std::string_view::npos;
  return integer ? "a whole number" : "";
}

// What the reader's `message` says of the value at its path.
std::string value_refusal(std::string_view message, Wording wording) {
  if (message.starts_with(kWrongType)) {
    if (wording == Wording::Reply && message.starts_with("invalid type: null,")) return "missing";
    const auto expected_at = message.rfind(", expected ");
    if (expected_at != std::string_view::npos) {
      const auto kind = expected_kind(message.substr(expected_at + 11));
      if (!kind.empty()) return "expected " + std::string(kind);
    }
  }
  if (message.starts_with(kWrongValue)) return "out of range";
  if (message == "recursion limit exceeded")
    return "nested more than " + std::to_string(detail::kStrictMaxDepth) + " levels deep";
  return std::string(message);
}

// Whether `message` is one of the reader's refusals of a value, not of the text.
bool refuses_a_value(std::string_view message) {
  for (std::string_view prefix : {kMissing, kUnknown, kWrongType, kWrongValue}) {
    if (message.starts_with(prefix)) return true;
  }
  for (std::string_view prefix : kRepeats) {
    if (message.starts_with(prefix)) return true;
  }
  return message == "recursion limit exceeded" || message.starts_with("invalid length ") ||
         message.starts_with("unknown variant ");
}

// The key named in backquotes right after `prefix`, up to `end`.
std::string_view quoted_key(std::string_view message, std::string_view prefix,
                            std::string_view end) {
  const auto stop = message.find(end, prefix.size());
  return message.substr(prefix.size(), stop == std::string_view::npos ? std::string_view::npos
                                                                      : stop - prefix.size());
}

}  // namespace

std::string strict_where(std::string_view where, std::string_view path) {
  if (path.empty()) return std::string(where);
  return std::string(where) + (path.starts_with('[') ? "" : ".") + std::string(path);
}

std::string strict_refusal(const Error& error, std::string_view where, Wording wording) {
  const std::string_view message = error.message;
  const std::string_view path = error.path;
  if (message.starts_with(kMissing)) {
    const std::string_view key = quoted_key(message, kMissing, "`");
    if (wording == Wording::Reply) return strict_where(where, join(path, key)) + ": missing";
    return strict_where(where, path) + ": missing member \"" + std::string(key) + "\"";
  }
  if (message.starts_with(kUnknown)) {
    const std::string_view key = quoted_key(message, kUnknown, "`, ");
    return strict_where(where, parent_of(path, key)) + ": unknown member \"" + std::string(key) +
           "\"";
  }
  for (std::string_view prefix : kRepeats) {
    if (!message.starts_with(prefix)) continue;
    const std::string_view key = message.substr(prefix.size(), message.size() - prefix.size() - 1);
    return strict_where(where, parent_of(path, key)) + ": repeated member \"" + std::string(key) +
           "\"";
  }
  // A number past every integer and double: the text is no JSON a parser
  // keeps, but where a whole number was asked for, it is one too large.
  if (message == "number out of range") {
    if (wording == Wording::Reply) return strict_where(where, path) + ": expected a whole number";
    return std::string(where) + ": not valid JSON";
  }
  if (!refuses_a_value(message)) return std::string(where) + ": not valid JSON";
  return strict_where(where, path) + ": " + value_refusal(message, wording);
}

}  // namespace kelvo::fields
