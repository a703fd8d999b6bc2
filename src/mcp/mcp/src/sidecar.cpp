/*
 * Works out which program starts a stdio server: the command itself when the probe finds it,
 * otherwise a bundled bun or uv given equivalent arguments.
 */
#include "kelvo/mcp/sidecar.h"

#include <cstdlib>
#include <system_error>

#include "kelvo/base/utf8.h"

namespace kelvo::mcp {

// Matches bare names only, so "/usr/bin/node" gets no runtime. Keep in step with kRewrites: a
// command missing here is never given a runtime by StdioTransportFactory.
std::optional<std::string> runtime_for_command(const std::string& command) {
  if (command == "npx" || command == "bun" || command == "node") return "bun";
  if (command == "uv" || command == "uvx" || command == "python" || command == "python3")
    return "uv";
  return std::nullopt;
}

std::optional<std::filesystem::path> find_on_path(const std::string& command) {
  const char* path = std::getenv("PATH");
  if (!path || !utf8::is_valid(path)) return std::nullopt;
  const std::string_view list(path);
  std::size_t start = 0;
  for (;;) {
    const auto end = list.find(':', start);
    // An empty entry means the current directory: "/a::/b" tries /a/npx, npx, then /b/npx.
    const auto directory = list.substr(start, end == std::string_view::npos ? end : end - start);
    const auto candidate = std::filesystem::path(directory) / command;
    // With an error code, an unreadable directory is passed over instead of throwing.
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

bool system_command_exists(const std::string& command) { return find_on_path(command).has_value(); }

Expected<ResolvedCommand, McpClientError> resolve_command_with_probe(
    const std::string& command, const std::vector<std::string>& args,
    const std::optional<std::filesystem::path>& bun, const std::optional<std::filesystem::path>& uv,
    const std::function<bool(const std::string&)>& probe) {
  // An installed command wins over the bundled runtime.
  if (probe(command)) return ResolvedCommand{command, args};
  struct Rewrite {
    const char* command;
    bool on_bun;
    std::vector<std::string> leading;
    const char* named;  // the command as the error names it
  };
  // leading goes before the caller's arguments: "npx -y pkg" becomes "bun x -y pkg", and "python
  // s.py" becomes "uv run python -- s.py".
  static const std::vector<Rewrite> kRewrites = {
      {"npx", true, {"x"}, "npx"},
      {"bun", true, {}, "bun"},
      {"node", true, {"run"}, "node"},
      {"uv", false, {}, "uv"},
      {"uvx", false, {"tool", "run"}, "uvx"},
      {"python", false, {"run", "python", "--"}, "python"},
      {"python3", false, {"run", "python", "--"}, "python"},
  };
  for (const auto& rewrite : kRewrites) {
    if (command != rewrite.command) continue;
    const auto& runtime = rewrite.on_bun ? bun : uv;
    if (!runtime)
      return Unexpected(McpClientError::transport(std::string(rewrite.named) +
                                                  " not found on PATH and no bundled " +
                                                  (rewrite.on_bun ? "bun" : "uv") + " available"));
    ResolvedCommand resolved{runtime->string(), rewrite.leading};
    resolved.args.insert(resolved.args.end(), args.begin(), args.end());
    return resolved;
  }
  // An unknown command is returned unchanged; starting it will show whether it exists.
  return ResolvedCommand{command, args};
}

}  // namespace kelvo::mcp
