/*
 * Cuts paths into pieces by scanning bytes for '/' and '.', without asking the file system. The
 * functions that return a view give a slice of the caller's bytes, so a result is usable only
 * while the argument's storage lives. extension_of builds on file_name_of, which drops trailing
 * separators first, so "/a/b.txt/" gives "txt".
 */
#include "text.h"

#include "kelvo/base/ascii.h"
#include "kelvo/base/utf8.h"
#include "kelvo/search/text.h"

namespace kelvo::file_index::text {
namespace {

bool is_ascii(std::string_view text) {
  // Unsigned, because a plain char may be signed and bytes from 0x80 up would then compare as
  // negative.
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string_view trim_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string_view valid_or_empty(std::string_view bytes) {
  return is_ascii(bytes) || utf8::is_valid(bytes) ? bytes : std::string_view{};
}

std::string lower(std::string_view text) {
  return is_ascii(text) ? ascii::lower(text) : search::to_lower(text);
}

std::optional<std::string_view> parent_of(std::string_view path) {
  path = trim_trailing_separators(path);
  if (path.empty() || path == "/") return std::nullopt;
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string_view{};
  if (slash == 0) return path.substr(0, 1);
  // Trimmed again for doubled separators: "/a//b" is cut to "/a/" and then to "/a".
  return trim_trailing_separators(path.substr(0, slash));
}

std::optional<std::string_view> file_name_of(std::string_view path) {
  path = trim_trailing_separators(path);
  if (path.empty() || path == "/") return std::nullopt;
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == ".." || name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string_view> extension_of(std::string_view path) {
  const auto name = file_name_of(path);
  if (!name) return std::nullopt;
  const auto dot = name->rfind('.');
  // A leading dot starts a hidden name, so ".bashrc" has no extension, while "a." has an empty
  // one.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

std::string normalized_key(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  for (char c : path) {
    // A separator is dropped when the key already ends in one: "//a///b/" becomes "/a/b/", and the
    // last step removes the final one.
    if (c == '/' && !key.empty() && key.back() == '/') continue;
    key.push_back(c);
  }
  if (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

std::size_t component_count(std::string_view path) {
  // "/a//b" counts 3: the root, "a" and "b".
  return (path.starts_with('/') ? 1 : 0) + named_component_count(path);
}

std::size_t named_component_count(std::string_view path) {
  std::size_t count = 0;
  bool in_component = false;
  for (char c : path) {
    if (c == '/') {
      in_component = false;
    } else if (!in_component) {
      in_component = true;
      ++count;
    }
  }
  return count;
}

}  // namespace kelvo::file_index::text
