#pragma once
// The launcher's item index: every searchable application and command in
// memory, the favourite ids and the extension display names, each behind a
// reader-writer lock of its own (code that holds two takes `items` first).
// The list is the truth while the program runs; the "search_items" table is
// rewritten from it as a whole, "search_favorites" row by row.
//
// Every collection has a change counter that moves whenever it changes; the
// item list has a second one that launch counts do not move, so derived data
// that depends only on names and ids is rebuilt only when those change.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/base/rw_guarded.h"
#include "kelvo/search/frecency.h"
#include "kelvo/search/item.h"
#include "kelvo/search/result.h"
#include "kelvo/search/search_error.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::aliases {
class AliasState;
}

namespace kelvo::search_engine {

using search::SearchableItem;
using search::SearchError;
using ItemList = std::vector<SearchableItem>;
using FavoriteSet = std::unordered_set<std::string>;
using ExtensionNames = std::map<std::string, std::string>;
using SearchResult = Expected<void, SearchError>;
using Row = search::SearchResult;
using Rows = std::vector<Row>;
using RowsResult = Expected<Rows, SearchError>;

class QueryCaches;
struct SearchKey;

// The ids whose rows a merged search leaves out.
struct DisabledRows {
  const std::unordered_set<std::string>& applications;
  const std::vector<std::string>& extensions;
};

// The rows of a merged search with the alias match and the scope hint.
struct MergedRows {
  Rows rows;
  std::optional<search::AliasMatch> alias_match;
  std::optional<search::ScopeHint> scope_hint;
};

// What the store reads of a command an extension registers at run time.
struct RegisteredCommand {
  std::string id;
  std::string name;
  std::optional<std::string> description{};
  std::optional<std::string> icon{};
  std::optional<std::string> type_label{};
  bool has_arguments = false;  // the registration declares arguments
};

// "cmd_{extension}_dyn_"
std::string dynamic_command_prefix(std::string_view extension_id);

class SearchState {
 public:
  // `icon_cache` is the folder of cached icons that reset empties.
  SearchState(storage::DataStore store, ItemList items, FavoriteSet favorites,
              std::optional<std::filesystem::path> icon_cache = std::nullopt);

  // The whole-table save. Saves are serialised; each writes the list as it
  // was when the save encoded it, which it does under the read lock, writing
  // outside it so neither readers nor writers wait for the database.
  SearchResult save_items_to_db();

  // Each item replaces every item with its id and goes to the end; one save.
  SearchResult batch_index(ItemList items);
  // As batch_index for one item, refusing an id without its kind's prefix.
  SearchResult index_one(SearchableItem item);
  // One launch, in memory only: usage count + 1, last use now.
  SearchResult record_usage(std::string_view id);
  // True when the id is indexed; the row is written before the set changes.
  Expected<bool, SearchError> set_favorite(const std::string& id, bool favorite);
  Expected<std::uint32_t, SearchError> favorite_count() const;
  std::optional<std::string> display_title(std::string_view id) const;
  void set_extension_names(ExtensionNames names);
  SearchResult update_command_subtitle(const std::string& id, std::optional<std::string> subtitle);
  // The extension's run-time commands become exactly `commands`; a command
  // registered again keeps its launch count and last use. One save.
  SearchResult replace_dynamic_commands(std::string_view extension_id,
                                        const std::vector<RegisteredCommand>& commands);
  // Empties items and favourites (memory first), then the tables, then
  // removes `icon_cache` when given.
  SearchResult reset(const std::optional<std::filesystem::path>& icon_cache);
  // Removes every item with the id; saves only when something went.
  SearchResult remove(std::string_view id);
  Expected<std::set<std::string>, SearchError> all_ids() const;
  Expected<ItemList, SearchError> items_copy() const;
  Expected<ExtensionNames, SearchError> extension_names() const;

