#pragma once
// Whether a query names an installed extension by its display name: by the
// start of any word of the name, or with a small typing error.
//
// Cost: name_matches is O(|name| · min(|query|, |name|)) in the worst case
// (a prefix comparison per word start, and a distance table restricted to the
// diagonal band the edit budget allows), so no text length can stall it;
// split_extension_query normalises each word once and tests prefixes of one
// normal form, O(words · extensions · name cost).

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "kelvo/search/result.h"

namespace kelvo::search {

// Extension id to display name.
using ExtensionNameMap = std::map<std::string, std::string>;
using ExtensionIds = std::set<std::string>;

// Letters and digits lower-cased, each run of anything else one space, none at the ends.
std::string normalize(std::string_view text);

bool name_matches(std::string_view display_name, std::string_view query);

// Ids of the extensions whose display name has exactly the scope's normal form.
std::optional<ExtensionIds> exact_scope_ids(std::string_view scope, const ExtensionNameMap& names);

struct ExtensionQuerySplit {
  std::string remainder;       // never empty
  ExtensionIds extension_ids;  // never empty
};

// The longest leading run of words that names at least one extension, and the rest.
std::optional<ExtensionQuerySplit> split_extension_query(std::string_view query,
                                                         const ExtensionNameMap& names);

std::optional<ScopeHint> scope_hint(std::string_view trimmed_query, const ExtensionNameMap& names,
                                    std::span<const std::string> disabled_extension_ids,
                                    std::span<const SearchResult> rows);

}  // namespace kelvo::search
