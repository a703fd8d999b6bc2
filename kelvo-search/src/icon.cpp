/*
 * Builds a ManifestIcon from a JSON value and turns an IconParseError thrown on the way into an
 * error string.
 */
#include "kelvo/search/icon.h"

#include "kelvo/base/json.h"

namespace kelvo::search {

Expected<ManifestIcon, std::string> manifest_icon_from_json(const kelvo::Json& value) {
  try {
    ManifestIcon icon;
    from_json(value, icon);
    return icon;
  } catch (const icons::IconParseError& error) {
    return Unexpected(std::string(error.what()));
  }
}

}  // namespace kelvo::search
