#pragma once
// A system-wide hotkey as the global-shortcut service registers it and
// reports its presses: a set of modifiers and one key, the key named by its
// W3C KeyboardEvent code value ("KeyA", "Digit0", "Space", "ArrowUp"), which
// names a physical key independent of the layout.

#include <compare>
#include <cstdint>
#include <string>

namespace kelvo::platform {

// The modifier bits of a hotkey.
inline constexpr std::uint8_t kModControl = 1U << 0;
inline constexpr std::uint8_t kModAlt = 1U << 1;
inline constexpr std::uint8_t kModShift = 1U << 2;
inline constexpr std::uint8_t kModSuper = 1U << 3;

struct GlobalHotkey {
  std::uint8_t modifiers = 0;  // kMod… bits
  std::string code;

  auto operator<=>(const GlobalHotkey&) const = default;
};

}  // namespace kelvo::platform
