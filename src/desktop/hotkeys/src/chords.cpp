/*
 * Converts hotkey chords between text and the modifier bits and key code of a GlobalHotkey. Raw
 * input goes through combine_modifier_and_key and canonicalize_shortcut, and parse_shortcut then
 * takes the canonical text; render_hotkey goes the other way. Two constant tables serve both
 * directions, so a canonical chord that parses renders back to the same text. Words that are not
 * in the tables come back as shortcut errors carrying the offending text.
 */
#include "chords.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "kelvo/base/ascii.h"
#include "kelvo/base/field_writer.h"
#include "kelvo/base/utf8.h"

namespace kelvo::hotkeys {

namespace {

// The name is what chord text holds and the code is what GlobalHotkey holds. Lookups take the
// first match in either direction, so names and codes must each stay unique for the round trip to
// work.
struct KeyName {
  std::string_view name;
  std::string_view code;
};

// clang-format off
constexpr std::array<KeyName, 82> kChordKeys = {{
    {"A", "KeyA"}, {"B", "KeyB"}, {"C", "KeyC"}, {"D", "KeyD"}, {"E", "KeyE"}, {"F", "KeyF"},
    {"G", "KeyG"}, {"H", "KeyH"}, {"I", "KeyI"}, {"J", "KeyJ"}, {"K", "KeyK"}, {"L", "KeyL"},
    {"M", "KeyM"}, {"N", "KeyN"}, {"O", "KeyO"}, {"P", "KeyP"}, {"Q", "KeyQ"}, {"R", "KeyR"},
    {"S", "KeyS"}, {"T", "KeyT"}, {"U", "KeyU"}, {"V", "KeyV"}, {"W", "KeyW"}, {"X", "KeyX"},
    {"Y", "KeyY"}, {"Z", "KeyZ"},
    {"0", "Digit0"}, {"1", "Digit1"}, {"2", "Digit2"}, {"3", "Digit3"}, {"4", "Digit4"},
    {"5", "Digit5"}, {"6", "Digit6"}, {"7", "Digit7"}, {"8", "Digit8"}, {"9", "Digit9"},
    {"F1", "F1"}, {"F2", "F2"}, {"F3", "F3"}, {"F4", "F4"}, {"F5", "F5"}, {"F6", "F6"},
    {"F7", "F7"}, {"F8", "F8"}, {"F9", "F9"}, {"F10", "F10"}, {"F11", "F11"}, {"F12", "F12"},
    {"F13", "F13"}, {"F14", "F14"}, {"F15", "F15"}, {"F16", "F16"}, {"F17", "F17"},
    {"F18", "F18"}, {"F19", "F19"}, {"F20", "F20"}, {"F21", "F21"}, {"F22", "F22"},
    {"F23", "F23"}, {"F24", "F24"},
    {"Space", "Space"},
    {"-", "Minus"}, {"=", "Equal"}, {"[", "BracketLeft"}, {"]", "BracketRight"},
    {"\\", "Backslash"}, {";", "Semicolon"}, {"'", "Quote"},
    {"`", "Backquote"}, {",", "Comma"}, {".", "Period"}, {"/", "Slash"},
    {"ArrowUp", "ArrowUp"}, {"ArrowDown", "ArrowDown"}, {"ArrowLeft", "ArrowLeft"},
    {"ArrowRight", "ArrowRight"},
    {"Home", "Home"}, {"End", "End"}, {"PageUp", "PageUp"}, {"PageDown", "PageDown"},
    {"Delete", "Delete"}, {"Insert", "Insert"},
}};
// clang-format on

struct ModifierWord {
  std::string_view word;
  std::uint8_t bit;
};

// Canonical order.
constexpr std::array<ModifierWord, 4> kModifierWords = {{{"Control", platform::kModControl},
                                                         {"Alt", platform::kModAlt},
                                                         {"Shift", platform::kModShift},
                                                         {"Super", platform::kModSuper}}};

// The result has at least one part, even for empty text, so callers may use back() on it. Empty
// parts are kept: "Alt++A" gives "Alt", "" and "A". The parts are views into the text, which must
// outlive them.
std::vector<std::string_view> split_at_plus(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
}

std::optional<std::uint8_t> modifier_bit(std::string_view word) {
  for (const auto& modifier : kModifierWords)
    if (modifier.word == word) return modifier.bit;
  return std::nullopt;
}

// Walks the table and not the input, which is what fixes the order: Shift and Control bits give
// "Control+Shift+", ready for the key to be appended. Zero bits give an empty prefix.
std::string modifier_prefix(std::uint8_t bits) {
  std::string out;
  for (const auto& modifier : kModifierWords) {
    if ((bits & modifier.bit) == 0) continue;
    out += modifier.word;
    out += '+';
  }
  return out;
}

AppError shortcut_error(std::string_view message, std::string_view placeholder) {
  return AppError::shortcut(std::string(message) + std::string(placeholder));
}

}  // namespace

const std::array<std::string_view, 82>& valid_shortcut_keys() {
  // Built on the first call and then shared; the views point at string literals, so they stay
  // valid for the whole run.
  static const std::array<std::string_view, 82> names = [] {
    std::array<std::string_view, 82> out{};
    std::transform(kChordKeys.begin(), kChordKeys.end(), out.begin(),
                   [](const KeyName& key) { return key.name; });
    return out;
  }();
  return names;
}

std::string combine_modifier_and_key(std::string_view modifier, std::string_view key) {
  const std::string_view trimmed = utf8::trim_white_space(modifier);
  // " None " with "F5" gives "F5"; "Ctrl" with "K" gives "Ctrl+K", which still has to be made
  // canonical.
  if (trimmed.empty() || ascii::iequals(trimmed, "none")) return std::string(key);
  return std::string(trimmed) + "+" + std::string(key);
}

Expected<std::string, AppError> canonicalize_shortcut(std::string_view chord) {
  std::vector<std::string_view> parts;
  for (std::string_view part : split_at_plus(chord)) {
    part = utf8::trim_white_space(part);
    // Dropping empty parts makes "Alt++A" read as "Alt+A". It also leaves "Alt+" with "Alt" as its
    // key, which passes here and is refused by parse_shortcut.
    if (!part.empty()) parts.push_back(part);
  }
  if (parts.empty()) return Unexpected(shortcut_error("Empty shortcut: ", chord));
  std::uint8_t bits = 0;
  // Each part but the last must be a modifier. Collecting them as bits removes duplicates and the
  // typed order: "Shift+Ctrl+Shift+A" becomes "Control+Shift+A".
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // The alias is handled here and kept out of the table, so rendering has a single spelling for
    // Control.
    const auto bit = parts[i] == "Ctrl" ? std::optional<std::uint8_t>(platform::kModControl)
                                        : modifier_bit(parts[i]);
    if (!bit) return Unexpected(shortcut_error("Invalid modifier: ", parts[i]));
    bits |= *bit;
  }
  return modifier_prefix(bits) + std::string(parts.back());
}

