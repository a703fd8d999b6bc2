// The local index search: one launcher query against the items in memory.

#include <algorithm>
#include <iterator>
#include <optional>
#include <span>
#include <unordered_set>

#include "app_location.h"
#include "kelvo/search/fuzzy_matcher.h"
#include "kelvo/search/text.h"
#include "local_search.h"
#include "plain_matches.h"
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

// The least score of a command in scope once the scope text has to be searched as a name.
// unmatched_one_char_scope depends on it being above any one-character score.
constexpr std::int64_t kInScopeFloor = 50;

// What the fast passes read: the prepared index and the candidates kept
// between keystrokes, at the structure counter read under the items lock.
struct FastPath {
  // Both references must outlive the LocalSearch; search_uncached holds the shared pointer to the
  // prepared index for that long.
  const PreparedIndex& prepared;
  QueryCaches& caches;
  std::uint64_t structure;
};

// One call's reading of the index and the rows it has emitted. With a fast
// path the whole-index passes select their first rows instead of sorting
// every item and score only what can still match; the rows are the same.
class LocalSearch {
 public:
  // Keeps references to the items and favorites, so an instance must be used up while both are
  // held for reading. The rows it returns are separate objects.
  LocalSearch(const ItemList& items, const FavoriteSet& favorites, WallSeconds now,
              std::optional<FastPath> fast)
      : items_(items), favorites_(favorites), now_(now), fast_(fast) {}

  // Both branches must give the same rows. The fast one picks the first kRowLimit directly; the
  // other sorts references to all the items and leaves the cut to emit_by_frecency.
  Rows empty_query() {
    if (fast_) {
      emit_by_frecency(first_by_frecency(items_, fast_->prepared, favorites_, now_, kRowLimit),
                       false, kFrecencyTier);
      return take();
    }
    std::vector<ItemRef> refs(items_.begin(), items_.end());
    search::sort_favourites_first(refs, favorites_, now_);
    emit_by_frecency(refs, false, kFrecencyTier);
    return take();
  }

  Rows bare_scope() {
    if (fast_) {
      FirstByFrecency first(items_, now_, kRowLimit);
      for (std::uint32_t place = 0; place < items_.size(); ++place) {
        // The callback has the last word on a place that would rank. The command test has already
        // been made here, so it agrees at once.
        if (items_[place].command() != nullptr) first.offer(place, [] { return true; });
      }
      emit_by_frecency(first.take(), false, kScopedTier);
      return take();
    }
    std::vector<ItemRef> refs = commands();
    search::sort_by_frecency(refs, now_);
    emit_by_frecency(refs, false, kScopedTier);
    return take();
  }

  // `resolved` is resolve_scope of `scope_text`; `names_changes` is the
  // counter `names` stand at.
  Rows scoped(std::string_view scope_text, const ResolvedScope& resolved,
              const search::NormalNames& names, std::uint64_t names_changes) {
    // If the scope stands for exact extensions, membership is a lookup of the command's extension
    // id. Without such a set the tester judges each command, and a bare scope may also list
    // commands by their own names.
    const auto exact = search::exact_scope_ids(resolved.scope, names);
    if (fast_) return fast_scoped(scope_text, resolved, names, names_changes, exact);
    ScopeTester tester(resolved.scope, names);
    auto in_resolved_scope = [&](const Command& command) {
      return exact ? exact->contains(command.extension) : tester.in_scope(command);
    };
    bool matched = false;
    // Stops at the first command in scope. An empty scope skips the loop altogether and so counts
    // as unmatched.
    for (std::size_t place = 0; place < items_.size() && !matched && !resolved.scope.empty();
         ++place) {
      const Command* command = items_[place].command();
      matched = command != nullptr && in_resolved_scope(*command);
    }
    // Passes on the whole text after the '@', not the resolved part, because the split into scope
    // and remainder led to no command.
    if (!matched) return unmatched_scope(scope_text, names);

    if (resolved.remainder.empty()) {
      std::vector<ItemRef> refs;
      for (std::size_t place = 0; place < items_.size(); ++place) {
        const Command* command = items_[place].command();
        if (command == nullptr) continue;
        // Being in scope is enough; the name test is the second way in and is closed when the
        // scope is exact.
        if (in_resolved_scope(*command) || (!exact && matches_any(place, resolved.scope))) {
          refs.emplace_back(items_[place]);
        }
      }
      search::sort_by_frecency(refs, now_);
      emit_by_frecency(refs, true, kScopedTier);
      return take();
    }
    std::vector<ScoredItem> scored;
    for (std::size_t place = 0; place < items_.size(); ++place) {
      const SearchableItem& item = items_[place];
      const Command* command = item.command();
      // With a remainder, the scope only limits the field: a command in scope whose names do not
      // match the remainder is left out.
      if (command == nullptr || !in_resolved_scope(*command)) continue;
      if (const auto score = best_score(place, resolved.remainder)) {
        scored.push_back({*score, search::frecency(item, now_), item});
      }
    }
    search::sort_score_frecency(scored);
    emit_scored(scored, kScopedTier);
    return take();
  }

