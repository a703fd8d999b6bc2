/*
 * Tests exact membership in the tool list and converts names to the hyphenated form used there.
 * The lookup itself converts nothing, so "web_search" matches only after server_tool_id.
 */
#include "kelvo/mcp_server_tools/server_tools.h"

#include <algorithm>

namespace kelvo::mcp_server {

bool is_server_tool(std::string_view id) {
  return std::find(kServerToolIds.begin(), kServerToolIds.end(), id) != kServerToolIds.end();
}

std::string server_tool_id(std::string_view name) {
  constexpr std::string_view kColonPrefix = "builtin:";
  constexpr std::string_view kUnderscorePrefix = "builtin__";
  if (name.starts_with(kColonPrefix)) {
    name.remove_prefix(kColonPrefix.size());
  } else if (name.starts_with(kUnderscorePrefix)) {
    name.remove_prefix(kUnderscorePrefix.size());
  }
  // Works on a copy, since a string_view cannot be written through.
  std::string id(name);
  std::replace(id.begin(), id.end(), '_', '-');
  return id;
}

}  // namespace kelvo::mcp_server
