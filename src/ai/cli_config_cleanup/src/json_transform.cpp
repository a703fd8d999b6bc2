#include <string>
#include <utility>

#include "config_transforms.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_sorted.h"
#include "kelvo/base/strict_json.h"

namespace kelvo::cli_config_cleanup {

namespace {

bool is_our_entry(const kelvo::Json& entry, const std::optional<std::string>& executable_name) {
  if (!entry.is_object()) return false;
  const auto args = entry.find("args");
  const bool args_match = args != entry.end() && args->is_array() && args->size() == 1 &&
                          (*args)[0].is_string() && (*args)[0].get<std::string>() == "mcp-server";
  const auto command = entry.find("command");
  const bool command_matches = command != entry.end() && command->is_string() &&
                               is_matching_binary(command->get<std::string>(), executable_name);
  return args_match && command_matches;
}

}  // namespace

TransformResult cleanup_json_text(const std::string& text,
                                  const std::optional<std::string>& executable_name) {
  kelvo::Json root;
  try {
    root = strict_json::parse_exact(text, "config");
  } catch (const strict_json::Error&) {
    return {TransformResult::Kind::Unchanged, CleanupOutcome::Unreadable, {}};
  }
  if (!root.is_object()) return {TransformResult::Kind::Unchanged, CleanupOutcome::Unreadable, {}};
  const auto servers = root.find("mcpServers");
  if (servers == root.end() || !servers->is_object() || !servers->contains("kelvo"))
    return {TransformResult::Kind::NotPresent, CleanupOutcome::NotPresent, {}};
  if (!is_our_entry(servers->at("kelvo"), executable_name))
    return {TransformResult::Kind::Unchanged, CleanupOutcome::NotOurs, {}};
  servers->erase("kelvo");
  // The rewritten file lists every object's keys in byte order, so that it
  // reads the same whichever tool wrote it last.
  sort_object_keys(root);
  std::string rewritten = root.dump(2);
  if (!rewritten.ends_with('\n')) rewritten += '\n';
  return {TransformResult::Kind::NewText, CleanupOutcome::Removed, std::move(rewritten)};
}

}  // namespace kelvo::cli_config_cleanup
