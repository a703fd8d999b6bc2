#pragma once
// The browser records: a browser family, one browser build, one browser
// profile, tabs and pages as the companions report them, a page of a
// browser's history and a bookmark. Plain values; times are milliseconds
// since the Unix epoch. Replies write their keys in the order of the members.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::browser_types {

enum class BrowserFamily { Chromium, Firefox, Safari };
inline constexpr std::array<std::string_view, 3> kWireValues = {"chromium", "firefox", "safari"};
KELVO_ENUM_NAMES(BrowserFamily, kWireValues);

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
// Other members are ignored.
KELVO_FIELDS(BrowserId, family, variant, profile_id);
KELVO_FIELDS_UNKNOWN_KEYS(BrowserId, Skip);
// An argument's browser is read as the companions' records read it, whose
// texts name the faulty member ("missing field `profileId`").
Expected<BrowserId, std::string> read_browser_id(const kelvo::Json& value);
KELVO_VALUE_READER(BrowserId, read_browser_id);

// One browser build, whatever its profiles: the key of every per-browser
// table. Variants compare byte for byte: "Chrome" is another build.
struct BrowserKey {
  BrowserFamily family = BrowserFamily::Chromium;
  std::string variant;

  bool operator==(const BrowserKey&) const = default;
};

struct BrowserKeyHash {
  std::size_t operator()(const BrowserKey& key) const;
};

BrowserKey key_of(const BrowserId& id);
// BrowserKey { family: Chromium, variant: "chrome" }
std::string debug_form(const BrowserKey& key);

struct Tab {
  std::string id;
  BrowserId browser;
  std::string window_id;
  std::uint32_t index = 0;
  std::string title;
  std::string url;
  std::optional<std::string> favicon_url;
  bool is_active = false;
  bool is_pinned = false;
  bool is_audible = false;
  std::optional<std::string> group_name;

  bool operator==(const Tab&) const = default;
};

struct PageMeta {
  std::optional<std::string> description;
  std::optional<std::string> og_image;
  std::optional<std::string> lang;

  bool operator==(const PageMeta&) const = default;
};

struct PageSnapshot {
  std::string url;
  std::string title;
  std::string readable_text;
  std::optional<std::string> html;
  std::optional<std::string> selection;
  PageMeta meta;

  bool operator==(const PageSnapshot&) const = default;
};

struct PageMatch {
  std::string tag;
  // Ordered by name, so replies list the attributes the same way whatever
  // order the companion used.
  std::map<std::string, std::string> attrs;
  std::string text_content;

  bool operator==(const PageMatch&) const = default;
};

enum class PageAction { Reload, GoBack, GoForward, ScrollToTop };
inline constexpr std::array<std::string_view, 4> kPageActionKinds = {"reload", "goBack",
                                                                     "goForward", "scrollToTop"};
KELVO_ENUM_NAMES(PageAction, kPageActionKinds);
// A page action travels as an object naming its kind.
struct PageActionObject {
  PageAction kind = PageAction::Reload;
};
KELVO_FIELDS(PageActionObject, kind);

struct OpenUrlTarget {
  std::optional<BrowserId> browser;
  std::optional<bool> new_window;
};
KELVO_FIELDS(OpenUrlTarget, browser, new_window);

enum class PairDecision { Allow, Deny };
inline constexpr std::array<std::string_view, 2> kPairDecisions = {"allow", "deny"};
KELVO_ENUM_NAMES(PairDecision, kPairDecisions);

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

// Each reader takes a parsed value and yields the whole record or the text of
// its first fault; unknown keys are ignored.
Expected<Tab, std::string> read_tab(const kelvo::Json& value);
// A list read as a whole: one bad tab refuses it.
Expected<std::vector<Tab>, std::string> read_tab_list(const kelvo::Json& value);
Expected<PageSnapshot, std::string> read_page_snapshot(const kelvo::Json& value);
Expected<std::vector<PageMatch>, std::string> read_page_matches(const kelvo::Json& value);

void to_json(kelvo::Json& out, BrowserFamily family);
void to_json(kelvo::Json& out, const BrowserKey& key);
void to_json(kelvo::Json& out, const Tab& tab);
void to_json(kelvo::Json& out, const PageMeta& meta);
void to_json(kelvo::Json& out, const PageSnapshot& page);
void to_json(kelvo::Json& out, const PageMatch& match);
// {"kind": "reload"}
void to_json(kelvo::Json& out, PageAction action);
void to_json(kelvo::Json& out, const BrowserId& id);
void to_json(kelvo::Json& out, const HistoryEntry& entry);
void to_json(kelvo::Json& out, const Bookmark& bookmark);

}  // namespace kelvo::browser_types
