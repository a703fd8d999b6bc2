#pragma once
// One node of an extension's status-bar item tree: a top-level item (one
// status-bar icon) or a row of its menu, as it crosses the IPC boundary.

#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::extension_tray {

struct StatusBarItem {
  std::string id;
  std::optional<std::string> extension_id;
  std::optional<std::string> icon;       // a text glyph
  std::optional<std::string> icon_path;  // an image reference
  std::optional<std::string> title;      // top level only
  std::string text;                      // tooltip (top level) or label (row)
  std::optional<bool> checked;
  std::optional<std::vector<StatusBarItem>> submenu;
  std::optional<bool> enabled;    // absent counts as true
  std::optional<bool> separator;  // absent counts as false

  bool operator==(const StatusBarItem&) const = default;
};

// The object form or the positional array form (at most ten values); "id"
// and "text" may be absent, which validation then judges; a null text is
// refused, a null optional left unset.
KELVO_FIELDS(StatusBarItem, id, extension_id, icon, icon_path, title, text, checked, submenu,
             enabled, separator);
KELVO_FIELDS_UNKNOWN_KEYS(StatusBarItem, Skip);
KELVO_FIELD_DEFAULTED(StatusBarItem, id);
KELVO_FIELD_DEFAULTED(StatusBarItem, text);
KELVO_FIELDS_ARRAY_FORM(StatusBarItem);
void to_json(kelvo::Json& json, const StatusBarItem& item);

}  // namespace kelvo::extension_tray
