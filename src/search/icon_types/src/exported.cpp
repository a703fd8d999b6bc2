/*
 * Describes the icon wire types to the catalogue of exported types. TileColor is added from its
 * C++ type, while ManifestIcon and ResolvedIcon are spelled out by hand as lists of variants.
 * install applies the registration to the managed catalogue.
 */
#include "exported.h"

#include "kelvo/exported_types/exported_types.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/icons/icon_model.h"

namespace kelvo::icon_types {

void register_icon_types(exported_types::TypeCatalogue& catalogue) {
  catalogue.add<icons::TileColor>(
      "Tile colours behind glyphs; each maps to the theme token "
      "`--tile-<color>`, defined for the light and the dark theme.");
  // The icon forms are a string-or-object and a union tagged by `kind`, which
  // no description states.
  catalogue.add(
      {.name = "ManifestIcon",
       .doc = "The `icon` field as manifest.json writes it",
       .variants = {{"string", "A glyph (`\"icon:timer\"`), an emoji or a relative file path."},
                    {"{ source: string; dark?: string; tint?: boolean }",
                     "An image file, its dark-theme replacement, drawn as a mask when tinted."},
                    {"{ glyph: string; color: TileColor }", "A built-in glyph on a tile."}}});
  // These shapes are plain text that the compiler can't compare with the icon model, so a field
  // changed there must be changed here by hand.
  catalogue.add({.name = "ResolvedIcon",
                 .doc = "A display-ready icon. Tagged by `kind` on the wire.",
                 .variants = {{"{ kind: \"glyph\"; name: string; color?: TileColor }"},
                              {"{ kind: \"emoji\"; value: string }"},
                              {"{ kind: \"image\"; src: string; dark?: string; tint?: boolean }"},
                              {"{ kind: \"remote\"; url: string }"}}});
}

void install(host::ManagedState& registry, const host::InstallEnv&) {
  // Without a catalogue in the registry nothing is registered and no error is raised, so the
  // catalogue has to be managed before this runs.
  if (auto catalogue = registry.try_get<exported_types::TypeCatalogue>())
    register_icon_types(*catalogue);
}

}  // namespace kelvo::icon_types
