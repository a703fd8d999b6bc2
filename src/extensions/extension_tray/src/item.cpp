#include "kelvo/extension_tray/item.h"

#include <array>
#include <string_view>

#include "kelvo/base/json.h"

namespace kelvo::extension_tray {

namespace {

constexpr std::array<std::string_view, 10> kKeys = {"id",      "extensionId", "icon",    "iconPath",
                                                    "title",   "text",        "checked", "submenu",
                                                    "enabled", "separator"};

// Guards the reader's own recursion: a tree this deep is far beyond the depth
// validation accepts, and is refused here before it can exhaust the stack.
constexpr int kMaxReadDepth = 32;

using json = kelvo::Json;

template <class T>
void read_optional(const json& value, std::optional<T>& out) {
  if (value.is_null())
    out.reset();
  else
    out = value.get<T>();
}

void read_field(std::size_t index, const json& value, StatusBarItem& item, int depth);

void read_item(const json& json_value, StatusBarItem& item, int depth) {
  if (depth > kMaxReadDepth)
    throw json::other_error::create(501, "status-bar item tree nested too deeply", &json_value);
  item = StatusBarItem{};
  if (json_value.is_array()) {
    if (json_value.size() > kKeys.size())
      throw json::other_error::create(501, "status-bar item array holds more than ten values",
                                      &json_value);
    for (std::size_t i = 0; i < json_value.size(); ++i) read_field(i, json_value[i], item, depth);
    return;
  }
  if (!json_value.is_object())
    throw json::type_error::create(302, "status-bar item must be an object or an array",
                                   &json_value);
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    auto it = json_value.find(kKeys[i]);
    if (it != json_value.end()) read_field(i, *it, item, depth);
  }
}

void read_field(std::size_t index, const json& value, StatusBarItem& item, int depth) {
  switch (index) {
    case 0:
      item.id = value.get<std::string>();
      break;
    case 1:
      read_optional(value, item.extension_id);
      break;
    case 2:
      read_optional(value, item.icon);
      break;
    case 3:
      read_optional(value, item.icon_path);
      break;
    case 4:
      read_optional(value, item.title);
      break;
    case 5:
      item.text = value.get<std::string>();
      break;
    case 6:
      read_optional(value, item.checked);
      break;
    case 7:
      if (value.is_null()) {
        item.submenu.reset();
        break;
      }
      if (!value.is_array())
        throw json::type_error::create(302, "\"submenu\" must be an array", &value);
      item.submenu.emplace();
      item.submenu->reserve(value.size());
      for (const auto& child : value) read_item(child, item.submenu->emplace_back(), depth + 1);
      break;
    case 8:
      read_optional(value, item.enabled);
      break;
    case 9:
      read_optional(value, item.separator);
      break;
  }
}

template <class T>
void write_optional(json& out, std::string_view key, const std::optional<T>& value) {
  out[std::string(key)] = value ? json(*value) : json(nullptr);
}

}  // namespace

void from_json(const json& json_value, StatusBarItem& item) { read_item(json_value, item, 1); }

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
