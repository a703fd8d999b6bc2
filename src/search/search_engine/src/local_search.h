#pragma once
// The pieces of the local index search that the merged search shares: the
// row of a command and the scope test of "@" queries.

#include <string_view>

#include "kelvo/search/extension_name.h"
#include "kelvo/search/item.h"
#include "kelvo/search/result.h"
#include "kelvo/search_engine/search_state.h"

namespace kelvo::search_engine {

// The command's row with `score` and tier 6.
search::SearchResult command_result(const search::Command& command, const FavoriteSet& favorites,
                                    float score);

// Whether the command belongs to `scope` (compared as given, not lower-cased):
// its extension id, the id's last dotted part or its type label, lower-cased,
// starts with the scope, or its extension's display name matches it.
bool command_in_scope(const search::Command& command, std::string_view scope,
                      const search::ExtensionNameMap& names);

}  // namespace kelvo::search_engine
