#pragma once
// Hotkey chords as text: modifier words and one key name joined by "+", the
// key last ("Alt+Space", or "F5" alone). The canonical form, with the
// modifiers in the order Control, Alt, Shift, Super and no blanks, is a
// chord's identity everywhere: in the item hotkey map, in the stored
// launcher chord, and in what a press renders to. Pure functions.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/platform/global_hotkey.h"

namespace kelvo::hotkeys {

using platform::GlobalHotkey;

// The 82 key names, in the order "get_valid_shortcut_keys" lists them.
const std::array<std::string_view, 82>& valid_shortcut_keys();

// The modifier field and the key the recorder sends, as one chord: the key
// alone when the field is blank or "none" (any case).
std::string combine_modifier_and_key(std::string_view modifier, std::string_view key);

// Trims the parts, drops empty ones, accepts "Ctrl" for Control and orders the
// modifiers; the key is kept as it is and not looked up.
Expected<std::string, AppError> canonicalize_shortcut(std::string_view chord);

// A canonical chord as a hotkey: no trimming, no "Ctrl"; the key is looked up
// before any modifier.
Expected<GlobalHotkey, AppError> parse_shortcut(std::string_view chord);

// The key code of one key name, matched with exact case.
Expected<std::string, AppError> get_code_from_string(std::string_view name);

// The canonical chord of a hotkey; nothing when its key has no name.
std::optional<std::string> render_hotkey(const GlobalHotkey& hotkey);

// The launcher hotkey as the front end's settings hold it.
struct ShortcutConfig {
  std::string modifier;
  std::string key;

  static ShortcutConfig default_config() { return {"Alt", "Space"}; }
};
void to_json(kelvo::Json& out, const ShortcutConfig& config);

}  // namespace kelvo::hotkeys
