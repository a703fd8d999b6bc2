// The local index search: one launcher query against the items in memory.

#include <algorithm>
#include <unordered_set>

#include "app_location.h"
#include "kelvo/search/fuzzy_matcher.h"
#include "kelvo/search/text.h"
#include "kelvo/search_engine/local_search.h"
#include "query_caches.h"
#include "scope.h"
#include "search_rows.h"

namespace kelvo::search_engine {

namespace {

using search::Command;
using search::FuzzyMatcher;
using search::ItemRef;
using search::ScoredItem;
using search::WallSeconds;

// Lowest score a command in scope can get in unmatched_scope, so that it is listed even when its
// own names match the text badly or not at all.
constexpr std::int64_t kInScopeFloor = 50;

// Takes the highest score over the item's search names. An empty result means that no name
// matched, and callers drop the item; a score of 0 still counts as a match.
std::optional<std::int64_t> best_score(FuzzyMatcher& matcher, const SearchableItem& item,
                                       std::string_view pattern) {
  std::optional<std::int64_t> best;
  for (std::string_view text : search::search_names(item)) {
    const auto score = matcher.fuzzy_match(text, pattern);
    if (score && (!best || *score > *best)) best = score;
  }
  return best;
}

// Answers only whether some name matches and stops at the first that does, for listings that are
// ordered by frecency and need no score.
bool matches_any(FuzzyMatcher& matcher, const SearchableItem& item, std::string_view pattern) {
  const auto names = search::search_names(item);
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view text) { return matcher.is_match(text, pattern); });
}

// One call's reading of the index and the rows it has emitted.
class LocalSearch {
 public:
  // Items and favourites are held by reference, so the object must not outlive the read locks
  // under which it was made. One object serves one query, since the rows and seen ids build up in
  // it.
  LocalSearch(const ItemList& items, const FavoriteSet& favorites, WallSeconds now)
      : items_(items), favorites_(favorites), now_(now) {}

  // Ranks applications and commands together. The sort moves references only, so the index keeps
  // its own order.
  Rows empty_query() {
    std::vector<ItemRef> refs(items_.begin(), items_.end());
    search::sort_favourites_first(refs, favorites_, now_);
    emit_by_frecency(refs, false, kFrecencyTier);
    return take();
  }

  // Answers a lone "@": commands only, by frecency, without putting favourites first as
  // empty_query does.
  Rows bare_scope() {
    std::vector<ItemRef> refs = commands();
    search::sort_by_frecency(refs, now_);
    emit_by_frecency(refs, false, kScopedTier);
    return take();
  }

  // Splits the text into a scope and a remainder. If no command falls in the scope, the whole text
  // goes to unmatched_scope; with an empty remainder the scope's commands are listed by frecency;
  // otherwise the remainder is matched within the scope.
  Rows scoped(std::string_view scope_text, const search::ExtensionNameMap& names) {
    const ResolvedScope resolved = resolve_scope(scope_text, items_, names);
    const auto exact = search::exact_scope_ids(resolved.scope, names);
    ScopeTester tester(resolved.scope, names);
    // When exact extension ids are known they decide alone, and the looser tester is not asked.
    auto in_resolved_scope = [&](const Command& command) {
      return exact ? exact->contains(command.extension) : tester.in_scope(command);
    };
    // An empty scope counts as unmatched without testing a single command.
    const bool matched =
        !resolved.scope.empty() && std::any_of(items_.begin(), items_.end(), [&](const auto& item) {
          return item.command() != nullptr && in_resolved_scope(*item.command());
        });
    if (!matched) return unmatched_scope(scope_text, names);

    if (resolved.remainder.empty()) {
      std::vector<ItemRef> refs;
      for (const SearchableItem& item : items_) {
        const Command* command = item.command();
        if (command == nullptr) continue;
        // Without exact ids, a command outside the scope is still listed if one of its names
        // matches the scope text. With exact ids such commands stay out.
        if (in_resolved_scope(*command) ||
            (!exact && matches_any(matcher_, item, resolved.scope))) {
          refs.emplace_back(item);
        }
      }
      search::sort_by_frecency(refs, now_);
      emit_by_frecency(refs, true, kScopedTier);
      return take();
    }
    // The scope only filters here and the remainder alone gives the score, so a command in scope
    // whose names do not match the remainder is left out.
    std::vector<ScoredItem> scored;
    for (const SearchableItem& item : items_) {
      const Command* command = item.command();
      if (command == nullptr || !in_resolved_scope(*command)) continue;
      if (const auto score = best_score(matcher_, item, resolved.remainder)) {
        scored.push_back({*score, search::frecency(item, now_), item});
      }
    }
    search::sort_score_frecency(scored);
    emit_scored(scored, kScopedTier);
    return take();
  }

