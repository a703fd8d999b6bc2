#pragma once
// The browser records: a browser family, one browser profile, a page of a
// browser's history and a bookmark. Plain values; times are milliseconds
// since the Unix epoch. Replies write their keys in the order of the members.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/json_fwd.h"

namespace kelvo::browser_types {

enum class BrowserFamily { Chromium, Firefox, Safari };

// "chromium", "firefox", "safari": the JSON form.
std::string_view wire_value(BrowserFamily family);
// "Chromium", "Firefox", "Safari": the form of log and error texts.
std::string_view debug_form(BrowserFamily family);

// One browser profile: a build of a family ("chrome", "librewolf") and the
// profile's directory name within it.
struct BrowserId {
  BrowserFamily family = BrowserFamily::Chromium;
  std::string variant;
  std::string profile_id;

  bool operator==(const BrowserId&) const = default;
};

struct HistoryEntry {
  std::string url;
  std::string title;
  BrowserId browser;
  std::int64_t last_visit_at = 0;
  std::uint32_t visit_count = 0;

  bool operator==(const HistoryEntry&) const = default;
};

struct Bookmark {
  std::string id;
  BrowserId browser;
  std::string title;
  std::string url;
  // The enclosing folders' names, outermost first.
  std::vector<std::string> folder_path;
  std::int64_t added_at = 0;

  bool operator==(const Bookmark&) const = default;
};

// Reading refuses a family outside the three wire values and a profile
// without one of its three string members; other members are ignored.
void from_json(const kelvo::Json& value, BrowserId& out);

void to_json(kelvo::Json& out, BrowserFamily family);
void to_json(kelvo::Json& out, const BrowserId& id);
void to_json(kelvo::Json& out, const HistoryEntry& entry);
void to_json(kelvo::Json& out, const Bookmark& bookmark);

}  // namespace kelvo::browser_types
