#include "kelvo/search_engine/search_state.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>
#include <unordered_map>

#include "item_table.h"
#include "kelvo/search/text.h"
#include "kelvo/storage/search_index.h"
#include "query_caches.h"

namespace kelvo::search_engine {

namespace {

bool has_prefix(std::string_view id, std::string_view prefix) { return id.starts_with(prefix); }

// Whole seconds since the Unix epoch, low 32 bits; 0 before the epoch.
std::uint32_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds));
}

search::Command& command_of(SearchableItem& item) { return std::get<search::Command>(item.value); }

SearchableItem dynamic_item(std::string_view extension_id, const RegisteredCommand& registered) {
  search::Command command;
  command.id = dynamic_command_prefix(extension_id) + registered.id;
  command.name = registered.name;
  command.extension = std::string(extension_id);
  command.trigger = search::to_lower(registered.name);
  command.command_type = "command";
  command.subtitle = registered.description;
  command.type_label = registered.type_label;
  if (registered.icon)
    command.icon = search::ManifestIcon{search::ManifestIcon::Short{*registered.icon}};
  command.has_arguments = registered.has_arguments;
  command.is_dynamic = true;
  return SearchableItem{std::move(command)};
}

}  // namespace

std::string dynamic_command_prefix(std::string_view extension_id) {
  return "cmd_" + std::string(extension_id) + "_dyn_";
}

SearchState::SearchState(storage::DataStore store, ItemList items, FavoriteSet favorites,
                         std::optional<std::filesystem::path> icon_cache)
    : data_store_(std::move(store)),
      icon_cache_(std::move(icon_cache)),
      items_(std::move(items)),
      favorites_(std::move(favorites)),
      caches_(std::make_shared<QueryCaches>()) {}

SearchResult SearchState::save_items_to_db() {
  std::lock_guard serialised(save_mutex_);
  auto rows = items_.read([](const ItemList& items) { return encode_rows(items); });
  if (!rows) return Unexpected(SearchError::lock_error());
  auto connection = data_store_.conn();
  if (!connection) return Unexpected(SearchError::other(connection.error().message()));
  return save_rows(**connection, *rows);
}

SearchResult SearchState::put_items(ItemList incoming) {
  // Same outcome as replacing one item after the other, in one pass: the
  // held items with an incoming id go, and of incoming items sharing an id
  // only the last stays.
  std::vector<bool> keep(incoming.size(), false);
  std::unordered_map<std::string_view, std::size_t> last;
  for (std::size_t i = 0; i < incoming.size(); ++i) last[incoming[i].id()] = i;
  for (const auto& [id, i] : last) keep[i] = true;
  auto put = write_items([&](ItemList& items) {
    std::erase_if(items, [&](const SearchableItem& held) { return last.count(held.id()) != 0; });
    for (std::size_t i = 0; i < incoming.size(); ++i) {
      if (keep[i]) items.push_back(std::move(incoming[i]));
    }
  });
  if (!put) return Unexpected(SearchError::lock_error());
  return {};
}

SearchResult SearchState::batch_index(ItemList items) {
  if (auto put = put_items(std::move(items)); !put) return put;
  return save_items_to_db();
}

SearchResult SearchState::index_one(SearchableItem item) {
  if (item.application() != nullptr && !has_prefix(item.id(), "app_")) {
    return Unexpected(SearchError::other("Application ID is invalid"));
  }
  if (item.command() != nullptr && !has_prefix(item.id(), "cmd_")) {
    return Unexpected(SearchError::other("Command ID is invalid"));
  }
  ItemList one;
  one.push_back(std::move(item));
  return batch_index(std::move(one));
}

SearchResult SearchState::record_usage(std::string_view id) {
  const std::uint32_t now = now_seconds();
  auto recorded = items_.write([&](ItemList& items) {
    auto it = std::find_if(items.begin(), items.end(),
                           [&](const SearchableItem& item) { return item.id() == id; });
    if (it == items.end()) return;
    std::visit(
        [&](auto& record) {
          record.usage_count += 1;  // unsigned: wraps at the limit
          record.last_used_at = now;
        },
        it->value);
    items_changes_.fetch_add(1, std::memory_order_release);
  });
  if (!recorded) return Unexpected(SearchError::lock_error());
  return {};
}

Expected<bool, SearchError> SearchState::set_favorite(const std::string& id, bool favorite) {
  auto indexed = items_.read([&](const ItemList& items) {
    return std::any_of(items.begin(), items.end(),
                       [&](const SearchableItem& item) { return item.id() == id; });
  });
  if (!indexed) return Unexpected(SearchError::lock_error());
  if (!*indexed) return false;
  {
    auto connection = data_store_.conn();
    if (!connection) return Unexpected(SearchError::other(connection.error().message()));
    if (auto written = storage::search_index::set_favorite(**connection, id, favorite); !written)
      return Unexpected(SearchError::other(written.error().text()));
  }
  auto changed = favorites_.write([&](FavoriteSet& favorites) {
    if (favorite) {
      favorites.insert(id);
    } else {
      favorites.erase(id);
    }
    favorites_changes_.fetch_add(1, std::memory_order_release);
  });
  if (!changed) return Unexpected(SearchError::lock_error());
  return true;
}

