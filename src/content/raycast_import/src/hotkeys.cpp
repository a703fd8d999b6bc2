/*
 * Translates hotkeys, command ids and aliases of the export into the forms the import bundle uses.
 * The functions do not depend on one another's results, except that convert_hotkey looks up its
 * key name through macos_keycode_to_key. They share only constant tables and prefixes, and each
 * answers with an empty optional for input it cannot express, so nothing is translated halfway.
 */
#include <array>

#include "kelvo/base/json.h"
#include "kelvo/base/utf8.h"
#include "layers.h"
#include "translation.h"

namespace kelvo::raycast_import {
namespace {

// macOS virtual key codes 0 to 126; "" where the code has no name here.
constexpr std::array<std::string_view, 127> kKeyNames = {
    "A",         "S",          "D",         "F",         "H",  "G",   "Z",  "X",
    "C",         "V",                                                             // 0-9
    "",          "B",          "Q",         "W",         "E",  "R",   "Y",  "T",  // 10-17
    "1",         "2",          "3",         "4",         "6",  "5",               // 18-23
    "=",         "9",          "7",         "-",         "8",  "0",               // 24-29
    "]",         "O",          "U",         "[",         "I",  "P",               // 30-35
    "Enter",     "L",          "J",         "'",         "K",  ";",               // 36-41
    "\\",        ",",          "/",         "N",         "M",  ".",               // 42-47
    "Tab",       "Space",      "`",         "Backspace",                          // 48-51
    "",          "",           "",          "",          "",   "",    "",   "",
    "",          "",           "",          "",          "",   "",    "",   "",
    "",          "",           "",          "",  // 52-71
    "",          "",           "",          "",          "",   "",    "",   "",
    "",          "",           "",          "",          "",   "",    "",   "",
    "",          "",           "",          "",                       // 72-91
    "",          "",           "",          "",                       // 92-95
    "F5",        "F6",         "F7",        "F3",        "F8", "F9",  // 96-101
    "",          "F11",        "",          "",          "",   "",    "",   "F10",
    "",          "F12",        "",          "",  // 102-113
    "Insert",    "Home",       "PageUp",    "Delete",    "F4", "End", "F2", "PageDown",
    "F1",                                               // 114-122
    "ArrowLeft", "ArrowRight", "ArrowDown", "ArrowUp",  // 123-126
};

// One bit for each modifier, so that a set of them fits in one number and can be joined with a
// bitwise or.
constexpr unsigned kControl = 1;
constexpr unsigned kAlt = 2;
constexpr unsigned kShift = 4;
constexpr unsigned kSuper = 8;

std::optional<unsigned> modifier_bits(std::string_view name) {
  if (name == "Control" || name == "Ctrl") return kControl;
  if (name == "Alt" || name == "Option") return kAlt;
  if (name == "Shift") return kShift;
  if (name == "Command" || name == "Cmd" || name == "Meta") return kSuper;
  // Stands for all four modifiers at once, 1 + 2 + 4 + 8 = 15.
  if (name == "Hyper") return kControl | kAlt | kShift | kSuper;
  return std::nullopt;
}

// Accepts a null pointer, so the result of a member lookup can be passed in unchecked.
bool is_text(const kelvo::Json* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

constexpr std::string_view kAppPrefix = "c:r:applications::*::application::=::";
constexpr std::string_view kQuicklinkPrefix = "c:r:quicklinks::*::quicklink::=::";

}  // namespace

std::optional<std::string> macos_keycode_to_key(std::uint64_t code) {
  // The position in the table is the key code, so entries must not be shifted: code 49 is "Space".
  // The range test has to come before the lookup.
  if (code >= kKeyNames.size() || kKeyNames[code].empty()) return std::nullopt;
  return std::string(kKeyNames[code]);
}

// Only a single-step shortcut with a layout-independent key code is converted. Each level of the
// JSON is checked before the next is read, and the first mismatch ends the conversion.
std::optional<std::string> convert_hotkey(const kelvo::Json& hotkey) {
  const kelvo::Json* kind = member(hotkey, "kind");
  if (kind == nullptr || !is_text(member(*kind, "type"), "SingleStep")) return std::nullopt;
  const kelvo::Json* shortcut = member(*kind, "shortcut");
  const kelvo::Json* modifiers = shortcut != nullptr ? member(*shortcut, "modifiers") : nullptr;
  if (modifiers == nullptr || !modifiers->is_array()) return std::nullopt;
  unsigned set = 0;
  for (const kelvo::Json& element : *modifiers) {
    const kelvo::Json* name = member(element, "modifier");
    if (name == nullptr || !name->is_string()) return std::nullopt;
    const auto bits = modifier_bits(name->get_ref<const std::string&>());
    // An unknown modifier drops the whole hotkey; skipping just the modifier would bind a
    // different combination.
    if (!bits) return std::nullopt;
    // Repeats do no harm: Shift together with Hyper is still 15.
    set |= *bits;
  }
  const kelvo::Json* key = member(*shortcut, "key");
  if (key == nullptr || !is_text(member(*key, "type"), "LayoutIndependent")) return std::nullopt;
  const kelvo::Json* code = member(*key, "code");
  // Only a number written as a non-negative whole number reads as unsigned.
  if (code == nullptr || !code->is_number_unsigned()) return std::nullopt;
  const auto name = macos_keycode_to_key(code->get<std::uint64_t>());
  // A key without a modifier is refused, even when its code has a name.
  if (!name || set == 0) return std::nullopt;
  std::string text;
  // The labels follow this fixed order, not the order in the file: Cmd, then Shift, with code 49
  // gives "Shift+Super+Space".
  for (const auto& [bit, label] : {std::pair{kControl, "Control"}, std::pair{kAlt, "Alt"},
                                   std::pair{kShift, "Shift"}, std::pair{kSuper, "Super"}})
    if ((set & bit) != 0) text += std::string(label) + "+";
  return text + *name;
}

// The prefix decides the kind, and the rest of the id is taken over unchanged as the path or the
// quicklink id.
std::optional<ShortcutTarget> shortcut_target_from_command_id(std::string_view id) {
  ShortcutTarget target;
  if (id.starts_with(kAppPrefix)) {
    target.kind = ShortcutTarget::Kind::App;
    target.path = std::string(id.substr(kAppPrefix.size()));
    return target;
  }
  if (id.starts_with(kQuicklinkPrefix)) {
    target.kind = ShortcutTarget::Kind::Portal;
    target.raycast_quicklink_id = std::string(id.substr(kQuicklinkPrefix.size()));
    return target;
  }
  return std::nullopt;
}

std::optional<std::string> normalize_alias(std::string_view alias) {
  std::string text(utf8::trim_white_space(alias));
  // The length is measured after trimming and in bytes, so spaces around the alias do not count
  // towards the 10.
  if (text.empty() || text.size() > 10) return std::nullopt;
  for (char& c : text) {
    // Lowering comes before the test, which therefore needs no upper-case range: " Git1 " becomes
    // "git1". Inner spaces, punctuation and the bytes of non-ASCII letters fail the test and
    // reject the alias as a whole.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
  }
  return text;
}

}  // namespace kelvo::raycast_import
