#include "kelvo/base/json.h"
#include "kelvo/base/json_cursor.h"
#include "layers.h"

namespace kelvo::raycast_import {
namespace {

// Export files are shallow; this bounds the reader's recursion.
constexpr int kMaxJsonDepth = 256;

}  // namespace

Expected<kelvo::Json, std::string> parse_json(ByteView bytes) {
  try {
    JsonCursor cursor(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                      true, kMaxJsonDepth);
    kelvo::Json value = cursor.read_value();
    cursor.expect_end();
    return value;
  } catch (const JsonReadFailure& failure) {
    return Unexpected(std::string(failure.what()));
  }
}

const kelvo::Json* member(const kelvo::Json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(name);
  return found == value.end() ? nullptr : &*found;
}

}  // namespace kelvo::raycast_import