Expected<std::string, AppError> get_code_from_string(std::string_view name) {
  for (const auto& key : kChordKeys)
    if (key.name == name) return std::string(key.code);
  return Unexpected(shortcut_error("Invalid key: ", name));
}

Expected<GlobalHotkey, AppError> parse_shortcut(std::string_view chord) {
  const std::vector<std::string_view> parts = split_at_plus(chord);
  // An empty chord yields one empty part, so it ends as an invalid key error here.
  auto code = get_code_from_string(parts.back());
  if (!code) return Unexpected(std::move(code).error());
  GlobalHotkey hotkey{0, std::move(*code)};
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto bit = modifier_bit(parts[i]);
    if (!bit) return Unexpected(shortcut_error("Invalid modifier: ", parts[i]));
    hotkey.modifiers |= *bit;
  }
  return hotkey;
}

std::optional<std::string> render_hotkey(const GlobalHotkey& hotkey) {
  // Bits outside the four modifier words are left out of the text without an error.
  for (const auto& key : kChordKeys)
    if (key.code == hotkey.code) return modifier_prefix(hotkey.modifiers) + std::string(key.name);
  return std::nullopt;
}

KELVO_FIELDS(ShortcutConfig, modifier, key);
KELVO_FIELDS_TO_JSON(ShortcutConfig);

}  // namespace kelvo::hotkeys
