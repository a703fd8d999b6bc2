#include <string>
#include <utility>

#include "config_transforms.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_cursor.h"
#include "kelvo/base/json_sorted.h"
#include "kelvo/base/utf8.h"

namespace kelvo::cli_config_cleanup {

namespace {

// Deeper than any client's configuration nests.
constexpr int kMaxDepth = 64;

// The whole file, to be written back, so kept as it is: any shape, but no
// repeated key and no integer a double would round.
std::optional<kelvo::Json> read_exactly(const std::string& text) {
  if (!utf8::is_valid(text)) return std::nullopt;
  try {
    JsonCursor cursor(text, false, kMaxDepth + 1);
    kelvo::Json root = cursor.read_value(/*refuse_repeated_keys=*/true, /*exact_integers=*/true);
    cursor.expect_end();
    return root;
  } catch (const JsonReadFailure&) {
    return std::nullopt;
  }
}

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
  auto read = read_exactly(text);
  if (!read || !read->is_object())
    return {TransformResult::Kind::Unchanged, CleanupOutcome::Unreadable, {}};
  kelvo::Json& root = *read;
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