  // Phase 1; phases 2 and 3 follow with the extension names.
  void plain_fuzzy(std::string_view query) {
    if (fast_) {
      // Asks for candidates kept from an earlier query at the same structure counter, so that this
      // pass need not begin with the whole index. Its own matches go into `next` and are stored
      // for the following keystroke.
      const auto from = fast_->caches.candidates_for(query, fast_->structure);
      auto next = std::make_shared<QueryMatches>();
      const std::vector<ScoredItem> best = best_matches(items_, fast_->prepared, from.get(), query,
                                                        now_, kRowLimit, matcher_, *next);
      fast_->caches.put_candidates(std::string(query), fast_->structure, std::move(next));
      emit_scored(best, kFrecencyTier);
      return;
    }
    std::vector<ScoredItem> scored;
    for (std::size_t place = 0; place < items_.size(); ++place) {
      const SearchableItem& item = items_[place];
      if (const auto score = best_score(place, query)) {
        scored.push_back({*score, search::frecency(item, now_), item});
      }
    }
    search::sort_score_frecency(scored);
    emit_scored(scored, kFrecencyTier);
  }

  // `answers` is what the names answer for the query, null on the plain path.
  void plain_extensions(std::string_view query, const search::ExtensionNameMap& names,
                        const NamedExtensions* answers) {
    // Views of the rows' ids: no row may move while they are held, and each
    // pass below appends at most kRowLimit rows.
    rows_.reserve(rows_.size() + 2 * kRowLimit);
    std::unordered_set<std::string_view> listed;
    for (const Row& row : rows_) listed.insert(row.object_id);

    std::vector<search::CommandRef> named;
    // `answers` is dereferenced unchecked on the fast path; search_uncached fills it exactly when
    // `fast` is set.
    if (fast_) {
      for (const std::uint32_t place : commands_of_extensions(answers->named)) {
        named.emplace_back(*items_[place].command());
      }
      // Only the first rows are read: 20, and one more for each that is skipped.
      keep_first_by_frecency(named, now_, kRowLimit + listed_among(answers->named, listed, named));
    } else {
      named = named_commands(query, names);
      search::sort_by_frecency(named, now_);
    }
    std::size_t appended = 0;
    for (const Command& command : named) {
      // Counts appended rows, so a command that is already listed does not use up a place here,
      // unlike in the emit methods.
      if (appended == kRowLimit) break;
      if (listed.contains(command.id)) continue;
      // These commands answer through their extension's name and have no score of their own, hence
      // 0; their order comes from frecency.
      rows_.push_back(command_result(command, favorites_, 0.0f));
      ++appended;
    }

    std::optional<search::ExtensionQuerySplit> plain_split;
    if (!fast_) plain_split = search::split_extension_query(query, names);
    const auto& split = fast_ ? answers->split : plain_split;
    // A query that does not split into an extension and a remainder ends here with the rows of the
    // first two phases.
    if (!split) return;
    // Takes in the rows just appended, so that phase 3 does not repeat them.
    for (const Row& row : rows_) listed.insert(row.object_id);
    std::vector<search::ScoredCommand> scored;
    if (fast_) {
      for (const std::uint32_t place : commands_of_extensions(split->extension_ids)) {
        const Command& command = *items_[place].command();
        if (listed.contains(command.id)) continue;
        // Takes the first prepared name alone, as the counterpart of command->name in the other
        // branch. Both must score the same text for the two paths to agree.
        if (const auto score =
                matcher_.fuzzy_match(fast_->prepared.names(place)[0], split->remainder)) {
          scored.push_back({*score, command});
        }
      }
    } else {
      for (const SearchableItem& item : items_) {
        const Command* command = item.command();
        if (command == nullptr || !split->extension_ids.contains(command->extension)) continue;
        if (listed.contains(command->id)) continue;
        if (const auto score = matcher_.fuzzy_match(command->name, split->remainder)) {
          scored.push_back({*score, *command});
        }
      }
    }
    // Sorted over all the matches before the cut below, so the rows that stay are the best ones
    // and not the first found.
    search::sort_score_frecency_name(scored, now_);
    for (std::size_t i = 0; i < std::min(scored.size(), kRowLimit); ++i) {
      rows_.push_back(
          command_result(scored[i].command.get(), favorites_, static_cast<float>(scored[i].score)));
    }
  }

