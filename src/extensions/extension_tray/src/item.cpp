#include "kelvo/extension_tray/item.h"

#include <stdexcept>
#include <string_view>

#include "kelvo/base/fields.h"
#include "kelvo/base/json.h"

namespace kelvo::extension_tray {

// Every member may be absent, as the positional form's missing last values
// are; a null text is refused, a null optional left unset.
KELVO_FIELDS(StatusBarItem, id, extension_id, icon, icon_path, title, text, checked, submenu,
             enabled, separator);
KELVO_FIELDS_UNKNOWN_KEYS(StatusBarItem, Skip);
KELVO_FIELDS_ARRAY_FORM(StatusBarItem);
KELVO_FIELD_DEFAULTED(StatusBarItem, id);
KELVO_FIELD_DEFAULTED(StatusBarItem, text);

namespace {

using json = kelvo::Json;

template <class T>
void write_optional(json& out, std::string_view key, const std::optional<T>& value) {
  out[std::string(key)] = value ? json(*value) : json(nullptr);
}

}  // namespace

void from_json(const json& json_value, StatusBarItem& item) {
  auto read = fields::read_parsed<StatusBarItem>(json_value);
  if (!read) throw std::invalid_argument(read.error().text());
  item = std::move(*read);
}

void to_json(json& out, const StatusBarItem& item) {
  out = json::object();
  out["id"] = item.id;
  write_optional(out, "extensionId", item.extension_id);
  write_optional(out, "icon", item.icon);
  write_optional(out, "iconPath", item.icon_path);
  write_optional(out, "title", item.title);
  out["text"] = item.text;
  write_optional(out, "checked", item.checked);
  if (item.submenu) {
    json rows = json::array();
    for (const auto& row : *item.submenu) rows.push_back(row);
    out["submenu"] = std::move(rows);
  } else {
    out["submenu"] = nullptr;
  }
  write_optional(out, "enabled", item.enabled);
  write_optional(out, "separator", item.separator);
}

}  // namespace kelvo::extension_tray
