// The icon resolution of the icon services, in the icon types search rows carry.

#include <variant>

#include "kelvo/icons/icon_model.h"
#include "kelvo/icons/icon_resolution.h"
#include "search_rows.h"

namespace kelvo::search_engine {

namespace {

std::optional<search::ResolvedIcon> to_row_icon(std::optional<icons::ResolvedIcon> icon) {
  if (!icon) return std::nullopt;
  return std::visit(
      [](auto& value) -> search::ResolvedIcon {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, icons::ResolvedIcon::Glyph>) {
          std::optional<std::string> color;
          if (value.color) color = std::string(icons::wire_name(*value.color));
          return {search::ResolvedIcon::Glyph{std::move(value.name), std::move(color)}};
        } else if constexpr (std::is_same_v<T, icons::ResolvedIcon::Emoji>) {
          return {search::ResolvedIcon::Emoji{std::move(value.value)}};
        } else if constexpr (std::is_same_v<T, icons::ResolvedIcon::Image>) {
          return {
              search::ResolvedIcon::Image{std::move(value.src), std::move(value.dark), value.tint}};
        } else {
          return {search::ResolvedIcon::Remote{std::move(value.url)}};
        }
      },
      icon->value);
}

// None for a tile whose colour is not one of the palette's.
std::optional<icons::ManifestIcon> to_icon_model(const search::ManifestIcon& icon) {
  if (const auto* text = std::get_if<std::string>(&icon.value)) {
    return icons::ManifestIcon{icons::ManifestIcon::Short{*text}};
  }
  if (const auto* image = std::get_if<search::ManifestIcon::Image>(&icon.value)) {
    return icons::ManifestIcon{icons::ManifestIcon::Image{image->source, image->dark, image->tint}};
  }
  const auto& tile = std::get<search::ManifestIcon::Tile>(icon.value);
  const auto color = icons::tile_color_from_wire(tile.color);
  if (!color) return std::nullopt;
  return icons::ManifestIcon{icons::ManifestIcon::Tile{tile.glyph, *color}};
}

}  // namespace

std::optional<search::ResolvedIcon> command_icon(const search::Command& command) {
  if (!command.icon) return std::nullopt;
  const auto model = to_icon_model(*command.icon);
  if (!model) return std::nullopt;
  return to_row_icon(model->resolve(command.extension, command.is_dynamic));
}

std::optional<search::ResolvedIcon> application_icon(const search::Application& application) {
  if (!application.icon) return std::nullopt;
  return to_row_icon(icons::resolve_icon(*application.icon, std::nullopt, false));
}

std::optional<search::ResolvedIcon> external_icon(std::string_view icon,
                                                  const std::optional<std::string>& extension_id) {
  std::optional<std::string_view> extension;
  if (extension_id) extension = *extension_id;
  return to_row_icon(icons::resolve_icon(icon, extension, true));
}

}  // namespace kelvo::search_engine