  // Moves the rows out, so an instance serves one query.
  Rows take() { return std::move(rows_); }

 private:
  // The commands in scope are gathered once, by extension slot; the commands
  // a bare scope may still match by name are those holding each of its
  // characters.
  Rows fast_scoped(std::string_view scope_text, const ResolvedScope& resolved,
                   const search::NormalNames& names, std::uint64_t names_changes,
                   const std::optional<search::ExtensionIds>& exact) {
    const PreparedIndex& prepared = fast_->prepared;
    std::shared_ptr<const Candidates> kept_in_scope;
    std::vector<std::uint32_t> exact_in_scope;
    std::span<const std::uint32_t> in_scope;
    if (exact && !resolved.scope.empty()) {
      // The set is consulted once per extension, through the extension's first command, and the
      // sweep below then needs just a slot lookup per item. front() requires that each slot has at
      // least one command.
      std::vector<bool> slot_in_scope(prepared.extension_count());
      for (std::uint32_t slot = 0; slot < slot_in_scope.size(); ++slot) {
        slot_in_scope[slot] =
            exact->contains(items_[prepared.commands_of(slot).front()].command()->extension);
      }
      for (std::uint32_t place = 0; place < items_.size(); ++place) {
        const std::uint32_t slot = prepared.extension_slot(place);
        // The kNoExtension test comes first because that value is not a valid index into
        // slot_in_scope.
        if (slot != PreparedIndex::kNoExtension && slot_in_scope[slot]) {
          exact_in_scope.push_back(place);
        }
      }
      // Taken after the last push_back, since growth could move the storage the span views. The
      // vector and the kept candidates are declared outside the branches, so the view stays valid
      // to the end.
      in_scope = exact_in_scope;
    } else if (!resolved.scope.empty()) {
      kept_in_scope = fast_->caches.places_in_scope(resolved.scope, items_, names, prepared,
                                                    fast_->structure, names_changes);
      in_scope = *kept_in_scope;
    }
    // Covers an empty scope as well as one without commands, just as the plain path does.
    if (in_scope.empty()) return unmatched_scope(scope_text, names);

    if (resolved.remainder.empty()) {
      // A command out of scope is listed when one of its names matches the
      // scope, which is tested only for those that would rank among the first.
      enum class Listing : std::uint8_t { No, InScope, IfNameMatches };
      std::vector<Listing> listing(items_.size(), Listing::No);
      for (const std::uint32_t place : in_scope) listing[place] = Listing::InScope;
      if (!exact) {
        for (const std::uint32_t place : places_holding(resolved.scope)) {
          // Places already marked InScope keep their mark, which spares them the name test.
          if (listing[place] == Listing::No && items_[place].command() != nullptr) {
            listing[place] = Listing::IfNameMatches;
          }
        }
      }
      FirstByFrecency first(items_, now_, kRowLimit);
      for (std::uint32_t place = 0; place < items_.size(); ++place) {
        if (listing[place] == Listing::No) continue;
        // Holding each character does not prove a match, so the matcher still decides; as a
        // callback it runs only when `first` asks for it.
        first.offer(place, [&] {
          return listing[place] == Listing::InScope || matches_any(place, resolved.scope);
        });
      }
      emit_by_frecency(first.take(), true, kScopedTier);
      return take();
    }
    FirstByScore first(items_, now_, kRowLimit);
    for (const std::uint32_t place : in_scope) {
      bool unscored = false;
      // `first` is handed in so that the scoring can take the current selection into account.
      // `unscored` has to be passed but is not read here: a place without a score is just not
      // offered.
      if (const auto score = bounded_best_score(matcher_, prepared.names(place), resolved.remainder,
                                                &first, place, unscored)) {
        first.offer(*score, place);
      }
    }
    emit_scored(first.take(), kScopedTier);
    return take();
  }

