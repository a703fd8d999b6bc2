#include "kelvo/aliases/aliases.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/search/indexed_ids.h"

namespace kelvo::aliases {

Expected<void, std::string> install(host::ManagedState& registry, const host::InstallEnv&) {
  auto store = registry.try_get<storage::DataStore>();
  if (!store) return Unexpected(std::string("init alias state: the main database is not open"));
  auto aliases = AliasState::new_with_db(*store);
  if (!aliases) return Unexpected("init alias state: " + aliases.error().message());
  const auto index = registry.try_get<search::IndexedIds>();
  const auto indexed_ids = index ? index->ids() : std::nullopt;
  if (indexed_ids) {
    bool has_applications = false;
    bool has_commands = false;
    for (const auto& id : *indexed_ids) {
      has_applications = has_applications || id.starts_with("app_");
      has_commands = has_commands || id.starts_with("cmd_");
    }
    static_cast<void>((*aliases)->prune_orphans(*indexed_ids, [&](std::string_view object_id) {
      if (object_id.starts_with("app_")) return has_applications;
      if (object_id.starts_with("cmd_")) return has_commands;
      return true;
    }));
  }
  registry.manage(std::move(*aliases));
  return {};
}

}  // namespace kelvo::aliases