  // Phase 1; phases 2 and 3 follow with the extension names.
  void plain_fuzzy(std::string_view query) {
    // Applications and commands compete in one list. This phase must run before plain_extensions,
    // which checks the rows already emitted and appends after them.
    std::vector<ScoredItem> scored;
    for (const SearchableItem& item : items_) {
      if (const auto score = best_score(matcher_, item, query)) {
        scored.push_back({*score, search::frecency(item, now_), item});
      }
    }
    search::sort_score_frecency(scored);
    emit_scored(scored, kFrecencyTier);
  }

  // Adds commands found through their extension: first those whose extension name matches the
  // whole query, then those of a query that splits into an extension part and a remainder. Each
  // phase has its own limit, so together with phase 1 the result can hold up to three times
  // kRowLimit rows.
  void plain_extensions(std::string_view query, const search::ExtensionNameMap& names) {
    std::unordered_set<std::string_view> listed;
    for (const Row& row : rows_) listed.insert(row.object_id);

    // Remembers the answer per extension, so one with 30 commands has its name matched once. An
    // extension with no entry in the name map is remembered as not matching.
    std::map<std::string_view, bool> name_answers;
    std::vector<search::CommandRef> named;
    for (const SearchableItem& item : items_) {
      const Command* command = item.command();
      if (command == nullptr) continue;
      auto answer = name_answers.find(command->extension);
      if (answer == name_answers.end()) {
        const auto name = names.find(command->extension);
        answer = name_answers
                     .emplace(command->extension,
                              name != names.end() && search::name_matches(name->second, query))
                     .first;
      }
      if (answer->second) named.emplace_back(*command);
    }
    // These commands matched through their extension's name and have no text score of their own,
    // so they are ordered by frecency and emitted with score 0.
    search::sort_by_frecency(named, now_);
    // Counts the rows added and not the positions passed, so a command that is already listed does
    // not use up a place, unlike in the emit methods.
    std::size_t appended = 0;
    for (const Command& command : named) {
      if (appended == kRowLimit) break;
      if (listed.contains(command.id)) continue;
      rows_.push_back(command_result(command, favorites_, 0.0f));
      ++appended;
    }

    // Phase 3 needs a query that splits; otherwise the rows of the first two phases stand.
    const auto split = search::split_extension_query(query, names);
    if (!split) return;
    for (const Row& row : rows_) listed.insert(row.object_id);
    std::vector<search::ScoredCommand> scored;
    for (const SearchableItem& item : items_) {
      const Command* command = item.command();
      if (command == nullptr || !split->extension_ids.contains(command->extension) ||
          listed.contains(command->id)) {
        continue;
      }
      // Matches only the command's own name, not all its search names as best_score does, and only
      // against the remainder.
      if (const auto score = matcher_.fuzzy_match(command->name, split->remainder)) {
        scored.push_back({*score, *command});
      }
    }
    search::sort_score_frecency_name(scored, now_);
    for (std::size_t i = 0; i < std::min(scored.size(), kRowLimit); ++i) {
      rows_.push_back(
          command_result(scored[i].command.get(), favorites_, static_cast<float>(scored[i].score)));
    }
  }

  // Moves the rows out, so it has to be the last call on the object.
  Rows take() { return std::move(rows_); }

 private:
  // Uses the whole text both as a scope and as a fuzzy pattern. Commands in scope are kept
  // whatever their score, while the others need a match; applications are skipped.
  Rows unmatched_scope(std::string_view scope_text, const search::ExtensionNameMap& names) {
    ScopeTester tester(scope_text, names);
    std::vector<ScoredItem> scored;
    for (const SearchableItem& item : items_) {
      const Command* command = item.command();
      if (command == nullptr) continue;
      const auto score = best_score(matcher_, item, scope_text);
      if (tester.in_scope(*command)) {
        // A score of 30, or none at all, becomes 50, while a score of 80 stays 80.
        scored.push_back({std::max(score.value_or(kInScopeFloor), kInScopeFloor),
                          search::frecency(item, now_), item});
      } else if (score) {
        scored.push_back({*score, search::frecency(item, now_), item});
      }
    }
    search::sort_score_frecency(scored);
    emit_scored(scored, kScopedTier);
    return take();
  }

  std::vector<ItemRef> commands() const {
    std::vector<ItemRef> refs;
    for (const SearchableItem& item : items_) {
      if (item.command() != nullptr) refs.emplace_back(item);
    }
    return refs;
  }

  // A skipped duplicate still takes one of the places.
  bool first_sighting(bool dedupe, const std::string& id) {
    // Ids are remembered only while dedupe is on; with it off, nothing is added to seen_.
    return !dedupe || seen_.insert(id).second;
  }

  // Expects a list that is already sorted, since it takes the leading positions, and uses the
  // frecency itself as the row's score.
  void emit_by_frecency(const std::vector<ItemRef>& sorted, bool dedupe, std::uint8_t tier) {
    for (std::size_t i = 0; i < std::min(sorted.size(), kRowLimit); ++i) {
      const SearchableItem& item = sorted[i].get();
      if (!first_sighting(dedupe, item.id())) continue;
      rows_.push_back(item_row(item, favorites_, search::frecency(item, now_), tier));
    }
  }