  // The places of the items with every character of `pattern` in one of their
  // names, in index order: the only ones it can match. The characters' lists
  // are intersected from the shortest up.
  std::vector<std::uint32_t> places_holding(std::string_view pattern) const {
    std::vector<const OneCharMatches*> lists;
    for (const search::PatternChar c : FuzzyMatcher::pattern_chars(pattern)) {
      const OneCharMatches* matches = fast_->prepared.one_char(c.folded);
      // If no name holds one of the characters, no item can match the whole pattern.
      if (matches == nullptr) return {};
      lists.push_back(matches);
    }
    // An empty pattern holds nothing to look up, and the front() below needs at least one list.
    if (lists.empty()) return {};
    // Equal characters yield the same pointer, and sorting brings the copies together for unique
    // to drop: "aab" leaves two lists.
    std::sort(lists.begin(), lists.end());
    lists.erase(std::unique(lists.begin(), lists.end()), lists.end());  // repeated characters
    // The result cannot outgrow the shortest list. With lists of 4, 300 and 2000 places, no more
    // than 4 are carried from step to step.
    std::sort(lists.begin(), lists.end(), [](const OneCharMatches* a, const OneCharMatches* b) {
      return a->places.size() < b->places.size();
    });
    std::vector<std::uint32_t> held = lists.front()->places;
    std::vector<std::uint32_t> kept;
    for (std::size_t i = 1; i < lists.size() && !held.empty(); ++i) {
      kept.clear();
      // Needs both inputs in ascending order, so the places in each list must be sorted by index.
      std::set_intersection(held.begin(), held.end(), lists[i]->places.begin(),
                            lists[i]->places.end(), std::back_inserter(kept));
      held.swap(kept);
    }
    return held;
  }

  // Commands of the extensions whose display name the query matches, in
  // index order; each extension's name is tested once.
  std::vector<search::CommandRef> named_commands(std::string_view query,
                                                 const search::ExtensionNameMap& names) const {
    // The keys view the items' own strings, which do not move while the items are held for
    // reading.
    std::map<std::string_view, bool> name_answers;
    std::vector<search::CommandRef> named;
    for (const SearchableItem& item : items_) {
      const Command* command = item.command();
      if (command == nullptr) continue;
      auto answer = name_answers.find(command->extension);
      if (answer == name_answers.end()) {
        const auto name = names.find(command->extension);
        // An extension without a display name is stored as false, so it is not looked up again for
        // its other commands.
        answer = name_answers
                     .emplace(command->extension,
                              name != names.end() && search::name_matches(name->second, query))
                     .first;
      }
      if (answer->second) named.emplace_back(*command);
    }
    return named;
  }

  // How many of `named`, the commands of `extensions`, are `listed`. With
  // unique ids each listed row is looked up instead: there are at most a
  // few dozen of them, and the named commands may be thousands.
  std::size_t listed_among(const search::ExtensionIds& extensions,
                           const std::unordered_set<std::string_view>& listed,
                           const std::vector<search::CommandRef>& named) const {
    // With repeated ids one listed id may stand for several named commands. Looking up the ids
    // would count it once and keep too few commands, so the commands themselves are counted.
    if (!fast_->prepared.ids_unique()) {
      return static_cast<std::size_t>(
          std::count_if(named.begin(), named.end(),
                        [&](const Command& command) { return listed.contains(command.id); }));
    }
    std::size_t count = 0;
    for (const std::string_view id : listed) {
      const auto found = fast_->prepared.ids().find(id);
      if (found == fast_->prepared.ids().end()) continue;
      const Command* command = items_[found->second].command();
      // Only listed commands of these extensions take a place among the named ones; applications
      // and other commands are not counted.
      if (command != nullptr && extensions.contains(command->extension)) ++count;
    }
    return count;
  }

