// The icon resolution of the icon services, in the icon types search rows carry.

#include <variant>

#include "kelvo/icons/icon_model.h"
#include "kelvo/icons/icon_resolution.h"
#include "search_rows.h"

namespace kelvo::search_engine {

namespace {

// Turns the icon variant of a search row into the icon services' model. Only a tile can fail, when
// its colour text has no counterpart there.
std::optional<icons::ManifestIcon> to_icon_model(const search::ManifestIcon& icon) {
  if (const auto* text = std::get_if<std::string>(&icon.value)) {
    return icons::ManifestIcon{icons::ManifestIcon::Short{*text}};
  }
  if (const auto* image = std::get_if<search::ManifestIcon::Image>(&icon.value)) {
    return icons::ManifestIcon{icons::ManifestIcon::Image{image->source, image->dark, image->tint}};
  }
  // Text and image are ruled out above, so this get relies on tile being the one alternative left;
  // with any other it would throw.
  const auto& tile = std::get<search::ManifestIcon::Tile>(icon.value);
  const auto color = icons::tile_color_from_wire(tile.color);
  if (!color) return std::nullopt;
  return icons::ManifestIcon{icons::ManifestIcon::Tile{tile.glyph, *color}};
}

}  // namespace

// No icon and an unknown tile colour both come back as nullopt, so the caller cannot tell them
// apart.
std::optional<search::ResolvedIcon> command_icon(const search::Command& command) {
  if (!command.icon) return std::nullopt;
  const auto model = to_icon_model(*command.icon);
  if (!model) return std::nullopt;
  return model->resolve(command.extension, command.is_dynamic);
}

std::optional<search::ResolvedIcon> application_icon(const search::Application& application) {
  if (!application.icon) return std::nullopt;
  // An application belongs to no extension, hence the empty extension id.
  return icons::resolve_icon(*application.icon, std::nullopt, false);
}

std::optional<search::ResolvedIcon> external_icon(std::string_view icon,
                                                  const std::optional<std::string>& extension_id) {
  std::optional<std::string_view> extension;
  // The view borrows the caller's string, which outlives the resolve call below.
  if (extension_id) extension = *extension_id;
  return icons::resolve_icon(icon, extension, true);
}

}  // namespace kelvo::search_engine
