#pragma once
// Whether a query names an installed extension by its display name: by the
// start of any word of the name, or with a small typing error.
//
// Cost: name_matches is O(|name| · min(|query|, |name|)) in the worst case
// (a prefix comparison per word start, and a distance table restricted to the
// diagonal band the edit budget allows), so no text length can stall it;
// split_extension_query normalises each word once and tests prefixes of one
// normal form, O(words · extensions · name cost).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelvo/search/result.h"

namespace kelvo::search {

// Extension id to display name.
using ExtensionNameMap = std::map<std::string, std::string>;
using ExtensionIds = std::set<std::string>;

// Letters and digits lower-cased, each run of anything else one space, none at the ends.
std::string normalize(std::string_view text);

bool name_matches(std::string_view display_name, std::string_view query);

// name_matches of one query against many names, the query normalised once.
class NameQuery {
 public:
  explicit NameQuery(std::string_view query);
  bool matches(std::string_view display_name) const;
  // Whether every name this query matches, `shorter` matches too: its normal
  // form begins this one's, and both take the same test (word starts alone,
  // or word starts with the same typo budget), neither of which a longer
  // query passes more often.
  bool narrows(const NameQuery& shorter) const;

 private:
  friend class NormalNames;
  std::u32string query_;
};

struct ExtensionQuerySplit {
  std::string remainder;       // never empty
  ExtensionIds extension_ids;  // never empty
};

// The display names in normal form, for the many queries a set of names
// answers between two changes of it.
class NormalNames {
 public:
  explicit NormalNames(const ExtensionNameMap& names);
  // The lookup holds views of the entries' ids, which a copy would not own.
  NormalNames(const NormalNames&) = delete;
  NormalNames& operator=(const NormalNames&) = delete;
  NormalNames(NormalNames&&) = default;
  NormalNames& operator=(NormalNames&&) = default;

  // name_matches of the id's display name; false when the id has none.
  bool matches(std::string_view id, const NameQuery& query) const;
  // Characters in the longest normal form.
  std::size_t longest() const { return longest_; }

 private:
  friend std::optional<ExtensionIds> exact_scope_ids(std::string_view, const NormalNames&);
  friend std::optional<ExtensionQuerySplit> split_extension_query(std::string_view,
                                                                  const NormalNames&);
  friend ExtensionIds named_extension_ids(std::string_view, const NormalNames&);
  friend std::optional<ScopeHint> scope_hint(std::string_view, const NormalNames&,
                                             const ExtensionIds&,
                                             const std::optional<ExtensionQuerySplit>&,
                                             std::span<const std::string>,
                                             std::span<const SearchResult>);
  struct Entry {
    std::string id;
    std::string display_name;
    std::u32string normal;
    // A bit per character that begins a word of `normal`, modulo 64: a
    // query can match only a name with a word that begins as it does.
    std::uint64_t word_initials = 0;
    bool may_match(std::u32string_view query) const {
      return !query.empty() && ((word_initials >> (query.front() & 63)) & 1) != 0;
    }
  };
  const Entry* find(std::string_view id) const;
  bool matches(const Entry& entry, const NameQuery& query) const;

  std::vector<Entry> entries_;  // in id order
  // Each id's entry: a scope asks once per extension, on every keystroke.
  std::unordered_map<std::string_view, std::uint32_t> by_id_;
  std::size_t longest_ = 0;
};

// Ids of the extensions whose display name has exactly the scope's normal form.
std::optional<ExtensionIds> exact_scope_ids(std::string_view scope, const ExtensionNameMap& names);
std::optional<ExtensionIds> exact_scope_ids(std::string_view scope, const NormalNames& names);

// The longest leading run of words that names at least one extension, and the rest.
std::optional<ExtensionQuerySplit> split_extension_query(std::string_view query,
                                                         const ExtensionNameMap& names);
std::optional<ExtensionQuerySplit> split_extension_query(std::string_view query,
                                                         const NormalNames& names);

// Ids of the extensions whose display name the query matches (name_matches).
ExtensionIds named_extension_ids(std::string_view query, const NormalNames& names);

std::optional<ScopeHint> scope_hint(std::string_view trimmed_query, const ExtensionNameMap& names,
                                    std::span<const std::string> disabled_extension_ids,
                                    std::span<const SearchResult> rows);
std::optional<ScopeHint> scope_hint(std::string_view trimmed_query, const NormalNames& names,
                                    std::span<const std::string> disabled_extension_ids,
                                    std::span<const SearchResult> rows);
// The same from what the names answer for the query, worked out before:
// `named` is named_extension_ids of it and `split` its split_extension_query.
std::optional<ScopeHint> scope_hint(std::string_view trimmed_query, const NormalNames& names,
                                    const ExtensionIds& named,
                                    const std::optional<ExtensionQuerySplit>& split,
                                    std::span<const std::string> disabled_extension_ids,
                                    std::span<const SearchResult> rows);

}  // namespace kelvo::search