  // The places of the extensions' commands, in index order.
  std::vector<std::uint32_t> commands_of_extensions(const search::ExtensionIds& extensions) const {
    std::vector<std::uint32_t> places;
    for (const std::string& extension : extensions) {
      // An extension without a slot has no commands in the index and adds nothing.
      if (const auto slot = fast_->prepared.slot_of(extension)) {
        const auto commands = fast_->prepared.commands_of(*slot);
        places.insert(places.end(), commands.begin(), commands.end());
      }
    }
    // The places were gathered extension by extension. Sorting restores index order, the order
    // named_commands gives on the plain path.
    std::sort(places.begin(), places.end());
    return places;
  }

  Rows unmatched_scope(std::string_view scope_text, const search::NormalNames& names) {
    // The tester takes the whole scope text here, whereas the matched case tests the resolved
    // scope.
    ScopeTester tester(scope_text, names, fast_ ? &fast_->prepared : nullptr);
    if (fast_ && search::FuzzyMatcher::pattern_chars(scope_text).size() == 1) {
      return unmatched_one_char_scope(scope_text, tester);
    }
    if (fast_) {
      // A score below the floor is not kept, nor is the floor score of a
      // command in scope when it is below too: neither needs an exact score.
      std::vector<bool> in_scope(items_.size(), false);
      // Marks by place, so that the loop below can tell whether a command is in scope without
      // testing it again.
      for (const std::uint32_t place : tester.places_in_scope(items_)) in_scope[place] = true;
      FirstByScore first(items_, now_, kRowLimit);
      for (std::uint32_t place = 0; place < items_.size(); ++place) {
        const Command* command = items_[place].command();
        if (command == nullptr) continue;
        bool unscored = false;
        const auto score = bounded_best_score(matcher_, fast_->prepared.names(place), scope_text,
                                              &first, place, unscored);
        if (in_scope[place]) {
          // A command in scope without a score gets 50, one with 30 is raised to 50, and one with
          // 72 keeps 72. Commands out of scope are offered their own score or not at all.
          first.offer(std::max(score.value_or(kInScopeFloor), kInScopeFloor), place);
        } else if (score) {
          first.offer(*score, place);
        }
      }
      emit_scored(first.take(), kScopedTier);
      return take();
    }
    std::vector<ScoredItem> scored;
    for (std::size_t place = 0; place < items_.size(); ++place) {
      const SearchableItem& item = items_[place];
      const Command* command = item.command();
      if (command == nullptr) continue;
      const auto score = best_score(place, scope_text);
      if (tester.in_scope(*command)) {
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

  // No one-character score reaches the floor of a command in scope, so those
  // take the floor, and the others their prepared scores, best first.
  Rows unmatched_one_char_scope(std::string_view scope_text, ScopeTester& tester) {
    // The sum is the score of a single character matched at the head of a name. If changed
    // constants lifted it to the floor, giving commands in scope the floor unseen would be wrong,
    // and the build stops here.
    static_assert(FuzzyMatcher::kMatch + FuzzyMatcher::kFirstCharMultiplier * FuzzyMatcher::kHead <
                  kInScopeFloor);
    FirstByScore first(items_, now_, kRowLimit);
    std::vector<bool> offered(items_.size(), false);
    for (const std::uint32_t place : tester.places_in_scope(items_)) {
      first.offer(kInScopeFloor, place);
      // Keeps the walk below from offering the same command a second time with its own
      // one-character score.
      offered[place] = true;
    }
    const search::PatternChar pattern = FuzzyMatcher::pattern_chars(scope_text).front();
    if (const OneCharMatches* matches = fast_->prepared.one_char(pattern.folded)) {
      for (const OneCharMatches::Scored& match :
           pattern.as_capital ? matches->as_capital : matches->as_folded) {
        // Read anew in each round because an offer can raise it. While there is none, no score can
        // end the walk.
        const auto floor = first.floor();
        // The scores come best first, so one below the floor ends the walk. An equal score goes
        // on, as frecency may still decide the tie.
        if (floor && match.score < *floor) break;
        if (items_[match.place].command() == nullptr || offered[match.place]) continue;
        first.offer(match.score, match.place);
      }
    }
    emit_scored(first.take(), kScopedTier);
    return take();
  }

  // The item's best score over its search names, prepared on the fast path.
  std::optional<std::int64_t> best_score(std::size_t place, std::string_view pattern) {
    // Stays empty when no name matches, which callers treat differently from a score of 0. Names
    // scoring 40, none and 55 give 55.
    std::optional<std::int64_t> best;
    auto keep_best = [&](std::optional<std::int64_t> score) {
      if (score && (!best || *score > *best)) best = score;
    };
    if (fast_) {
      for (const search::PreparedChoice& name : fast_->prepared.names(place)) {
        keep_best(matcher_.fuzzy_match(name, pattern));
      }
    } else {
      for (std::string_view text : search::search_names(items_[place])) {
        keep_best(matcher_.fuzzy_match(text, pattern));
      }
    }
    return best;
  }

  bool matches_any(std::size_t place, std::string_view pattern) {
    if (fast_) {
      const auto names = fast_->prepared.names(place);
      return std::any_of(names.begin(), names.end(), [&](const search::PreparedChoice& name) {
        return matcher_.is_match(name, pattern);
      });
    }
    // Held in a local so that begin and end belong to the same result; two separate calls would
    // give iterators of different objects.
    const auto names = search::search_names(items_[place]);
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view text) { return matcher_.is_match(text, pattern); });
  }

  std::vector<ItemRef> commands() const {
    std::vector<ItemRef> refs;
    for (const SearchableItem& item : items_) {
      if (item.command() != nullptr) refs.emplace_back(item);
    }
    return refs;
  }

  // A skipped duplicate still takes one of the places.
  bool first_sighting(bool dedupe, std::string_view id) {
    return !dedupe || seen_.insert(id).second;
  }

  void emit_by_frecency(const std::vector<ItemRef>& sorted, bool dedupe, std::uint8_t tier) {
    // The index counts entries, not rows: if one of the first 20 is a repeat that dedupe skips, 19
    // rows come out and the 21st entry does not move up.
    for (std::size_t i = 0; i < std::min(sorted.size(), kRowLimit); ++i) {
      const SearchableItem& item = sorted[i].get();
      if (!first_sighting(dedupe, item.id())) continue;
      rows_.push_back(item_row(item, favorites_, search::frecency(item, now_), tier));
    }
  }

  void emit_scored(const std::vector<ScoredItem>& sorted, std::uint8_t tier) {
    for (std::size_t i = 0; i < std::min(sorted.size(), kRowLimit); ++i) {
      const SearchableItem& item = sorted[i].item.get();
      // Scored rows are always deduplicated, so the best-placed entry of an id is the one that
      // stays.
      if (!first_sighting(true, item.id())) continue;
      rows_.push_back(item_row(item, favorites_, static_cast<float>(sorted[i].score), tier));
    }
  }

  const ItemList& items_;
  const FavoriteSet& favorites_;
  WallSeconds now_;
  std::optional<FastPath> fast_;
  FuzzyMatcher matcher_;
  Rows rows_;
  std::unordered_set<std::string_view> seen_;  // ids of items, held under the items lock
};

}  // namespace

