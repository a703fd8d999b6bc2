#include "kelvo/search/icon.h"

#include <nlohmann/json.hpp>

namespace kelvo::search {

Expected<ManifestIcon, std::string> manifest_icon_from_json(const nlohmann::json& value) {
  try {
    ManifestIcon icon;
    from_json(value, icon);
    return icon;
  } catch (const icons::IconParseError& error) {
    return Unexpected(std::string(error.what()));
  }
}

}  // namespace kelvo::search
