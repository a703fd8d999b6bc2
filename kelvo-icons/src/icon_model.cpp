/*
 * Converts icons between JSON and the model, and tile colours between enum, wire name and theme
 * token. Reading goes through from_json, which sorts a value into the short, image or tile form
 * and throws IconParseError for whatever fits none of them. Writing goes through two templates,
 * write_manifest and write_resolved, which both to_json and to_wire_text call, so the two outputs
 * have the same fields.
 */
#include "kelvo/icons/icon_model.h"

#include <array>

#include "kelvo/base/invalid_type.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/json_text.h"
#include "kelvo/base/utf8.h"

namespace kelvo::icons {
namespace {

// Indexed by the enum's value, so the order must follow TileColor, as that of kTileColorNames
// must: Teal is 3 and gives "--tile-teal".
constexpr std::array<std::string_view, 8> kThemeTokens = {
    "--tile-red",  "--tile-orange", "--tile-green", "--tile-teal",
    "--tile-blue", "--tile-purple", "--tile-pink",  "--tile-gray"};

// The reader's standard texts for a value of the wrong JSON type.
std::string describe(const kelvo::Json& value) {
  switch (value.type()) {
    case kelvo::Json::value_t::null:
      return "null";
    case kelvo::Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case kelvo::Json::value_t::number_integer:
    case kelvo::Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case kelvo::Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case kelvo::Json::value_t::string:
      // Strings take dump_lossy because dump() by default throws on text that is not valid UTF-8,
      // which would replace the intended error with another.
      return "string " + dump_lossy(value);
    case kelvo::Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

[[noreturn]] void invalid_type(const kelvo::Json& value, std::string_view expected) {
  throw IconParseError(kelvo::invalid_type(describe(value), expected));
}

// An explicit null counts as an absent key, so {"source": "a.svg", "dark": null} reads as an image
// without a dark variant. A value of another type than string throws.
std::optional<std::string> optional_text(const kelvo::Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) invalid_type(*it, "a string");
  return it->get<std::string>();
}

// The short form becomes a bare string, the other two an object without a tag: from_json tells
// them apart by their keys.
template <class Json>
Json write_manifest(const ManifestIcon& icon) {
  if (const auto* short_form = std::get_if<ManifestIcon::Short>(&icon.value))
    return Json(short_form->text);
  Json out = Json::object();
  if (const auto* image = std::get_if<ManifestIcon::Image>(&icon.value)) {
    out["source"] = image->source;
    if (image->dark) out["dark"] = *image->dark;
    // Tests whether tint was given, not its value, so an authored false is written and survives a
    // round trip. An unset one leaves no key.
    if (image->tint) out["tint"] = *image->tint;
    return out;
  }
  const auto& tile = std::get<ManifestIcon::Tile>(icon.value);
  out["glyph"] = tile.glyph;
  out["color"] = std::string(wire_name(tile.color));
  return out;
}

// Here the forms carry a "kind" tag, since an emoji and a glyph could not be told apart by a bare
// text. The last branch takes what is left of the variant, now Remote; a form added to
// ResolvedIcon needs its own branch before it.
template <class Json>
Json write_resolved(const ResolvedIcon& icon) {
  Json out = Json::object();
  std::visit(
      [&out](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, ResolvedIcon::Glyph>) {
          out["kind"] = "glyph";
          out["name"] = v.name;
          if (v.color) out["color"] = std::string(wire_name(*v.color));
        } else if constexpr (std::is_same_v<V, ResolvedIcon::Emoji>) {
          out["kind"] = "emoji";
          out["value"] = v.value;
        } else if constexpr (std::is_same_v<V, ResolvedIcon::Image>) {
          out["kind"] = "image";
          out["src"] = v.src;
          if (v.dark) out["dark"] = *v.dark;
          if (v.tint) out["tint"] = *v.tint;
        } else {
          out["kind"] = "remote";
          out["url"] = v.url;
        }
      },
      icon.value);
  return out;
}

}  // namespace

std::string_view wire_name(TileColor color) { return kTileColorNames[static_cast<int>(color)]; }

std::string_view theme_token(TileColor color) { return kThemeTokens[static_cast<int>(color)]; }

// The match is exact, so "Red" gives none. The index found is the enum's value, which holds only
// while names and enumerators share one order.
std::optional<TileColor> tile_color_from_wire(std::string_view text) {
  for (std::size_t i = 0; i < kTileColorNames.size(); ++i)
    if (kTileColorNames[i] == text) return static_cast<TileColor>(i);
  return std::nullopt;
}

void from_json(const kelvo::Json& in, TileColor& out) {
  if (!in.is_string()) invalid_type(in, "a tile colour");
  const auto& text = in.get_ref<const std::string&>();
  const auto color = tile_color_from_wire(text);
  // The message lists the accepted names from the table, as "`red`, `orange`, ...", so a new
  // colour appears in it without a change here.
  if (!color) {
    std::string message = "unknown variant `" + utf8::lossy(text) + "`, expected one of ";
    for (std::size_t i = 0; i < kTileColorNames.size(); ++i)
      message.append(i ? ", `" : "`").append(kTileColorNames[i]).append("`");
    throw IconParseError(message);
  }
  out = *color;
}

void to_json(kelvo::Json& out, TileColor color) { out = std::string(wire_name(color)); }

void from_json(const kelvo::Json& in, ManifestIcon& out) {
  if (in.is_string()) {
    out = ManifestIcon{ManifestIcon::Short{in.get<std::string>()}};
    return;
  }
  if (!in.is_object()) throw IconParseError("icon must be a string or an object");
  // Keys are checked before any value is read, so a misspelt "sorce" is reported by name and not
  // as a missing source. A key outside the list is refused even when its value is null.
  for (const auto& [key, value] : in.items()) {
    if (key != "source" && key != "dark" && key != "tint" && key != "glyph" && key != "color")
      throw IconParseError("unknown field `" + utf8::lossy(key) +
                           "`, expected one of `source`, `dark`, `tint`, `glyph`, `color`");
  }
  auto source = optional_text(in, "source");
  auto dark = optional_text(in, "dark");
  auto glyph = optional_text(in, "glyph");
  std::optional<bool> tint;
  if (const auto it = in.find("tint"); it != in.end() && !it->is_null()) {
    if (!it->is_boolean()) invalid_type(*it, "a boolean");
    tint = it->get<bool>();
  }
  std::optional<TileColor> color;
  if (const auto it = in.find("color"); it != in.end() && !it->is_null()) {
    TileColor parsed;
    from_json(*it, parsed);
    color = parsed;
  }
  // These test presence, not truth: {"tint": false, "glyph": "star", "color": "red"} has a field
  // from both groups and is refused.
  const bool image_group = source || dark || tint;
  const bool tile_group = glyph || color;
  if (image_group && tile_group)
    throw IconParseError("icon uses either { source, dark, tint } or { glyph, color }, not both");
  if (image_group) {
    // Reached with only dark or tint given; neither can stand without a source.
    if (!source) throw IconParseError("icon object needs a `source`");
    out = ManifestIcon{ManifestIcon::Image{std::move(*source), std::move(dark), tint}};
    return;
  }
  if (tile_group) {
    // A tile has no default colour, so a glyph alone is refused, as is a colour alone.
    if (!glyph || !color) throw IconParseError("icon { glyph, color } needs both fields");
    out = ManifestIcon{ManifestIcon::Tile{std::move(*glyph), *color}};
    return;
  }
  // An empty object ends here, and so does one whose fields are all null.
  throw IconParseError("icon object needs { source } or { glyph, color }");
}

// Both kept by hand: unions of forms, each written by the template the wire text shares.
void to_json(kelvo::Json& out, const ManifestIcon& icon) {
  out = write_manifest<kelvo::Json>(icon);
}
void to_json(kelvo::Json& out, const ResolvedIcon& icon) {
  out = write_resolved<kelvo::Json>(icon);
}

ManifestIcon parse_manifest_icon(std::string_view json_text) {
  // get() finds the from_json above by the type's namespace and fills a default-constructed
  // ManifestIcon, so the type must stay default-constructible.
  return kelvo::parse_json(json_text).get<ManifestIcon>();
}

std::string to_wire_text(const ManifestIcon& icon) {
  return dump_lossy(write_manifest<kelvo::Json>(icon));
}
std::string to_wire_text(const ResolvedIcon& icon) {
  return dump_lossy(write_resolved<kelvo::Json>(icon));
}

}  // namespace kelvo::icons
