#include "kelvo/app_config/identity.h"

#include <charconv>

namespace kelvo::app_config {

std::string SemanticVersion::to_string() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  const char* cursor = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (cursor == end || *cursor != '.') return std::nullopt;
      ++cursor;
    }
    if (cursor == end || *cursor < '0' || *cursor > '9') return std::nullopt;
    auto [next, ec] = std::from_chars(cursor, end, *parts[i]);
    if (ec != std::errc{}) return std::nullopt;
    cursor = next;
  }
  if (cursor != end) return std::nullopt;
  return version;
}

}  // namespace kelvo::app_config
