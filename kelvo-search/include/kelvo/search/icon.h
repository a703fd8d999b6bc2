#pragma once
// Icon values that search items and rows carry. Resolving a raw icon into a
// display-ready one needs the icon services and lives with them.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>

#include "kelvo/base/expected.h"
#include "kelvo/icons/icon_model.h"

namespace kelvo::search {

// An icon as a manifest or a runtime registration writes it.
struct ManifestIcon {
  struct Image {
    std::string source;
    std::optional<std::string> dark;
    std::optional<bool> tint;
    bool operator==(const Image&) const = default;
  };
  struct Tile {
    std::string glyph;
    std::string color;
    bool operator==(const Tile&) const = default;
  };
  // Short text form: an "icon:" glyph name, an emoji or an image path.
  std::variant<std::string, Image, Tile> value;

  // Same form and same contents.
  bool operator==(const ManifestIcon&) const = default;
};

Expected<ManifestIcon, std::string> manifest_icon_from_json(const nlohmann::json& value);
void to_json(nlohmann::json& out, const ManifestIcon& icon);

// The display-ready icon of a result row, tagged by "kind".
using ResolvedIcon = icons::ResolvedIcon;

}  // namespace kelvo::search
