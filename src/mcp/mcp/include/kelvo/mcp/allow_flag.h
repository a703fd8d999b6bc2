#pragma once
// The built-in tools the stdio server may offer, as named on its command line.

#include <optional>
#include <string>
#include <vector>

namespace kelvo::mcp {

// The names after "--allow" (the next argument) or "--allow=" (the rest of the
// same argument), split at commas, trimmed, empty names dropped. "--allow" as
// the last argument gives an empty list; neither form gives none.
std::optional<std::vector<std::string>> parse_mcp_allow_flag(const std::vector<std::string>& args);

}  // namespace kelvo::mcp
