/*
 * Builds the error texts for reading JSON into typed fields, and runs the read itself. Both
 * document readers hand a caller's `read_root` to one shared routine, which drives a JsonCursor
 * over the text and turns a thrown JsonReadFailure into an Error value, so success is an empty
 * optional. A value that is already parsed is dumped to text first and takes the same road, only
 * without positions.
 */
#include "kelvo/base/fields.h"

#include "kelvo/base/json.h"

namespace kelvo::fields {

std::string Error::text() const {
  std::string out = path.empty() ? message : path + ": " + message;
  if (line == 0) return out;
  return out + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string unknown_field_message(std::string_view key, std::span<const std::string_view> keys) {
  std::string message = "unknown field `" + std::string(key) + "`, ";
  if (keys.empty()) return message + "there are no fields";
  if (keys.size() == 1) return message + "expected `" + std::string(keys[0]) + "`";
  if (keys.size() == 2) {
    return message + "expected `" + std::string(keys[0]) + "` or `" + std::string(keys[1]) + "`";
  }
  message += "expected one of ";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The separator goes before each name but the first, giving `a`, `b`, `c`.
    message += (i ? ", `" : "`") + std::string(keys[i]) + "`";
  }
  return message;
}

std::string unknown_variant_message(std::string_view name,
                                    std::span<const std::string_view> names) {
  std::string message = "unknown variant `" + std::string(name) + "`, expected ";
  if (names.size() == 1) return message + "`" + std::string(names[0]) + "`";
  message += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    message += (i ? ", `" : "`") + std::string(names[i]) + "`";
  }
  return message;
}

namespace detail {

namespace {

std::optional<Error> read_text(std::string_view text, bool with_position, const Options& options,
                               const std::function<void(JsonCursor&)>& read_root) {
  JsonCursor cursor(text, with_position, options.max_depth + 1);
  try {
    // Input with nothing to read is caught before `read_root` runs, so it gets this message
    // whatever the root type is.
    if (cursor.at_end()) cursor.fail("EOF while parsing a value");
    read_root(cursor);
    cursor.expect_end();
    return std::nullopt;
  } catch (const JsonReadFailure& failure) {
    // The failure's line and column are dropped, since they would count within the dumped text,
    // which the caller does not hold.
    if (!with_position) return Error{failure.path, failure.message};
    return Error{failure.path, failure.message, failure.line, failure.column};
  }
}

}  // namespace

void fail_length(const JsonCursor& cursor, std::size_t count, std::string_view name,
                 std::size_t expected) {
  cursor.fail("invalid length " + std::to_string(count) + ", expected " + std::string(name) +
              " with " + std::to_string(expected) + " elements");
}

std::optional<Error> read_document(std::string_view text, const Options& options,
                                   const std::function<void(JsonCursor&)>& read_root) {
  return read_text(text, true, options, read_root);
}

std::optional<Error> read_parsed_document(const kelvo::Json& value, const Options& options,
                                          const std::function<void(JsonCursor&)>& read_root) {
  return read_text(value.dump(), false, options, read_root);
}

}  // namespace detail
}  // namespace kelvo::fields
