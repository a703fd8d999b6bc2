/*
 * Parses JSON text strictly and reads typed values out of the result, with errors that name the
 * place in the document. parse and parse_exact share parse_document, which walks a JsonCursor
 * recursively through read and refuses repeated members, deep nesting and, in exact mode, integers
 * too large for 64 bits. Reader and Body wrap a parsed value together with its path, and stepping
 * down with member, element or optional_object extends that path. They differ on null: Reader
 * counts a null member as there, Body as absent. Refusals are thrown as Error.
 */
#include "kelvo/base/strict_json.h"

#include <algorithm>

#include "kelvo/base/json.h"
#include "kelvo/base/json_cursor.h"
#include "kelvo/base/utf8.h"

namespace kelvo::strict_json {

namespace {

// Deeper than any document of ours nests; the cursor's own limit lies beyond,
// so that this one is met first and named.
constexpr int kMaxDepth = 64;

std::string where(std::string_view source, const std::string& path) {
  return path.empty() ? std::string(source) : std::string(source) + "." + path;
}

bool is_number_start(char c) { return c == '-' || (c >= '0' && c <= '9'); }

// Parses the number's text on its own, so that its spelling can be compared with the type it got.
// 18446744073709551616, one past the largest unsigned 64-bit value, has no point or exponent yet
// comes back as a float, so it is refused instead of being kept as a double.
kelvo::Json read_exact_number(JsonCursor& cursor, std::string_view source) {
  const std::string path = cursor.path();
  const std::string_view number = cursor.read_number_text();
  JsonCursor alone(number, false);
  kelvo::Json value = alone.read_value();
  if (value.is_number_float() && number.find_first_of(".eE") == std::string_view::npos)
    throw Error(where(source, path) + ": integer beyond 64 bits");
  return value;
}

// depth counts containers from 1 at the root, and scalars return before the check, so 64 nested
// arrays pass and the 65th is refused.
kelvo::Json read(JsonCursor& cursor, std::string_view source, int depth, bool exact) {
  const char next = cursor.peek();
  if (exact && is_number_start(next)) return read_exact_number(cursor, source);
  if (next != '{' && next != '[') return cursor.read_value();
  if (depth > kMaxDepth) {
    throw Error(where(source, cursor.path()) + ": nested more than " + std::to_string(kMaxDepth) +
                " levels deep");
  }
  if (next == '[') {
    kelvo::Json array = kelvo::Json::array();
    cursor.each_element([&] { array.push_back(read(cursor, source, depth + 1, exact)); });
    return array;
  }
  kelvo::Json object = kelvo::Json::object();
  // Taken before the members are walked, so that a repeat is reported at the object and not at the
  // member.
  const std::string path = cursor.path();
  cursor.each_member([&](const std::string& key) {
    // Assigning through object[key] would silently replace the earlier value.
    if (object.contains(key))
      throw Error(where(source, path) + ": repeated member \"" + key + "\"");
    object[key] = read(cursor, source, depth + 1, exact);
  });
  return object;
}

kelvo::Json parse_document(std::string_view text, std::string_view source, bool exact) {
  const std::string not_json = std::string(source) + ": not valid JSON";
  if (!utf8::is_valid(text)) throw Error(not_json);
  JsonCursor cursor(text, false, kMaxDepth + 2);
  try {
    if (cursor.peek() == '\0') cursor.fail("EOF while parsing a value");
    kelvo::Json value = read(cursor, source, 1, exact);
    cursor.expect_end();
    return value;
  } catch (const JsonReadFailure&) {
    throw Error(not_json);
  } catch (const std::out_of_range&) {  // a number past the range of a double
    throw Error(not_json);
  }
}

}  // namespace

kelvo::Json parse(std::string_view text, std::string_view source) {
  return parse_document(text, source, false);
}

kelvo::Json parse_exact(std::string_view text, std::string_view source) {
  return parse_document(text, source, true);
}

// A value that is no object has no members, so the optional readers give nothing or the fallback
// for it instead of failing.
bool Reader::has(std::string_view key) const { return value_.is_object() && value_.contains(key); }

void Reader::fail(std::string_view what) const { throw Error(where_ + ": " + std::string(what)); }

// Fails on the first member that is not in known; a listed member that is absent is not reported
// here. Returns the reader itself so that calls can be chained.
const Reader& Reader::object(std::initializer_list<std::string_view> known) const {
  if (!value_.is_object()) fail("expected an object");
  for (const auto& item : value_.items()) {
    if (std::find(known.begin(), known.end(), item.key()) == known.end()) {
      fail("unknown member \"" + item.key() + "\"");
    }
  }
  return *this;
}

Reader Reader::member(std::string_view key) const {
  if (!has(key)) fail("missing member \"" + std::string(key) + "\"");
  return {value_.at(key), where_ + "." + std::string(key)};
}

std::size_t Reader::array_size() const {
  if (!value_.is_array()) fail("expected an array");
  return value_.size();
}

Reader Reader::element(std::size_t i) const {
  if (i >= array_size()) fail("has no element " + std::to_string(i));
  return {value_.at(i), where_ + "[" + std::to_string(i) + "]"};
}

std::string Reader::text() const {
  if (!value_.is_string()) fail("expected a string");
  return value_.get<std::string>();
}

std::vector<std::string> Reader::texts() const {
  std::vector<std::string> out;
  for (std::size_t i = 0, n = array_size(); i < n; ++i) out.push_back(element(i).text());
  return out;
}

// A null member counts as present, so it fails as no string instead of giving nullopt.
std::optional<std::string> Reader::optional_text(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return member(key).text();
}

bool Reader::flag(std::string_view key, bool fallback) const {
  if (!has(key)) return fallback;
  const Reader v = member(key);
  // Fails through v, not through this reader, so the message carries the member's path.
  if (!v.value().is_boolean()) v.fail("expected true or false");
  return v.value().get<bool>();
}

std::optional<double> Reader::optional_number(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  const Reader v = member(key);
  if (!v.value().is_number()) v.fail("expected a number");
  return v.value().get<double>();
}

// Checking here lets present() call find() with no type check of its own.
Body::Body(const kelvo::Json& value, std::string where) : value_(value), where_(std::move(where)) {
  if (!value_.is_object()) throw Error(where_ + ": expected an object");
}

void Body::fail(std::string_view key, std::string_view what) const {
  throw Error(where_ + "." + std::string(key) + ": " + std::string(what));
}

// Null and absent both give nullptr, so the optional readers treat them alike and required() calls
// both missing.
const kelvo::Json* Body::present(std::string_view key) const {
  const auto found = value_.find(key);
  if (found == value_.end() || found->is_null()) return nullptr;
  return &*found;
}

const kelvo::Json& Body::required(std::string_view key) const {
  const auto* v = present(key);
  if (v == nullptr) fail(key, "missing");
  return *v;
}

std::string Body::text(std::string_view key) const {
  const auto& v = required(key);
  if (!v.is_string()) fail(key, "expected a string");
  return v.get<std::string>();
}

// Only a null or absent member gives nullopt: one of the wrong type still fails in text(). The
// other optional readers work the same way.
std::optional<std::string> Body::optional_text(std::string_view key) const {
  if (present(key) == nullptr) return std::nullopt;
  return text(key);
}

bool Body::boolean(std::string_view key) const {
  const auto& v = required(key);
  if (!v.is_boolean()) fail(key, "expected true or false");
  return v.get<bool>();
}

std::optional<bool> Body::optional_boolean(std::string_view key) const {
  if (present(key) == nullptr) return std::nullopt;
  return boolean(key);
}

std::int64_t Body::int64(std::string_view key) const {
  const auto& v = required(key);
  if (v.is_number_unsigned()) {
    // Compared before the cast, which would turn 9223372036854775808, one past INT64_MAX, into a
    // negative number.
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) fail(key, "out of range");
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (!v.is_number_integer()) fail(key, "expected a whole number");
  return v.get<std::int64_t>();
}

std::optional<std::int64_t> Body::optional_int64(std::string_view key) const {
  if (present(key) == nullptr) return std::nullopt;
  return int64(key);
}

std::uint64_t Body::uint64(std::string_view key) const {
  const auto& v = required(key);
  if (!v.is_number_integer()) fail(key, "expected a whole number");
  // -1 is a whole number but not an unsigned one, so it is out of range, while 1.5 has already
  // failed above.
  if (!v.is_number_unsigned()) fail(key, "out of range");
  return v.get<std::uint64_t>();
}

std::optional<std::uint64_t> Body::optional_uint64(std::string_view key) const {
  if (present(key) == nullptr) return std::nullopt;
  return uint64(key);
}

std::optional<std::uint32_t> Body::optional_uint32(std::string_view key) const {
  const auto wide = optional_uint64(key);
  if (!wide) return std::nullopt;
  if (*wide > UINT32_MAX) fail(key, "out of range");
  return static_cast<std::uint32_t>(*wide);
}

std::optional<Body> Body::optional_object(std::string_view key) const {
  const auto* v = present(key);
  if (v == nullptr) return std::nullopt;
  // The Body constructor refuses a value that is no object, naming the extended path.
  return Body(*v, where_ + "." + std::string(key));
}

const kelvo::Json& Body::array(std::string_view key) const {
  const auto& v = required(key);
  if (!v.is_array()) fail(key, "expected an array");
  return v;
}

}  // namespace kelvo::strict_json
