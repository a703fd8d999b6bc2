#include "kelvo/search_engine/command_sync.h"

#include <set>
#include <unordered_map>

#include "kelvo/aliases/alias_state.h"
#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/search_engine/search_state.h"
#include "log_source.h"

namespace kelvo::search_engine {

namespace {

using Json = kelvo::Json;

constexpr std::string_view kCommandPrefix = "cmd_";

bool protected_from_sync(std::string_view id) {
  // Run-time registrations, saved window layouts and the user's portals are
  // indexed one by one by their owners, never through the sync.
  return id.find("_dyn_") != std::string_view::npos ||
         id.starts_with("cmd_window-management_layout_") || id.starts_with("cmd_portals_");
}

bool is_blank(std::string_view text) { return utf8::trim_white_space(text).empty(); }

search::Command new_command(CommandSyncInput&& record) {
  search::Command command;
  command.id = std::move(record.id);
  command.name = std::move(record.name);
  command.extension = std::move(record.extension);
  command.trigger = std::move(record.trigger);
  command.command_type = std::move(record.command_type);
  command.icon = std::move(record.icon);
  return command;
}

// Copies what the front end decides of a command; everything the index
// learned (launches, subtitle, label, flags) stays.
void refresh(search::Command& command, const CommandSyncInput& record) {
  const bool changed = command.name != record.name || command.trigger != record.trigger ||
                       command.command_type != record.command_type || command.icon != record.icon;
  if (!changed) return;
  command.name = record.name;
  command.trigger = record.trigger;
  command.command_type = record.command_type;
  command.icon = record.icon;
}

struct Applied {
  std::size_t added = 0;
  std::size_t removed = 0;
};

}  // namespace

KELVO_FIELDS(CommandSyncResult, added, removed, total);
KELVO_FIELDS_TO_JSON(CommandSyncResult);

Expected<CommandSyncResult, AppError> sync_command_index_internal_with_aliases(
    std::vector<CommandSyncInput> commands, SearchState& state, aliases::AliasState* aliases) {
  // An id outside the command prefix would never be seen as existing and be
  // added again at every sync; refusing it keeps one item per id.
  for (const auto& record : commands) {
    if (!record.id.starts_with(kCommandPrefix)) {
      return Unexpected(AppError::validation("sync_command_index: command id '" + record.id +
                                             "' does not begin with \"cmd_\""));
    }
  }

  ExtensionNames names;
  std::unordered_map<std::string, std::size_t> latest;  // id -> index of its last record
  std::vector<std::string_view> first_seen;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const auto& record = commands[i];
    if (record.extension_name && !is_blank(*record.extension_name)) {
      names[record.extension] = *record.extension_name;
    }
    auto [it, inserted] = latest.insert_or_assign(record.id, i);
    if (inserted) first_seen.push_back(it->first);
  }
  state.set_extension_names(std::move(names));

  // Diff and change under one hold of the write lock, so a batch indexed
  // meanwhile cannot leave two items with one id.
  auto applied = state.write_items([&](ItemList& items) {
    Applied outcome;
    std::set<std::string> existing;
    for (const auto& item : items) {
      if (item.id().starts_with(kCommandPrefix)) existing.insert(item.id());
    }
    std::set<std::string> gone;
    for (const auto& id : existing) {
      if (!latest.count(id) && !protected_from_sync(id)) gone.insert(id);
    }
    outcome.removed = gone.size();
    if (!gone.empty()) {
      std::erase_if(items, [&](const SearchableItem& item) { return gone.count(item.id()) != 0; });
    }
    for (auto& item : items) {
      auto* command = std::get_if<search::Command>(&item.value);
      if (command == nullptr) continue;
      if (auto it = latest.find(command->id); it != latest.end())
        refresh(*command, commands[it->second]);
    }
    for (std::string_view id : first_seen) {
      if (existing.count(std::string(id))) continue;
      items.push_back(SearchableItem{new_command(std::move(commands[latest.at(std::string(id))]))});
      ++outcome.added;
    }
    return outcome;
  });
  if (!applied) return Unexpected(AppError::lock());

  if (auto saved = state.save_items_to_db(); !saved) {
    return Unexpected(AppError::other("Failed to save index: " + saved.error().message()));
  }

  auto total = state.read_items([](const ItemList& items) {
    return static_cast<std::uint32_t>(
        std::count_if(items.begin(), items.end(),
                      [](const auto& item) { return item.id().starts_with(kCommandPrefix); }));
  });
  if (!total) return Unexpected(AppError::lock());
  log_info(kLogSource, "Command sync complete: " + std::to_string(applied->added) + " added, " +
                           std::to_string(applied->removed) + " removed, " +
                           std::to_string(*total) + " total commands");

  if (aliases != nullptr) {
    auto ids = state.all_ids();
    if (!ids) return Unexpected(AppError::lock());
    // Only command aliases: the sync says nothing about applications, which
    // may simply not be indexed again yet.
    static_cast<void>(aliases->prune_orphans(
        *ids, [](std::string_view object_id) { return object_id.starts_with(kCommandPrefix); }));
  }
  return CommandSyncResult{static_cast<std::uint32_t>(applied->added),
                           static_cast<std::uint32_t>(applied->removed), *total};
}

}  // namespace kelvo::search_engine
