// Reading other MCP clients' configuration documents into server
// definitions: text the user pastes, and the files five other applications
// keep under the home directory.

#include <algorithm>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json_cursor.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/log.h"
#include "kelvo/base/small_file.h"
#include "kelvo/base/utf8.h"
#include "kelvo/mcp_lifecycle/mcp_lifecycle.h"

namespace kelvo::mcp_lifecycle {

namespace {

// A file larger than this is no configuration document; it is skipped as
// unreadable rather than held in memory.
constexpr std::size_t kConfigFileMaxBytes = 16U * 1024U * 1024U;

// Given both when the root is not an object and when the key is absent.
const char* const kNoServersObject = "JSON must have a 'mcpServers' object at the top level";

// Read by the cursor, so that a fault is worded as every other reading fault;
// a repeated key keeps its last value and nesting goes as deep as any parse.
Expected<kelvo::Json, AppError> parse_document(std::string_view text) {
  // The cursor reports faults by throwing, and the catch turns them into validation errors, so
  // callers deal with an Expected alone.
  try {
    JsonCursor cursor(text, true, static_cast<int>(kelvo::kJsonMaxDepth) + 1);
    kelvo::Json value = cursor.read_value();
    // Text left over after the first value is a fault too: without this, a document such as {}
    // followed by stray words would pass as an empty object.
    cursor.expect_end();
    return value;
  } catch (const JsonReadFailure& e) {
    return Unexpected(AppError::validation(std::string("invalid JSON: ") + e.what()));
  }
}

// The text-valued members of `value` when it is an object; others dropped.
std::map<std::string, std::string> text_members(const kelvo::Json* value) {
  // A null pointer is accepted, so the result of member_of can be passed straight in. For example,
  // {"A":"1","B":2} gives just A, and a missing or non-object value gives an empty map.
  std::map<std::string, std::string> out;
  if (value == nullptr || !value->is_object()) return out;
  for (const auto& [name, member] : value->items())
    if (member.is_string()) out[name] = member.get<std::string>();
  return out;
}

// The pointer refers into the object passed in, so it must not be used after that object is gone
// or changed. A key that is present with a JSON null gives a non-null pointer, and callers
// therefore test the type as well.
const kelvo::Json* member_of(const kelvo::Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Decides the transport by which member is present, not by any stated type. Names the entry in its
// errors so that the user can find it among several.
Expected<mcp::McpTransportSpec, AppError> entry_transport(const std::string& name,
                                                          const kelvo::Json& entry) {
  if (!entry.is_object())
    return Unexpected(AppError::validation("mcpServers." + name + " must be an object"));
  // A text url wins even when the entry has a command as well; a url of another type is passed
  // over and the command is tried.
  if (const auto* url = member_of(entry, "url"); url != nullptr && url->is_string())
    return mcp::McpTransportSpec{
        mcp::HttpSpec{url->get<std::string>(), text_members(member_of(entry, "headers"))}};
  const auto* command = member_of(entry, "command");
  if (command == nullptr || !command->is_string())
    return Unexpected(AppError::validation("mcpServers." + name +
                                           " must have either 'command' (stdio) or 'url' (http)"));
  mcp::StdioSpec stdio;
  stdio.command = command->get<std::string>();
  // Arguments that are not text are dropped and the rest keep their order: ["-y", 3, "pkg"]
  // becomes "-y", "pkg". A missing or non-list args leaves the list empty.
  if (const auto* args = member_of(entry, "args"); args != nullptr && args->is_array())
    for (const auto& arg : *args)
      if (arg.is_string()) stdio.args.push_back(arg.get<std::string>());
  stdio.env = text_members(member_of(entry, "env"));
  if (const auto* cwd = member_of(entry, "cwd"); cwd != nullptr && cwd->is_string())
    stdio.cwd = cwd->get<std::string>();
  return mcp::McpTransportSpec{std::move(stdio)};
}

}  // namespace

// A root without an mcpServers object gives an empty list, not an error, and it is left to the
// caller whether that matters. One malformed entry, however, fails the whole list, so a partial
// result is not returned.
Expected<std::vector<McpServerInstallInput>, AppError> parse_mcp_servers_from_value(
    const kelvo::Json& root) {
  std::vector<McpServerInstallInput> out;
  if (!root.is_object()) return out;
  const auto* servers = member_of(root, "mcpServers");
  if (servers == nullptr || !servers->is_object()) return out;
  std::vector<std::string> names;
  for (const auto& [name, entry] : servers->items()) names.push_back(name);
  // std::string compares as unsigned bytes: upper case before lower case.
  std::sort(names.begin(), names.end());
  // Entries are fetched by name below, so a name left in twice would yield the same server twice.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const auto& name : names) {
    auto transport = entry_transport(name, servers->at(name));
    if (!transport) return Unexpected(std::move(transport).error());
    // The key of the entry serves as both id and display name, as no other name is read from these
    // documents.
    out.push_back(McpServerInstallInput{name, name, std::nullopt, std::move(*transport)});
  }
  return out;
}

// The strict form, for pasted text: a document without mcpServers is reported, since the user
// meant to supply servers.
Expected<std::vector<McpServerInstallInput>, AppError> parse_mcp_config_json(
    std::string_view text) {
  auto root = parse_document(text);
  if (!root) return Unexpected(std::move(root).error());
  if (!root->is_object() || member_of(*root, "mcpServers") == nullptr)
    return Unexpected(AppError::validation(kNoServersObject));
  return parse_mcp_servers_from_value(*root);
}

// The lenient form, for files found on disk: {"theme":"dark"} is valid and gives an empty list.
// Broken JSON is still an error.
Expected<std::vector<McpServerInstallInput>, AppError> parse_mcp_config_json_lenient(
    std::string_view text) {
  auto root = parse_document(text);
  if (!root) return Unexpected(std::move(root).error());
  return parse_mcp_servers_from_value(*root);
}

// Pairs a source tag with a path under the home directory. Nothing is checked for existence here;
// the order is the order of the detection reply.
std::vector<std::pair<std::string, std::filesystem::path>> config_paths_for_platform(
    const std::filesystem::path& home) {
  return {
      {"claude_code", home / ".claude.json"},
      {"claude_desktop", home / "Library/Application Support/Claude/claude_desktop_config.json"},
      {"cursor", home / ".cursor/mcp.json"},
      {"windsurf", home / ".codeium/windsurf/mcp_config.json"},
      {"cline", home / ".cline/mcp_settings.json"},
  };
}

KELVO_FIELDS(McpServerInstallInput, id, display_name, description, transport);
// Gives an input its JSON form, which the assignment of the server list in detect_existing_configs
// relies on.
KELVO_FIELDS_TO_JSON(McpServerInstallInput);

// Looks at the files one after another, and a file that yields nothing is skipped without stopping
// the rest. An unknown or empty home gives an empty array, because the paths would otherwise be
// relative to the working directory.
kelvo::Json detect_existing_configs(const std::optional<std::filesystem::path>& home) {
  kelvo::Json out = kelvo::Json::array();
  if (!home || home->empty()) {
    log_warn("mcp", "[mcp] detect_existing_configs: could not determine home dir");
    return out;
  }
  for (const auto& [source, path] : config_paths_for_platform(*home)) {
    SmallFileLimits limits;
    limits.regular_only = true;
    limits.max_bytes = kConfigFileMaxBytes;
    const auto text = read_small_file(path, limits);
    // Skipped without a log line, because not having one of these applications is the ordinary
    // case; a file that is there but does not parse is logged below.
    if (!text || !utf8::is_valid(*text)) continue;
    auto servers = parse_mcp_config_json_lenient(*text);
    if (!servers) {
      log_warn("mcp", "[mcp] could not parse config at " + path.string() + ": " +
                          servers.error().message());
      continue;
    }
    if (servers->empty()) continue;
    kelvo::Json found = kelvo::Json::object();
    found["source"] = source;
    // A path need not be valid UTF-8, but the text in a JSON reply must be.
    found["path"] = utf8::lossy(path.string());
    found["servers"] = *servers;
    out.push_back(std::move(found));
  }
  return out;
}

}  // namespace kelvo::mcp_lifecycle
