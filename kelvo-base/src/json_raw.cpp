#include "kelvo/base/json_raw.h"

#include <cstdint>
#include <vector>

#include "kelvo/base/json.h"

namespace kelvo {

namespace {

// Marks a binary value as JSON text; no binary format this program reads uses it.
constexpr std::uint64_t kRawJsonSubtype = 0x4b4a534f4e;  // "KJSON"

}  // namespace

kelvo::Json raw_json(std::string_view text) {
  return kelvo::Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kRawJsonSubtype);
}

std::optional<std::string_view> raw_json_text(const kelvo::Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kRawJsonSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

kelvo::Json parsed_json(const kelvo::Json& value) {
  if (const auto text = raw_json_text(value)) return kelvo::Json::parse(*text);
  return value;
}

}  // namespace kelvo
