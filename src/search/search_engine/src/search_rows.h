#pragma once
// Row building and scope resolution shared by the local and merged searches.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/search/extension_name.h"
#include "kelvo/search/icon.h"
#include "kelvo/search/item.h"
#include "kelvo/search_engine/search_state.h"

namespace kelvo::search_engine {

class PreparedIndex;

inline constexpr std::size_t kRowLimit = 20;
inline constexpr std::uint8_t kScopedTier = 1;
inline constexpr std::uint8_t kFrecencyTier = 6;

// The display-ready icons of rows (none when the text cannot be shown).
std::optional<search::ResolvedIcon> command_icon(const search::Command& command);
std::optional<search::ResolvedIcon> application_icon(const search::Application& application);
std::optional<search::ResolvedIcon> external_icon(std::string_view icon,
                                                  const std::optional<std::string>& extension_id);

// The row of an indexed item, with `favorite` from the set.
Row item_row(const SearchableItem& item, const FavoriteSet& favorites, float score,
             std::uint8_t tier);

// An application row among the disabled ids, or a row of a disabled extension.
bool is_disabled(const Row& row, const DisabledRows& disabled);

// An "@" query's scope: the longest run of leading words (lower-cased, single
// spaces) that some indexed command is in scope of, else the first word.
struct ResolvedScope {
  std::string scope;
  std::string remainder;  // the other words, single spaces
};
// Whether some command is in scope of a candidate text.
using ScopeProbe = std::function<bool(std::string_view candidate)>;
// `prepared`, when not null, is the prepared index of `items`; `probe`, when
// set, answers for each candidate in place of a test of every item.
ResolvedScope resolve_scope(std::string_view scope_text, const ItemList& items,
                            const search::NormalNames& names,
                            const PreparedIndex* prepared = nullptr, const ScopeProbe& probe = {});

}  // namespace kelvo::search_engine
