#include "kelvo/extension_tray/item.h"

#include <string_view>

#include "kelvo/base/json.h"

namespace kelvo::extension_tray {

namespace {

using json = kelvo::Json;

template <class T>
void write_optional(json& out, std::string_view key, const std::optional<T>& value) {
  out[std::string(key)] = value ? json(*value) : json(nullptr);
}

}  // namespace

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
