#include "kelvo/browser_types/records.h"

#include <array>
#include <stdexcept>

#include "kelvo/base/fields.h"
#include "kelvo/base/json.h"

namespace kelvo::browser_types {

namespace {

constexpr std::array<std::string_view, 3> kWireValues = {"chromium", "firefox", "safari"};
constexpr std::array<std::string_view, 3> kDebugForms = {"Chromium", "Firefox", "Safari"};

}  // namespace

KELVO_ENUM_NAMES(BrowserFamily, kWireValues);
KELVO_FIELDS(BrowserId, family, variant, profile_id);
KELVO_FIELDS_UNKNOWN_KEYS(BrowserId, Skip);

std::string_view wire_value(BrowserFamily family) {
  return kWireValues[static_cast<std::size_t>(family)];
}

std::string_view debug_form(BrowserFamily family) {
  return kDebugForms[static_cast<std::size_t>(family)];
}

// The records are only written, and kelvo-base describes reading alone: the
// writers below keep the records' key order by hand.
void from_json(const kelvo::Json& value, BrowserId& out) {
  auto read = fields::read_parsed<BrowserId>(value);
  if (!read) throw std::invalid_argument(read.error().text());
  out = std::move(*read);
}

void to_json(kelvo::Json& out, BrowserFamily family) { out = std::string(wire_value(family)); }

void to_json(kelvo::Json& out, const BrowserId& id) {
  out = kelvo::Json::object();
  out["family"] = id.family;
  out["variant"] = id.variant;
  out["profileId"] = id.profile_id;
}

void to_json(kelvo::Json& out, const HistoryEntry& entry) {
  out = kelvo::Json::object();
  out["url"] = entry.url;
  out["title"] = entry.title;
  out["browser"] = entry.browser;
  out["lastVisitAt"] = entry.last_visit_at;
  out["visitCount"] = entry.visit_count;
}

void to_json(kelvo::Json& out, const Bookmark& bookmark) {
  out = kelvo::Json::object();
  out["id"] = bookmark.id;
  out["browser"] = bookmark.browser;
  out["title"] = bookmark.title;
  out["url"] = bookmark.url;
  out["folderPath"] = bookmark.folder_path;
  out["addedAt"] = bookmark.added_at;
}

}  // namespace kelvo::browser_types
