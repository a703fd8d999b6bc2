#include "kelvo/browser_types/records.h"

#include <array>
#include <stdexcept>

#include "kelvo/base/invalid_type.h"
#include "kelvo/base/json.h"

namespace kelvo::browser_types {

namespace {

constexpr std::array<std::string_view, 3> kWireValues = {"chromium", "firefox", "safari"};
constexpr std::array<std::string_view, 3> kDebugForms = {"Chromium", "Firefox", "Safari"};

[[noreturn]] void refuse(std::string reason) { throw std::invalid_argument(std::move(reason)); }

std::string required_string(const kelvo::Json& object, const char* key) {
  const auto member = object.find(key);
  if (member == object.end() || member->is_null())
    refuse(std::string("missing field `") + key + "`");
  if (!member->is_string()) refuse(invalid_type(member->type_name(), "a string"));
  return member->get<std::string>();
}

}  // namespace

std::string_view wire_value(BrowserFamily family) {
  return kWireValues[static_cast<std::size_t>(family)];
}

std::string_view debug_form(BrowserFamily family) {
  return kDebugForms[static_cast<std::size_t>(family)];
}

void from_json(const kelvo::Json& value, BrowserFamily& out) {
  if (!value.is_string()) refuse(invalid_type(value.type_name(), "a browser family"));
  const auto& text = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < kWireValues.size(); ++i) {
    if (kWireValues[i] == text) {
      out = static_cast<BrowserFamily>(i);
      return;
    }
  }
  refuse("unknown variant `" + text + "`, expected one of `chromium`, `firefox`, `safari`");
}

void from_json(const kelvo::Json& value, BrowserId& out) {
  if (!value.is_object()) refuse(invalid_type(value.type_name(), "struct BrowserId"));
  const auto family = value.find("family");
  if (family == value.end() || family->is_null()) refuse("missing field `family`");
  BrowserId id;
  from_json(*family, id.family);
  id.variant = required_string(value, "variant");
  id.profile_id = required_string(value, "profileId");
  out = std::move(id);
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
