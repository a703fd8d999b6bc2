#include "kelvo/extension_tray/item.h"

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"

namespace kelvo::extension_tray {

KELVO_FIELDS_TO_JSON(StatusBarItem);

}  // namespace kelvo::extension_tray
