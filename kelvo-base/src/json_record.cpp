/*
 * Words the messages for names a record or a set of variants does not know, and for fields it
 * lacks. The first two functions only build text; the last throws through the cursor, which adds
 * its current position.
 */
#include "kelvo/base/json_record.h"

namespace kelvo::json_record {

// Two keys are joined with "or"; three give "expected one of `a`, `b`, `c`".
std::string unknown_field_message(std::string_view key, std::span<const std::string_view> keys) {
  std::string message = "unknown field `" + std::string(key) + "`, ";
  if (keys.empty()) return message + "there are no fields";
  if (keys.size() == 1) return message + "expected `" + std::string(keys[0]) + "`";
  if (keys.size() == 2) {
    return message + "expected `" + std::string(keys[0]) + "` or `" + std::string(keys[1]) + "`";
  }
  message += "expected one of ";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    message += (i ? ", `" : "`") + std::string(keys[i]) + "`";
  }
  return message;
}

// Unlike fields, two names already use the "one of" form.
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

void fail_missing(const JsonCursor& cursor, std::string_view key) {
  cursor.fail("missing field `" + std::string(key) + "`");
}

}  // namespace kelvo::json_record
