#pragma once
// The TOML reader recurses per nesting level and per key part when it builds
// and frees its tree; a text nested deeper, or with longer key paths, than
// any configuration is refused before it is read, so that reading it cannot
// exhaust the stack.

#include <cstddef>
#include <string_view>

namespace kelvo::cli_config_cleanup {

inline constexpr std::size_t kMaxTomlNesting = 128;   // arrays and inline tables
inline constexpr std::size_t kMaxTomlKeyParts = 128;  // of one dotted key or header

// False when brackets and braces outside strings and comments nest deeper
// than kMaxTomlNesting, or a key path has more parts than kMaxTomlKeyParts.
// Looks at nothing else: whether the text is TOML is the reader's to say.
bool toml_within_bounds(std::string_view text);

}  // namespace kelvo::cli_config_cleanup