  // Always removes duplicates. The list comes sorted with the best first, so the occurrence that
  // is kept is the best-ranked one.
  void emit_scored(const std::vector<ScoredItem>& sorted, std::uint8_t tier) {
    for (std::size_t i = 0; i < std::min(sorted.size(), kRowLimit); ++i) {
      const SearchableItem& item = sorted[i].item.get();
      if (!first_sighting(true, item.id())) continue;
      rows_.push_back(item_row(item, favorites_, static_cast<float>(sorted[i].score), tier));
    }
  }

  const ItemList& items_;
  const FavoriteSet& favorites_;
  WallSeconds now_;
  FuzzyMatcher matcher_;
  Rows rows_;
  std::unordered_set<std::string> seen_;
};

}  // namespace

// Sets the default tier kFrecencyTier. Rows added by plain_extensions keep it, while item_row
// overwrites it with the caller's tier.
Row command_result(const Command& command, const FavoriteSet& favorites, float score) {
  Row row;
  row.object_id = command.id;
  row.name = command.name;
  row.result_type = "command";
  row.score = score;
  row.icon = command_icon(command);
  row.extension_id = command.extension;
  row.description = command.subtitle;
  row.type_label = command.type_label;
  row.has_arguments = command.has_arguments;
  row.favorite = favorites.contains(command.id);
  row.tier = kFrecencyTier;
  return row;
}

Row item_row(const SearchableItem& item, const FavoriteSet& favorites, float score,
             std::uint8_t tier) {
  if (const Command* command = item.command()) {
    Row row = command_result(*command, favorites, score);
    row.tier = tier;
    return row;
  }
  // An item is either a command or an application, so once command() is null the application is
  // dereferenced without a check.
  const search::Application& application = *item.application();
  Row row;
  row.object_id = application.id;
  row.name = application.name;
  row.result_type = "application";
  row.score = score;
  row.path = application.path;
  row.icon = application_icon(application);
  // The parent folder is shown only for applications outside the default locations; for the rest
  // the description stays unset.
  if (!is_default_app_location(application.path)) {
    row.description = display_parent_dir(application.path);
  }
  row.favorite = favorites.contains(application.id);
  row.tier = tier;
  return row;
}

// Only flips the flag and leaves stored answers in place. They can still be used after switching
// back on, because their keys carry the change counters.
void SearchState::set_query_caches(bool enabled) { caches_->enabled = enabled; }

// A cached answer is stored only when no counter moved while it was worked
// out, so it is the answer of the state its key names.
RowsResult SearchState::search(std::string_view query, WallSeconds now) const {
  if (!caches_->enabled) return search_uncached(query, now);
  // The query goes in untrimmed, so "a" and " a" are separate entries. The time is part of the key
  // because frecency depends on it, and the counters are read before the search starts.
  SearchKey key{std::string(query), now, items_changes(), favorites_changes(),
                extension_names_changes()};
  if (auto cached = caches_->find(key)) return std::move(*cached);
  RowsResult rows = search_uncached(query, now);
  // A failed search is not stored either, so a lock error is not replayed from the cache.
  if (rows && key.items == items_changes() && key.favorites == favorites_changes() &&
      key.names == extension_names_changes()) {
    caches_->put(std::move(key), *rows);
  }
  return rows;
}

// Takes the read locks nested in a fixed order: items, favourites, then extension names, the last
// only for queries that need names. Each lock adds a result layer that is checked on the way out.
RowsResult SearchState::search_uncached(std::string_view query, WallSeconds now) const {
  const std::string_view trimmed = search::trim(query);
  auto searched = items_.read([&](const ItemList& items) -> RowsResult {
    auto rows = favorites_.read([&](const FavoriteSet& favorites) -> RowsResult {
      LocalSearch local(items, favorites, now);
      if (trimmed.empty()) return local.empty_query();
      // Trimming comes first, so leading spaces do not hide the "@". "@ notes" gives the scope
      // text "notes", and "@" alone is the bare scope.
      if (trimmed.front() == '@') {
        const std::string_view scope_text = search::trim_start(trimmed.substr(1));
        if (scope_text.empty()) return local.bare_scope();
        auto scoped = extension_names_.read(
            [&](const ExtensionNames& names) { return local.scoped(scope_text, names); });
        if (!scoped) return Unexpected(SearchError::lock_error());
        return std::move(*scoped);
      }
      local.plain_fuzzy(trimmed);
      auto extended = extension_names_.read(
          [&](const ExtensionNames& names) { local.plain_extensions(trimmed, names); });
      // If the names cannot be read, the phase 1 rows are given up too and the caller gets an
      // error, not a partial list.
      if (!extended) return Unexpected(SearchError::lock_error());
      return local.take();
    });
    if (!rows) return Unexpected(SearchError::lock_error());
    return std::move(*rows);
  });
  if (!searched) return Unexpected(SearchError::lock_error());
  return std::move(*searched);
}

}  // namespace kelvo::search_engine
