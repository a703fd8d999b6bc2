#include "kelvo/base/json_raw.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"

namespace kelvo {

namespace {

// Marks the array [marker, text] as JSON text. No parsed text makes a binary
// value, and no binary format this program reads uses this subtype.
constexpr std::uint64_t kRawJsonSubtype = 0x4b4a534f4e;  // "KJSON"

}  // namespace

kelvo::Json raw_json(std::string text) {
  kelvo::Json value = kelvo::Json::array();
  value.push_back(kelvo::Json::binary(std::vector<std::uint8_t>{}, kRawJsonSubtype));
  value.push_back(std::move(text));
  return value;
}

std::optional<std::string_view> raw_json_text(const kelvo::Json& value) {
  if (!value.is_array() || value.size() != 2 || !value[0].is_binary() || !value[1].is_string())
    return std::nullopt;
  const auto& marker = value[0].get_binary();
  if (!marker.has_subtype() || marker.subtype() != kRawJsonSubtype) return std::nullopt;
  return std::string_view(value[1].get_ref<const std::string&>());
}

kelvo::Json parsed_json(const kelvo::Json& value) {
  if (const auto text = raw_json_text(value)) return kelvo::parse_json(*text);
  return value;
}

}  // namespace kelvo
