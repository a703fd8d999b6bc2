// The commands of the launcher's item index: index, sync, favourite, credit,
// remove, save, read and reset.

#include "kelvo/aliases/alias_state.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/search_engine/command_sync.h"
#include "kelvo/search_engine/commands.h"
#include "kelvo/search_engine/search_state.h"
#include "kelvo/search_engine/walkthrough_notices.h"
#include "kelvo/usage/usage.h"

namespace kelvo::search_engine {

namespace {

using search::SearchableItem;
using search::SearchError;
using search_engine::SearchState;

struct IndexItemArgs {
  SearchableItem item;
};
KELVO_FIELDS(IndexItemArgs, item);

struct ItemsArgs {
  std::vector<SearchableItem> items;
};
KELVO_FIELDS(ItemsArgs, items);

// Each record may arrive as an object or as an array of its values in declaration order, so
// reordering the fields of CommandSyncInput changes what callers must send.
struct SyncArgs {
  std::vector<search_engine::CommandSyncInput> commands;
};
KELVO_FIELDS(SyncArgs, commands);

struct MetadataArgs {
  search_engine::UpdateCommandMetadataInput input;
};
KELVO_FIELDS(MetadataArgs, input);

struct FavoriteArgs {
  std::string object_id;
  bool favorite = false;
};
KELVO_FIELDS(FavoriteArgs, object_id, favorite);

struct ObjectArgs {
  std::string object_id;
};
KELVO_FIELDS(ObjectArgs, object_id);

Expected<void, SearchError> index_item(IndexItemArgs args, SearchState& state) {
  return state.index_one(std::move(args.item));
}

Expected<void, SearchError> batch_index_items(ItemsArgs args, SearchState& state) {
  return state.batch_index(std::move(args.items));
}

Expected<search_engine::CommandSyncResult, AppError> sync_command_index(
    SyncArgs args, SearchState& state, aliases::AliasState& aliases) {
  // The alias state goes along because the sync also prunes the aliases of commands that are gone,
  // which the index alone could not do.
  return search_engine::sync_command_index_internal_with_aliases(std::move(args.commands), state,
                                                                 &aliases);
}

Expected<void, AppError> update_command_metadata(MetadataArgs args, SearchState& state) {
  auto updated =
      state.update_command_subtitle(args.input.command_object_id, std::move(args.input.subtitle));
  // The index reports a SearchError but this command replies with an AppError, so only the message
  // text is carried over.
  if (!updated) return Unexpected(AppError::other(updated.error().message()));
  return {};
}

Expected<bool, SearchError> set_item_favorite(ipc::Call& call, const FavoriteArgs& args,
                                              SearchState& state) {
  auto indexed = state.set_favorite(args.object_id, args.favorite);
  // An error or a false answer goes back unchanged, and no walkthrough notice is sent for it.
  if (!indexed || !*indexed) return indexed;
  // Counted after the change, so the notice carries the new number of favourites.
  auto count = state.favorite_count();
  if (!count) return Unexpected(std::move(count).error());
  search_engine::notify_favorite_walkthrough(call.managed_state(), *count);
  return true;
}

Expected<void, SearchError> record_item_usage(ipc::Call& call, const ObjectArgs& args,
                                              SearchState& state, usage::UsageState& usage) {
  // The index comes first and decides the reply: if it fails, the launch is neither added to the
  // statistics nor announced to the walkthrough.
  if (auto recorded = state.record_usage(args.object_id); !recorded) return recorded;
  // The statistics never fail a launch.
  static_cast<void>(usage.record_launch(args.object_id, usage.local_day()));
  // Reached even when the statistics could not be written, since their result is dropped above.
  search_engine::notify_walkthrough(call.managed_state(), args.object_id);
  return {};
}

Expected<void, SearchError> delete_item(const ObjectArgs& args, SearchState& state,
                                        aliases::AliasState& aliases) {
  // The item goes before its alias, so a failed removal leaves the alias in place.
  if (auto removed = state.remove(args.object_id); !removed) return removed;
  // The result is dropped on purpose: once the item is removed the command succeeds, whatever
  // becomes of the alias.
  static_cast<void>(aliases.unset_for_object_id(args.object_id));
  return {};
}

// Being a std::set, the reply holds each id once, in sorted order.
Expected<std::set<std::string>, SearchError> get_indexed_object_ids(SearchState& state) {
  return state.all_ids();
}

// The one reply of this area that is a bare string on failure.
Expected<search_engine::ItemList, std::string> get_indexed_items(SearchState& state) {
  // Works on a copy of the items, which can then be moved into the reply without touching the
  // index. Whatever error the copy gives is replaced by the fixed text below.
  auto items = state.items_copy();
  if (!items) return Unexpected(std::string("search items lock poisoned in get_indexed_items"));
  return std::move(*items);
}

Expected<void, SearchError> save_search_index(SearchState& state) {
  return state.save_items_to_db();
}

Expected<void, SearchError> reset_search_index(SearchState& state) {
  return state.reset(state.icon_cache());
}

}  // namespace

// The names callers send, each bound to its handler; a new handler is reachable only once it has a
// row here. The extern declaration in commands.h must stay included, because a const object at
// namespace scope would otherwise be private to this source file and the registry could not link
// to it.
const ipc::CommandSet kSearchIndexCommands = {
    {"index_item", ipc::Async, ipc::bind<&index_item>},
    {"batch_index_items", ipc::Async, ipc::bind<&batch_index_items>},
    {"sync_command_index", ipc::Async, ipc::bind<&sync_command_index>},
    {"update_command_metadata", ipc::Async, ipc::bind<&update_command_metadata>},
    {"set_item_favorite", ipc::Async, ipc::bind<&set_item_favorite>},
    {"record_item_usage", ipc::Async, ipc::bind<&record_item_usage>},
    {"delete_item", ipc::Async, ipc::bind<&delete_item>},
    {"get_indexed_object_ids", ipc::Async, ipc::bind<&get_indexed_object_ids>},
    {"get_indexed_items", ipc::Async, ipc::bind<&get_indexed_items>},
    {"save_search_index", ipc::Async, ipc::bind<&save_search_index>},
    {"reset_search_index", ipc::Async, ipc::bind<&reset_search_index>},
};

}  // namespace kelvo::search_engine
