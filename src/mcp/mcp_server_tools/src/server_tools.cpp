/*
 * Checks tool ids against the fixed list, converts names to that form, and finds the program path.
 * Conversion does not consult the list, so an unknown name still needs is_server_tool to reject
 * it.
 */
#include "kelvo/mcp_server_tools/server_tools.h"

#include <algorithm>

#include "kelvo/base/utf8.h"

namespace kelvo::mcp_server_tools {

bool is_server_tool(std::string_view id) {
  return std::find(kServerToolIds.begin(), kServerToolIds.end(), id) != kServerToolIds.end();
}

std::string server_tool_id(std::string_view name) {
  constexpr std::string_view kColonPrefix = "builtin:";
  constexpr std::string_view kUnderscorePrefix = "builtin__";
  // One prefix goes at most: "builtin:builtin__fs_read" gives "builtin--fs-read", which is not a
  // listed id.
  if (name.starts_with(kColonPrefix)) {
    name.remove_prefix(kColonPrefix.size());
  } else if (name.starts_with(kUnderscorePrefix)) {
    name.remove_prefix(kUnderscorePrefix.size());
  }
  std::string id(name);
  std::replace(id.begin(), id.end(), '_', '-');
  return id;
}

std::string resolve_kelvo_mcp_exe_path(const std::optional<std::filesystem::path>& exe_override) {
  if (exe_override) return utf8::lossy(exe_override->string());
  std::error_code no_executable;
  // The error_code overload reports a failed read without throwing.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", no_executable);
  if (no_executable || executable.empty()) return "kelvo";
  return utf8::lossy(executable.string());
}

}  // namespace kelvo::mcp_server_tools
