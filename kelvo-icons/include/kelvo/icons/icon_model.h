#pragma once
// The icon as an author writes it (ManifestIcon), its display-ready form
// (ResolvedIcon) and the palette of glyph tiles (TileColor).

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/exported_rules.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::icons {

struct ResolvedIcon;

enum class TileColor { Red, Orange, Green, Teal, Blue, Purple, Pink, Gray };
inline constexpr std::array<std::string_view, 8> kTileColorNames = {
    "red", "orange", "green", "teal", "blue", "purple", "pink", "gray"};
KELVO_ENUM_NAMES(TileColor, kTileColorNames);
KELVO_EXPORTED_NAME(TileColor, "TileColor");

std::string_view wire_name(TileColor color);
// "--tile-<color>", defined by the front end for both themes.
std::string_view theme_token(TileColor color);
std::optional<TileColor> tile_color_from_wire(std::string_view text);

// Thrown by the readers below; the message is what the containing document's
// reader reports.
struct IconParseError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

struct ManifestIcon {
  struct Short {
    std::string text;
    bool operator==(const Short&) const = default;
  };
  struct Image {
    std::string source;
    std::optional<std::string> dark;
    std::optional<bool> tint;
    bool operator==(const Image&) const = default;
  };
  struct Tile {
    std::string glyph;
    TileColor color;
    bool operator==(const Tile&) const = default;
  };

  std::variant<Short, Image, Tile> value;

  bool operator==(const ManifestIcon&) const = default;

  // Display-ready form; none when the icon cannot be shown. `remote_allowed`
  // admits "https://" only for the short form (see icon_resolution.h).
  std::optional<ResolvedIcon> resolve(std::optional<std::string_view> extension_id,
                                      bool remote_allowed) const;
  // The file texts the icon names: the short form itself, an image's source
  // then its dark variant; nothing for a tile.
  std::vector<std::string> files() const;
};

struct ResolvedIcon {
  struct Glyph {
    std::string name;
    std::optional<TileColor> color;
    bool operator==(const Glyph&) const = default;
  };
  struct Emoji {
    std::string value;
    bool operator==(const Emoji&) const = default;
  };
  struct Image {
    std::string src;
    std::optional<std::string> dark;
    std::optional<bool> tint;
    bool operator==(const Image&) const = default;
  };
  struct Remote {
    std::string url;
    bool operator==(const Remote&) const = default;
  };

  std::variant<Glyph, Emoji, Image, Remote> value;

  bool operator==(const ResolvedIcon&) const = default;
};

// JSON: the readers throw IconParseError; written keys keep the wire order
// with ordered_json (plain json sorts keys).
void from_json(const kelvo::Json& in, TileColor& out);
void to_json(kelvo::Json& out, TileColor color);

void from_json(const kelvo::Json& in, ManifestIcon& out);
void to_json(kelvo::Json& out, const ManifestIcon& icon);
void to_json(kelvo::Json& out, const ResolvedIcon& icon);

// Reads JSON text (a syntax error throws the JSON library's parse error).
ManifestIcon parse_manifest_icon(std::string_view json_text);
// Compact JSON text, keys in wire order.
std::string to_wire_text(const ManifestIcon& icon);
std::string to_wire_text(const ResolvedIcon& icon);

}  // namespace kelvo::icons
