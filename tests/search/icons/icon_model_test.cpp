/*
 * Pins the JSON text of icons in both directions, along with the exact messages for input that is
 * refused. Manifest icons are parsed, compared, written and parsed again, while resolved icons are
 * only written. Most tests are tables walked by one loop, with the case's JSON added to the
 * failure trace where parsing is tested. The tile colour names checked here are the ones that
 * appear inside both kinds of icon, and the last test registers the types for the TypeScript
 * output.
 */
#include <gtest/gtest.h>

#include "kelvo/base/json.h"

#include "exported.h"
#include "kelvo/exported_types/exported_types.h"
#include "kelvo/icons/icon_model.h"

namespace kelvo::icons {
namespace {

using Short = ManifestIcon::Short;
using Image = ManifestIcon::Image;
using Tile = ManifestIcon::Tile;

// The input and the written text are kept apart because they may differ: members come back in a
// fixed order, and null members are dropped.
struct ReadCase {
  std::string json;
  ManifestIcon expected;
  std::string written;  // what writing the value gives back
};

TEST(ManifestIconRead, AcceptedFormsRoundTrip) {
  // A plain string is kept exactly, including outer spaces and the empty string. An unset tint
  // differs from false: {"source":"a.png"} is written back without a tint, while "tint":false
  // survives the trip.
  const std::vector<ReadCase> cases = {
      {R"("icon:timer")", {Short{"icon:timer"}}, R"("icon:timer")"},
      {R"("🚀")", {Short{"🚀"}}, R"("🚀")"},
      {R"(" assets/icon.png ")", {Short{" assets/icon.png "}}, R"(" assets/icon.png ")"},
      {R"("")", {Short{""}}, R"("")"},
      {R"({"source":"a.png"})", {Image{"a.png", {}, {}}}, R"({"source":"a.png"})"},
      {R"({"source":"a.png","tint":false})",
       {Image{"a.png", {}, false}},
       R"({"source":"a.png","tint":false})"},
      {R"({"tint":true,"dark":"d.png","source":"a.png"})",
       {Image{"a.png", "d.png", true}},
       R"({"source":"a.png","dark":"d.png","tint":true})"},
      {R"({"source":"a.png","glyph":null,"color":null})",
       {Image{"a.png", {}, {}}},
       R"({"source":"a.png"})"},
      {R"({"color":"orange","glyph":"timer"})",
       {Tile{"timer", TileColor::Orange}},
       R"({"glyph":"timer","color":"orange"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const ManifestIcon icon = parse_manifest_icon(c.json);
    EXPECT_EQ(icon, c.expected);
    EXPECT_EQ(to_wire_text(icon), c.written);
    // Reading the written form must give the same value, so a rewrite that reorders members or
    // drops nulls loses nothing.
    EXPECT_EQ(parse_manifest_icon(to_wire_text(icon)), icon);
  }
}

TEST(ManifestIconRead, RefusedFormsNameTheFault) {
  // The order of the checks shows in the messages. {"tint":true,"color":"red"} is refused for
  // mixing the two forms, although `source` and `glyph` are missing too. Null counts as absent, so
  // {"source":null,"glyph":null} gets the same message as {}.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"dark":"assets/icon.png"})", "icon object needs a `source`"},
      {R"({"tint":true})", "icon object needs a `source`"},
      {R"({"glyph":"timer"})", "icon { glyph, color } needs both fields"},
      {R"({"color":"red"})", "icon { glyph, color } needs both fields"},
      {R"({"source":"a.png","color":"red"})",
       "icon uses either { source, dark, tint } or { glyph, color }, not both"},
      {R"({"tint":true,"color":"red"})",
       "icon uses either { source, dark, tint } or { glyph, color }, not both"},
      {R"({})", "icon object needs { source } or { glyph, color }"},
      {R"({"source":null,"glyph":null})", "icon object needs { source } or { glyph, color }"},
      {R"({"source":"a.png","size":16})",
       "unknown field `size`, expected one of `source`, `dark`, `tint`, `glyph`, `color`"},
      {R"({"glyph":"timer","color":"Orange"})",
       "unknown variant `Orange`, expected one of `red`, `orange`, `green`, `teal`, `blue`, "
       "`purple`, `pink`, `gray`"},
      {R"({"source":7})", "invalid type: integer `7`, expected a string"},
      {R"({"source":"a.png","tint":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {"42", "icon must be a string or an object"},
      {"true", "icon must be a string or an object"},
      {"[]", "icon must be a string or an object"},
      {"null", "icon must be a string or an object"},
  };
  for (const auto& [json, message] : cases) {
    SCOPED_TRACE(json);
    try {
      parse_manifest_icon(json);
      // Reached only when nothing was thrown. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "accepted";
    } catch (const IconParseError& error) {
      // The expected message is a std::string, so the texts are compared and not two pointers.
      EXPECT_EQ(error.what(), message);
    }
  }
}

TEST(ManifestIconEquality, ComparesVariantAndEveryField) {
  const ManifestIcon base{Image{"a.png", {}, {}}};
  EXPECT_EQ(base, (ManifestIcon{Image{"a.png", {}, {}}}));
  EXPECT_NE(base, (ManifestIcon{Image{"a.png", {}, false}}));
  EXPECT_NE((ManifestIcon{Image{"a.png", {}, false}}), (ManifestIcon{Image{"a.png", {}, true}}));
  // An empty dark text is a value of its own and does not equal an unset one.
  EXPECT_NE(base, (ManifestIcon{Image{"a.png", "", {}}}));
  // The same text in another alternative is a different icon.
  EXPECT_NE(base, (ManifestIcon{Short{"a.png"}}));
  EXPECT_NE((ManifestIcon{Tile{"t", TileColor::Red}}), (ManifestIcon{Tile{"t", TileColor::Pink}}));
}

TEST(TileColorWire, EveryColourHasItsNameAndToken) {
  const std::vector<std::tuple<TileColor, std::string, std::string>> cases = {
      {TileColor::Red, "red", "--tile-red"},       {TileColor::Orange, "orange", "--tile-orange"},
      {TileColor::Green, "green", "--tile-green"}, {TileColor::Teal, "teal", "--tile-teal"},
      {TileColor::Blue, "blue", "--tile-blue"},    {TileColor::Purple, "purple", "--tile-purple"},
      {TileColor::Pink, "pink", "--tile-pink"},    {TileColor::Gray, "gray", "--tile-gray"},
  };
  for (const auto& [color, wire, token] : cases) {
    EXPECT_EQ(wire_name(color), wire);
    EXPECT_EQ(theme_token(color), token);
    // Goes through the JSON conversion, a separate entry point from the name lookup tested below.
    EXPECT_EQ(kelvo::Json(wire).get<TileColor>(), color);
  }
  // An unknown name gives an empty result here, whereas the JSON conversion throws, as the next
  // line shows for a number.
  EXPECT_FALSE(tile_color_from_wire("grey"));
  EXPECT_THROW(kelvo::Json(3).get<TileColor>(), IconParseError);
}

TEST(ResolvedIconWrite, KindFirstAndNoNulls) {
  using R = ResolvedIcon;
  // Unset optional members are left out instead of being written as null, and `kind` comes first.
  const std::vector<std::pair<ResolvedIcon, std::string>> cases = {
      {{R::Glyph{"timer", {}}}, R"({"kind":"glyph","name":"timer"})"},
      {{R::Glyph{"timer", TileColor::Teal}}, R"({"kind":"glyph","name":"timer","color":"teal"})"},
      {{R::Emoji{"🚀"}}, R"({"kind":"emoji","value":"🚀"})"},
      {{R::Image{"data:image/png;base64,AA", {}, {}}},
       R"({"kind":"image","src":"data:image/png;base64,AA"})"},
      {{R::Image{"a", "b", true}}, R"({"kind":"image","src":"a","dark":"b","tint":true})"},
      {{R::Remote{"https://x/y.png"}}, R"({"kind":"remote","url":"https://x/y.png"})"},
  };
  for (const auto& [icon, text] : cases) {
    EXPECT_EQ(to_wire_text(icon), text);
    // A plain Json sorts its keys, so a teal glyph would start with `color`. Comparing parsed
    // values checks the members without depending on their order.
    kelvo::Json plain = icon;  // the sorted form holds the same members
    EXPECT_EQ(plain, kelvo::Json::parse(text));
  }
}

TEST(IconTypes, RegisterOnceAndAgainWithoutConflict) {
  exported_types::TypeCatalogue catalogue;
  icon_types::register_icon_types(catalogue);
  // Repeating the call with the same catalogue must be accepted, so callers need not track whether
  // these types are already registered.
  icon_types::register_icon_types(catalogue);
  const auto text = exported_types::write_typescript(catalogue);
  for (const char* name : {"TileColor", "ManifestIcon", "ResolvedIcon"})
    EXPECT_NE(text.find(name), std::string::npos) << name;
}

}  // namespace
}  // namespace kelvo::icons
