#include "kelvo/search/icon.h"

#include <nlohmann/json.hpp>

namespace kelvo::search {

namespace {

using Json = nlohmann::json;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

Expected<std::optional<std::string>, std::string> optional_text(const Json& object,
                                                                const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return Unexpected(std::string("icon field `") + key + "` must be a string");
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

Expected<ManifestIcon, std::string> manifest_icon_from_json(const Json& value) {
  if (value.is_string()) return ManifestIcon{value.get<std::string>()};
  if (!value.is_object()) return Unexpected(std::string("icon must be a string or an object"));

  const bool has_source = value.contains("source");
  const bool has_glyph = value.contains("glyph") || value.contains("color");
  if (has_source && has_glyph) {
    return Unexpected(
        std::string("icon uses either { source, dark, tint } or { glyph, color }, not both"));
  }
  if (has_glyph) {
    auto glyph = optional_text(value, "glyph");
    if (!glyph) return Unexpected(std::move(glyph).error());
    auto color = optional_text(value, "color");
    if (!color) return Unexpected(std::move(color).error());
    if (!*glyph || !*color)
      return Unexpected(std::string("icon { glyph, color } needs both fields"));
    return ManifestIcon{ManifestIcon::Tile{std::move(**glyph), std::move(**color)}};
  }
  if (!has_source) {
    if (value.contains("dark") || value.contains("tint")) {
      return Unexpected(std::string("icon object needs a `source`"));
    }
    return Unexpected(std::string("icon object needs { source } or { glyph, color }"));
  }

  auto source = optional_text(value, "source");
  if (!source) return Unexpected(std::move(source).error());
  if (!*source) return Unexpected(std::string("icon object needs a `source`"));
  auto dark = optional_text(value, "dark");
  if (!dark) return Unexpected(std::move(dark).error());
  std::optional<bool> tint;
  if (auto it = value.find("tint"); it != value.end() && !it->is_null()) {
    if (!it->is_boolean()) return Unexpected(std::string("icon field `tint` must be a boolean"));
    tint = it->get<bool>();
  }
  return ManifestIcon{ManifestIcon::Image{std::move(**source), std::move(*dark), tint}};
}

void to_json(Json& out, const ManifestIcon& icon) {
  std::visit(Overloaded{
                 [&out](const std::string& text) { out = text; },
                 [&out](const ManifestIcon::Image& image) {
                   out = Json{{"source", image.source}};
                   if (image.dark) out["dark"] = *image.dark;
                   if (image.tint) out["tint"] = *image.tint;
                 },
                 [&out](const ManifestIcon::Tile& tile) {
                   out = Json{{"glyph", tile.glyph}, {"color", tile.color}};
                 },
             },
             icon.value);
}

}  // namespace kelvo::search