  // The launcher's queries; `now` is the clock frecency ages against. Each
  // takes read locks only, in the order items, favourites, extension names.
  //
  // The local index search: up to 20 rows per mode (60 for a plain query).
  RowsResult search(std::string_view query, search::WallSeconds now) const;
  // Local rows merged with the front end's rows, ranked, de-duplicated,
  // filtered, filled up to `min_results` and cut to 20.
  RowsResult merged_search_filtered(std::string_view query,
                                    std::vector<search::ExternalSearchResult> external,
                                    std::uint32_t min_results, const DisabledRows& disabled,
                                    search::WallSeconds now) const;
  // The merged rows with alias texts, the alias match and its row first,
  // and the scope hint. Alias store errors count as no alias.
  Expected<MergedRows, SearchError> merged_search_with_aliases_filtered(
      std::string_view query, std::vector<search::ExternalSearchResult> external,
      std::uint32_t min_results, const aliases::AliasState* aliases, const DisabledRows& disabled,
      search::WallSeconds now) const;
  // The row of the first item with the id, scored with its frecency.
  Expected<std::optional<Row>, SearchError> result_for_object_id(std::string_view id,
                                                                 search::WallSeconds now) const;
  // Marks each application row whose item's bundle id is in `running`.
  SearchResult mark_running(Rows& rows, const std::unordered_set<std::string>& running) const;
  // On by default; off, every search works from the item list alone (the
  // reference the caches are checked against).
  void set_query_caches(bool enabled);

  // Runs `work(const ItemList&)` under the items read lock (the query side).
  template <class F>
  auto read_items(F&& work) const {
    return items_.read(std::forward<F>(work));
  }
  template <class F>
  auto read_favorites(F&& work) const {
    return favorites_.read(std::forward<F>(work));
  }
  template <class F>
  auto read_extension_names(F&& work) const {
    return extension_names_.read(std::forward<F>(work));
  }
  // Runs `work(ItemList&)` under the items write lock, counting a change of
  // ids, names or other searchable fields (the index syncs' entry point).
  template <class F>
  auto write_items(F&& work) {
    return items_.write([&](ItemList& items) {
      count_structure_change();
      return work(items);
    });
  }

  std::uint64_t items_changes() const { return items_changes_.load(std::memory_order_acquire); }
  std::uint64_t items_structure_changes() const {
    return items_structure_changes_.load(std::memory_order_acquire);
  }
  std::uint64_t favorites_changes() const {
    return favorites_changes_.load(std::memory_order_acquire);
  }
  std::uint64_t extension_names_changes() const {
    return extension_names_changes_.load(std::memory_order_acquire);
  }

  const storage::DataStore& data_store() const { return data_store_; }
  const std::optional<std::filesystem::path>& icon_cache() const { return icon_cache_; }

 private:
  // `fast`: through the prepared index and the kept candidates.
  RowsResult search_uncached(std::string_view query, search::WallSeconds now, bool fast) const;
  // The local rows, shared with the caches when they are on: the merges copy
  // only the rows they emit.
  Expected<std::shared_ptr<const Rows>, SearchError> search_shared(std::string_view query,
                                                                   search::WallSeconds now) const;
  // The caches' key of a search now, and whether the state is still the one
  // it names.
  SearchKey search_key(std::string_view query, search::WallSeconds now) const;
  bool still_current(const SearchKey& key) const;
  // Replaces or appends under the write lock, without saving.
  SearchResult put_items(ItemList items);
  void count_structure_change() {
    items_changes_.fetch_add(1, std::memory_order_release);
    items_structure_changes_.fetch_add(1, std::memory_order_release);
  }

  storage::DataStore data_store_;
  std::optional<std::filesystem::path> icon_cache_;
  RwGuarded<ItemList> items_;
  RwGuarded<FavoriteSet> favorites_;
  RwGuarded<ExtensionNames> extension_names_;
  std::atomic<std::uint64_t> items_changes_{0};
  std::atomic<std::uint64_t> items_structure_changes_{0};
  std::atomic<std::uint64_t> favorites_changes_{0};
  std::atomic<std::uint64_t> extension_names_changes_{0};
  std::mutex save_mutex_;
  std::shared_ptr<QueryCaches> caches_;
};

}  // namespace kelvo::search_engine
