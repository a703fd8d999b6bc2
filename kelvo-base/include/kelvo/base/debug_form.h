#pragma once
// Paths and names as the logs write them: quoted, with quotes and backslashes
// escaped, so odd names stay readable and unambiguous.

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvo {

inline std::string debug_form(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

inline std::string debug_path(const std::filesystem::path& path) {
  return debug_form(std::string_view(path.native()));
}

}  // namespace kelvo
