#pragma once
// Keeping the indexed extension commands in step with the commands the front
// end has loaded, and the records the front end sends for it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/search/icon.h"

namespace kelvo::aliases {
class AliasState;
}

namespace kelvo::search_engine {

class SearchState;

// One command as the front end knows it.
struct CommandSyncInput {
  std::string id;  // "cmd_{extension}_{command}"
  std::string name;
  std::string extension;
  std::optional<std::string> extension_name;
  std::string trigger;
  std::string command_type;  // key "type"
  std::optional<search::ManifestIcon> icon;
};

struct CommandSyncResult {
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  std::uint32_t total = 0;  // items whose id begins with "cmd_" afterwards
};

// The run-time metadata of one command: at present its subtitle.
struct UpdateCommandMetadataInput {
  std::string command_object_id;
  std::optional<std::string> subtitle;
};

// An object or the array of field values in declaration order.
KELVO_FIELDS(CommandSyncInput, id, name, extension, extension_name, trigger, command_type, icon);
KELVO_FIELD_KEY(CommandSyncInput, command_type, "type");
KELVO_FIELDS_ARRAY_FORM(CommandSyncInput);
KELVO_FIELDS(UpdateCommandMetadataInput, command_object_id, subtitle);
KELVO_FIELDS_ARRAY_FORM(UpdateCommandMetadataInput);
void to_json(kelvo::Json& out, const CommandSyncResult& result);

// Adds new commands, refreshes changed ones (keeping what the index learned),
// removes those gone except run-time commands, layouts and portals, saves,
// and then prunes the "cmd_" aliases left without an item. A record whose id
// lacks "cmd_" refuses the whole call with nothing changed.
Expected<CommandSyncResult, AppError> sync_command_index_internal_with_aliases(
    std::vector<CommandSyncInput> commands, SearchState& state, aliases::AliasState* aliases);

}  // namespace kelvo::search_engine
