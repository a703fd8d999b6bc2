/*
 * Turns the JSON section of the file index settings into a FileIndexConfig. An object is read by
 * key and an array by position, both through read_field, which picks a typed reader for the field;
 * the first error text ends the parse. Optional fields left out keep the defaults of
 * FileIndexConfig. config_from_settings sits on top and reports no error: it falls back to
 * defaults when the section is absent or malformed.
 */
#include "kelvo/file_index/config.h"

#include <array>
#include <string_view>

#include "kelvo/base/json.h"

namespace kelvo::file_index {
namespace {

using Result = Expected<void, std::string>;

std::string type_error(std::string_view key, std::string_view expected) {
  return "invalid type for \"" + std::string(key) + "\": expected " + std::string(expected);
}

Result read_bool(const kelvo::Json& value, std::string_view key, bool& out) {
  if (!value.is_boolean()) return Unexpected(type_error(key, "a boolean"));
  out = value.get<bool>();
  return {};
}

// Collects into a local vector first, so `out` keeps its former value when an element in the
// middle is not a string.
Result read_strings(const kelvo::Json& value, std::string_view key, std::vector<std::string>& out) {
  if (!value.is_array()) return Unexpected(type_error(key, "a sequence of strings"));
  std::vector<std::string> strings;
  strings.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) return Unexpected(type_error(key, "a string element"));
    strings.push_back(element.get<std::string>());
  }
  out = std::move(strings);
  return {};
}

// The values index kKeys and the `seen` array, and they are also the positions of the array form.
// Reordering them changes which array element feeds which setting.
enum Field { Enabled, RootSearch, Roots, Excludes, Hidden, RecentIgnore, FieldCount };
constexpr std::array<std::string_view, FieldCount> kKeys = {"enabled",      "rootSearchEnabled",
                                                            "includeRoots", "excludePatterns",
                                                            "indexHidden",  "recentIgnorePatterns"};

Result read_field(Field field, const kelvo::Json& value, FileIndexConfig& config) {
  const std::string_view key = kKeys[field];
  switch (field) {
    case Enabled:
      return read_bool(value, key, config.enabled);
    case RootSearch:
      return read_bool(value, key, config.root_search_enabled);
    case Roots:
      return read_strings(value, key, config.include_roots);
    case Excludes:
      return read_strings(value, key, config.exclude_patterns);
    case Hidden:
      return read_bool(value, key, config.index_hidden);
    case RecentIgnore:
      return read_strings(value, key, config.recent_ignore_patterns);
    case FieldCount:
      break;
  }
  return {};
}

// RootSearch and RecentIgnore are absent here, so an object may omit them.
constexpr std::array kRequired = {Enabled, Roots, Excludes, Hidden};

Expected<FileIndexConfig, std::string> parse_object(const kelvo::Json& section) {
  FileIndexConfig config;
  std::array<bool, FieldCount> seen{};
  for (const auto& [key, value] : section.items()) {
    for (int field = 0; field < FieldCount; ++field) {
      // Keys that match no known name are passed over without an error.
      if (kKeys[field] != key) continue;
      if (auto read = read_field(static_cast<Field>(field), value, config); !read) {
        return Unexpected(read.error());
      }
      seen[field] = true;
    }
  }
  // Checked after the whole section is read, so a wrong type is reported ahead of a missing field,
  // and of several missing fields the first in this order is named.
  for (Field field : kRequired) {
    if (!seen[field]) return Unexpected("missing field `" + std::string(kKeys[field]) + "`");
  }
  return config;
}

// Position stands for the key. Five elements are enough, since the last field is optional. With
// one element, RootSearch is skipped but Roots then fails with "invalid length 1", so leaving out
// the second element helps only in the object form.
Expected<FileIndexConfig, std::string> parse_array(const kelvo::Json& section) {
  if (section.size() > FieldCount) {
    return Unexpected("invalid length " + std::to_string(section.size()) +
                      ", expected fewer elements in array");
  }
  FileIndexConfig config;
  for (int field = 0; field < FieldCount; ++field) {
    if (static_cast<std::size_t>(field) >= section.size()) {
      if (field == RootSearch || field == RecentIgnore) continue;
      return Unexpected("invalid length " + std::to_string(section.size()) +
                        ", expected struct FileIndexConfig with 6 elements");
    }
    if (auto read = read_field(static_cast<Field>(field), section[field], config); !read) {
      return Unexpected(read.error());
    }
  }
  return config;
}

}  // namespace

Expected<FileIndexConfig, std::string> parse_file_index_config(const kelvo::Json& section) {
  if (section.is_object()) return parse_object(section);
  if (section.is_array()) return parse_array(section);
  return Unexpected(std::string("invalid type: expected struct FileIndexConfig"));
}

FileIndexConfig config_from_settings(const std::optional<kelvo::Json>& settings) {
  if (!settings || !settings->is_object()) return {};
  const auto section = settings->find("fileSearch");
  if (section == settings->end()) return {};
  auto config = parse_file_index_config(*section);
  if (config) return std::move(*config);
  // A user who switched the index off must not find it scanning their home
  // folder because another key of the section went bad.
  FileIndexConfig fallback;
  // Only the object form is searched for the switch. {"enabled": false, "includeRoots": 3} fails
  // to parse but still yields a disabled index; a malformed array gives plain defaults.
  if (section->is_object()) {
    const auto enabled = section->find("enabled");
    if (enabled != section->end() && enabled->is_boolean() && !enabled->get<bool>())
      fallback.enabled = false;
  }
  return fallback;
}

}  // namespace kelvo::file_index
