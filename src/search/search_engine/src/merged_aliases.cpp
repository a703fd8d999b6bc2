// Aliases and the scope hint around the merged rows, the row of one indexed
// item, and the running marks of application rows.

#include <algorithm>
#include <unordered_map>

#include "kelvo/aliases/alias_state.h"
#include "kelvo/search/text.h"
#include "query_caches.h"
#include "search_rows.h"

namespace kelvo::search_engine {

namespace {

constexpr std::uint8_t kAliasTier = 0;
constexpr float kAliasScore = 1.0f;

// A null alias state, a failed lookup and an id without an alias all give nullopt, so a lookup
// failure costs the row its alias but doesn't fail the search.
std::optional<std::string> alias_of(const aliases::AliasState* aliases, const std::string& id) {
  if (aliases == nullptr) return std::nullopt;
  auto found = aliases->lookup_alias_for(id);
  return found ? std::move(*found) : std::nullopt;
}

// "gh " runs the command at once: one trailing space and nothing else.
bool auto_executes(const aliases::ItemAlias& alias, std::string_view query,
                   std::string_view trimmed) {
  // With the last character known to be a space, a length difference of one means nothing else was
  // trimmed: "gh " is 3 against 2 and passes, while " gh " is 4 against 2 and doesn't.
  return alias.item_type == "command" && !query.empty() && query.back() == ' ' &&
         query.size() == trimmed.size() + 1;
}

}  // namespace

// The merge runs first, then an alias match may move or add a row, and the scope hint is worked
// out last because it takes the final rows.
Expected<MergedRows, SearchError> SearchState::merged_search_with_aliases_filtered(
    std::string_view query, std::vector<search::ExternalSearchResult> external,
    std::uint32_t min_results, const aliases::AliasState* aliases, const DisabledRows& disabled,
    search::WallSeconds now) const {
  auto merged = merged_search_filtered(query, std::move(external), min_results, disabled, now);
  if (!merged) return Unexpected(std::move(merged).error());
  MergedRows reply{std::move(*merged), std::nullopt, std::nullopt};
  for (Row& row : reply.rows) row.alias = alias_of(aliases, row.object_id);

  const std::string_view trimmed = search::trim(query);
  if (!trimmed.empty() && aliases != nullptr) {
    auto record = aliases->find_by_alias(trimmed);
    if (record && *record) {
      const aliases::ItemAlias& alias = **record;
      reply.alias_match = search::AliasMatch{alias.object_id, alias.item_type,
                                             auto_executes(alias, query, trimmed)};
    }
  }

  if (reply.alias_match) {
    const search::AliasMatch& match = *reply.alias_match;
    auto listed = std::find_if(reply.rows.begin(), reply.rows.end(),
                               [&](const Row& row) { return row.object_id == match.object_id; });
    if (listed != reply.rows.end()) {
      // An auto-executing match leaves a listed row where it is. Otherwise the rotation brings it
      // to the front and keeps the others in order: [A, B, C] with C matched becomes [C, A, B].
      if (!match.auto_execute) {
        std::rotate(reply.rows.begin(), listed, listed + 1);
        Row& first = reply.rows.front();
        first.tier = kAliasTier;
        // Filler rows carry -1 from the merge. A score that isn't negative is kept.
        if (first.score < 0.0f) first.score = kAliasScore;
      }
    } else {
      auto row = result_for_object_id(match.object_id, now);
      if (!row) return Unexpected(std::move(row).error());
      // The lookup by id doesn't check for disabled rows, so they are held back here. An id
      // without an item adds nothing. The insert doesn't cut the list, which may end one row
      // longer than the merge left it.
      if (*row && !is_disabled(**row, disabled)) {
        Row& added = **row;
        added.alias = alias_of(aliases, added.object_id);
        added.score = kAliasScore;
        added.tier = kAliasTier;
        reply.rows.insert(reply.rows.begin(), std::move(added));
      }
    }
  }

  auto hint =
      extension_names_.read([&](const ExtensionNames& names) -> std::optional<search::ScopeHint> {
        if (trimmed.empty() || trimmed.front() == '@') return std::nullopt;
        const std::uint64_t names_changes = extension_names_changes();
        const auto normal = caches_->normal_names(names, names_changes);
        const auto answers = caches_->named_extensions(trimmed, *normal, names_changes);
        return search::scope_hint(trimmed, *normal, answers->named, answers->split,
                                  disabled.extensions, reply.rows);
      });
  if (!hint) return Unexpected(SearchError::lock_error());
  reply.scope_hint = std::move(*hint);
  return reply;
}

Expected<std::optional<Row>, SearchError> SearchState::result_for_object_id(
    std::string_view id, search::WallSeconds now) const {
  auto row = items_.read([&](const ItemList& items) {
    return favorites_.read([&](const FavoriteSet& favorites) -> std::optional<Row> {
      for (const SearchableItem& item : items) {
        // The first item with the id wins, and its frecency serves as the score. An unknown id is
        // a successful empty result, while a failed read of items or favorites is an error.
        if (item.id() == id) {
          return item_row(item, favorites, search::frecency(item, now), kFrecencyTier);
        }
      }
      return std::nullopt;
    });
  });
  if (!row || !*row) return Unexpected(SearchError::lock_error());
  return std::move(**row);
}

SearchResult SearchState::mark_running(Rows& rows,
                                       const std::unordered_set<std::string>& running) const {
  // Keys and pointers refer to the caller's rows, so none may be added or removed while the map is
  // in use. Rows sharing an id are collected together and all marked.
  std::unordered_map<std::string_view, std::vector<Row*>> applications;
  for (Row& row : rows) {
    if (row.result_type != "application") continue;
    // Cleared first, so an application without a matching running item ends as not running. The
    // clearing stays even if the read of the items fails below.
    row.is_running = false;
    applications[row.object_id].push_back(&row);
  }
  if (applications.empty()) return {};
  auto marked = items_.read([&](const ItemList& items) {
    for (const SearchableItem& item : items) {
      const search::Application* application = item.application();
      if (application == nullptr || !application->bundle_id ||
          !running.contains(*application->bundle_id)) {
        continue;
      }
      const auto rows_of = applications.find(application->id);
      if (rows_of == applications.end()) continue;
      for (Row* row : rows_of->second) row->is_running = true;
    }
  });
  if (!marked) return Unexpected(SearchError::lock_error());
  return {};
}

}  // namespace kelvo::search_engine