// Sets no path, so the duplicate checks for file rows pass over commands. The tier is a default
// that plain_extensions keeps and item_row overwrites.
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
  // Dereferenced unchecked: an item that is not a command must be an application.
  const search::Application& application = *item.application();
  Row row;
  row.object_id = application.id;
  row.name = application.name;
  row.result_type = "application";
  row.score = score;
  row.path = application.path;
  row.icon = application_icon(application);
  row.description = application_folder_text(application.path);
  row.favorite = favorites.contains(application.id);
  row.tier = tier;
  return row;
}

void SearchState::set_query_caches(bool enabled) { caches_->enabled = enabled; }

RowsResult SearchState::search(std::string_view query, WallSeconds now) const {
  if (!caches_->enabled) return search_uncached(query, now, false);
  auto shared = search_shared(query, now);
  if (!shared) return Unexpected(std::move(shared).error());
  // Copies the shared rows, because the caller may change its list while the cached one has to
  // stay as it was.
  return Rows(**shared);
}

// Carries the time because frecency depends on it, and the query as typed, before trimming.
// search_shared takes the key before the search, so a change made during the work shows up as a
// moved counter.
SearchKey SearchState::search_key(std::string_view query, WallSeconds now) const {
  return {std::string(query), now, items_changes(), favorites_changes(), extension_names_changes()};
}