Expected<std::uint32_t, SearchError> SearchState::favorite_count() const {
  auto count = favorites_.read([](const FavoriteSet& favorites) {
    return static_cast<std::uint32_t>(
        std::min<std::size_t>(favorites.size(), std::numeric_limits<std::uint32_t>::max()));
  });
  if (!count) return Unexpected(SearchError::lock_error());
  return *count;
}

std::optional<std::string> SearchState::display_title(std::string_view id) const {
  auto title = items_.read([&](const ItemList& items) -> std::optional<std::string> {
    for (const auto& item : items) {
      if (item.id() == id) return item.name();
    }
    return std::nullopt;
  });
  return title ? *title : std::nullopt;
}

void SearchState::set_extension_names(ExtensionNames names) {
  static_cast<void>(extension_names_.write([&](ExtensionNames& held) {
    held = std::move(names);
    extension_names_changes_.fetch_add(1, std::memory_order_release);
  }));
}

SearchResult SearchState::update_command_subtitle(const std::string& id,
                                                  std::optional<std::string> subtitle) {
  if (!has_prefix(id, "cmd_")) {
    return Unexpected(SearchError::other("Invalid command ID for subtitle update: " + id));
  }
  auto found = write_items([&](ItemList& items) {
    for (auto& item : items) {
      if (item.command() != nullptr && item.id() == id) {
        command_of(item).subtitle = std::move(subtitle);
        return true;
      }
    }
    return false;
  });
  if (!found) return Unexpected(SearchError::lock_error());
  if (!*found) return Unexpected(SearchError::not_found(id));
  return save_items_to_db();
}

SearchResult SearchState::replace_dynamic_commands(std::string_view extension_id,
                                                   const std::vector<RegisteredCommand>& commands) {
  const std::string prefix = dynamic_command_prefix(extension_id);
  ItemList wanted;
  wanted.reserve(commands.size());
  for (const auto& registered : commands) wanted.push_back(dynamic_item(extension_id, registered));

  auto replaced = write_items([&](ItemList& items) {
    // A registration made again keeps what the index learned of its launches.
    std::unordered_map<std::string, std::pair<std::uint32_t, std::optional<std::uint32_t>>> learned;
    for (const auto& item : items) {
      if (has_prefix(item.id(), prefix) && !learned.count(item.id())) {
        learned.emplace(item.id(), std::make_pair(item.usage_count(), item.last_used_at()));
      }
    }
    std::erase_if(items, [&](const SearchableItem& item) { return has_prefix(item.id(), prefix); });
    for (auto& item : wanted) {
      std::erase_if(items, [&](const SearchableItem& held) { return held.id() == item.id(); });
      if (auto it = learned.find(item.id()); it != learned.end()) {
        command_of(item).usage_count = it->second.first;
        command_of(item).last_used_at = it->second.second;
      }
      items.push_back(std::move(item));
    }
  });
  if (!replaced) return Unexpected(SearchError::lock_error());
  return save_items_to_db();
}

SearchResult SearchState::reset(const std::optional<std::filesystem::path>& icon_cache) {
  if (!write_items([](ItemList& items) { items.clear(); })) {
    return Unexpected(SearchError::lock_error());
  }
  auto emptied = favorites_.write([&](FavoriteSet& favorites) {
    favorites.clear();
    favorites_changes_.fetch_add(1, std::memory_order_release);
  });
  if (!emptied) return Unexpected(SearchError::lock_error());
  {
    auto connection = data_store_.conn();
    if (!connection) return Unexpected(SearchError::other(connection.error().message()));
    if (auto cleared = storage::search_index::clear_favorites(**connection); !cleared)
      return Unexpected(SearchError::other(cleared.error().text()));
  }
  if (auto saved = save_items_to_db(); !saved) return saved;
  if (icon_cache) {
    std::error_code ignored;
    if (std::filesystem::exists(*icon_cache, ignored))
      std::filesystem::remove_all(*icon_cache, ignored);
  }
  return {};
}

SearchResult SearchState::remove(std::string_view id) {
  auto removed = write_items([&](ItemList& items) {
    return std::erase_if(items, [&](const SearchableItem& item) { return item.id() == id; }) > 0;
  });
  if (!removed) return Unexpected(SearchError::lock_error());
  if (!*removed) return {};
  return save_items_to_db();
}

Expected<std::set<std::string>, SearchError> SearchState::all_ids() const {
  auto ids = items_.read([](const ItemList& items) {
    std::set<std::string> ids;
    for (const auto& item : items) ids.insert(item.id());
    return ids;
  });
  if (!ids) return Unexpected(SearchError::lock_error());
  return std::move(*ids);
}

Expected<ItemList, SearchError> SearchState::items_copy() const {
  auto copy = items_.read([](const ItemList& items) { return items; });
  if (!copy) return Unexpected(SearchError::lock_error());
  return std::move(*copy);
}

Expected<ExtensionNames, SearchError> SearchState::extension_names() const {
  auto copy = extension_names_.read([](const ExtensionNames& names) { return names; });
  if (!copy) return Unexpected(SearchError::lock_error());
  return std::move(*copy);
}

}  // namespace kelvo::search_engine
