#include "kelvo/extension_tray/item.h"

#include <stdexcept>
#include <string_view>

#include "kelvo/base/field_writer.h"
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

}  // namespace

void from_json(const json& json_value, StatusBarItem& item) {
  auto read = fields::read_parsed<StatusBarItem>(json_value);
  if (!read) throw std::invalid_argument(read.error().text());
  item = std::move(*read);
}

KELVO_FIELDS_TO_JSON(StatusBarItem);

}  // namespace kelvo::extension_tray