// Compares just the three counters; the query and the time belong to the call and cannot change
// under it.
bool SearchState::still_current(const SearchKey& key) const {
  return key.items == items_changes() && key.favorites == favorites_changes() &&
         key.names == extension_names_changes();
}

// A cached answer is stored only when no counter moved while it was worked
// out, so it is the answer of the state its key names.
Expected<std::shared_ptr<const Rows>, SearchError> SearchState::search_shared(
    std::string_view query, WallSeconds now) const {
  // Read once: the key is filled only if this is true, and the later store must follow the same
  // decision even if the setting changes meanwhile.
  const bool cached = caches_->enabled;
  SearchKey key;
  if (cached) {
    key = search_key(query, now);
    if (auto found = caches_->find(key)) return found;
  }
  RowsResult rows = search_uncached(query, now, cached);
  if (!rows) return Unexpected(std::move(rows).error());
  auto shared = std::make_shared<const Rows>(std::move(*rows));
  if (cached && still_current(key)) caches_->put(std::move(key), shared);
  return shared;
}

// Reads the items, then the favorites, then the extension names, each inside the one before. Code
// that locks several of them in another order could deadlock with this. A read that yields nothing
// becomes a lock error at its own level.
RowsResult SearchState::search_uncached(std::string_view query, WallSeconds now, bool fast) const {
  const std::string_view trimmed = search::trim(query);
  auto searched = items_.read([&](const ItemList& items) -> RowsResult {
    // Declared outside the inner reads because fast_path refers to the index it owns.
    std::shared_ptr<const PreparedIndex> prepared;
    std::optional<FastPath> fast_path;
    if (fast) {
      const std::uint64_t structure = items_structure_changes();
      prepared = caches_->prepared(items, structure);
      fast_path.emplace(FastPath{*prepared, *caches_, structure});
    }
    auto rows = favorites_.read([&](const FavoriteSet& favorites) -> RowsResult {
      LocalSearch local(items, favorites, now, fast_path);
      if (trimmed.empty()) return local.empty_query();
      if (trimmed.front() == '@') {
        // Blanks after the '@' are dropped, so "@ git" and "@git" search alike, while "@" alone
        // leaves nothing and goes to the bare scope.
        const std::string_view scope_text = search::trim_start(trimmed.substr(1));
        if (scope_text.empty()) return local.bare_scope();
        auto scoped = extension_names_.read([&](const ExtensionNames& names) {
          const std::uint64_t names_changes = extension_names_changes();
          // The caches serve the normal names and the resolved scope even when `fast` is false.
          // The local pointer keeps the names alive while scoped uses them.
          const auto normal = caches_->normal_names(names, names_changes);
          return local.scoped(
              scope_text,
              caches_->scope(scope_text, items, *normal, items_structure_changes(), names_changes),
              *normal, names_changes);
        });
        if (!scoped) return Unexpected(SearchError::lock_error());
        return std::move(*scoped);
      }
      // Must run before plain_extensions, which skips the ids found here and appends its rows
      // behind them.
      local.plain_fuzzy(trimmed);
      auto extended = extension_names_.read([&](const ExtensionNames& names) {
        std::shared_ptr<const NamedExtensions> answers;
        if (fast) {
          const std::uint64_t names_changes = extension_names_changes();
          answers = caches_->named_extensions(trimmed, *caches_->normal_names(names, names_changes),
                                              names_changes);
        }
        local.plain_extensions(trimmed, names, answers.get());
      });
      if (!extended) return Unexpected(SearchError::lock_error());
      return local.take();
    });
    if (!rows) return Unexpected(SearchError::lock_error());
    // The outer result tells whether the favorites could be read; the inner one may still carry
    // the names' lock error and is passed on as it is.
    return std::move(*rows);
  });
  if (!searched) return Unexpected(SearchError::lock_error());
  return std::move(*searched);
}

}  // namespace kelvo::search_engine
