/*
 * Matches typed text against extension display names and works out which extension a query is
 * aimed at. Both sides are brought to a normal form of lowercased letters and digits with single
 * spaces between words; a query then matches where it begins at a word of the name, exactly or, if
 * long enough, with a small typo. NormalNames keeps the normal forms ready for many queries, while
 * the overloads taking a plain map build one per call. A scope hint joins the names matched by the
 * whole query with those matched by its leading words, and needs exactly one enabled extension
 * left.
 */
#include "kelvo/search/extension_name.h"

#include <algorithm>
#include <array>

#include "kelvo/search/text.h"
#include "unicode.h"
#include "utf8.h"

namespace kelvo::search {

namespace {

// Counted in characters of the normal form, not in typed bytes: "a!" is one character and matches
// no name.
constexpr std::size_t kMinQueryChars = 2;
constexpr std::size_t kMinTypoQueryChars = 4;
constexpr std::size_t kLongQueryChars = 8;
constexpr std::size_t kMinHintRows = 2;

// Appends the normal form of `text` to `out`.
void normalize_into(std::string_view text, std::u32string& out) {
  // A separator is only remembered here and written once another letter or digit follows, so the
  // result has no leading, trailing or doubled space: " Foo--Bar! " gives "foo bar". `wrote`
  // covers this call alone, so a caller appending to a filled `out` adds its own space.
  bool pending_separator = false;
  bool wrote = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = utf8::decode(text, pos);
    pos += d.length;
    if (unicode::is_alphanumeric(d.value)) {
      if (pending_separator && wrote) out.push_back(' ');
      wrote = true;
      unicode::append_lower(out, d.value);
      pending_separator = false;
    } else {
      pending_separator = true;
    }
  }
}

std::u32string normalized(std::string_view text) {
  std::u32string out;
  normalize_into(text, out);
  return out;
}

// Optimal-string-alignment distance of q against every prefix of w whose
// length lies in [|q| - budget, |q| + budget], true when one is within budget.
// Only the diagonal band |i - j| <= budget can hold a distance within budget,
// so each row keeps 2 * budget + 1 cells, saturated at budget + 1, between two
// cells that stay saturated: the neighbours a cell reads off the band's edge.
bool within_budget_of_some_prefix(std::u32string_view q, std::u32string_view w, int budget) {
  // Room for a budget of 2, the largest is_typo_of_start passes; a larger budget needs a larger
  // value here, or the cells run past the row.
  constexpr int kMaxBand = 5;
  const int band = 2 * budget + 1;
  const int over = budget + 1;
  const int n = static_cast<int>(q.size());
  const int width = static_cast<int>(std::min<std::size_t>(w.size(), q.size() + budget));
  // A row's cell k + 1 holds D[i][j] for j = i - budget + k; the row below is
  // the same cell for the diagonal, the next one up for the cell above.
  using Row = std::array<int, kMaxBand + 2>;
  std::array<Row, 3> rows;
  for (Row& row : rows) row.fill(over);
  Row* two_up = &rows[0];
  Row* up = &rows[1];
  Row* row = &rows[2];
  // Row 0 compares an empty query with the first j characters of w, which takes j insertions.
  for (int k = 0; k < band; ++k) {
    const int j = k - budget;
    (*up)[k + 1] = (j >= 0 && j <= width) ? std::min(j, over) : over;
  }
  bool previous_row_over = false;
  for (int i = 1; i <= n; ++i) {
    bool row_over = true;
    for (int k = 0; k < band; ++k) {
      const int j = i - budget + k;
      int d = over;
      if (j == 0) {
        d = std::min(i, over);
      } else if (j > 0 && j <= width) {
        const int cost = q[i - 1] == w[j - 1] ? 0 : 1;
        d = std::min({(*up)[k + 1] + cost, (*up)[k + 2] + 1, (*row)[k] + 1});
        // Two swapped neighbours cost one edit, taken from the cell two rows up on the same
        // diagonal: "gihtub" is at distance 1 from "github", not 2.
        if (i > 1 && j > 1 && q[i - 1] == w[j - 2] && q[i - 2] == w[j - 1]) {
          d = std::min(d, (*two_up)[k + 1] + 1);
        }
        d = std::min(d, over);
      }
      (*row)[k + 1] = d;
      row_over = row_over && d > budget;
    }
    // Two rows beyond the budget: no later cell can come back within it.
    if (row_over && previous_row_over) return false;
    previous_row_over = row_over;
    Row* const oldest = two_up;
    two_up = up;
    up = row;
    row = oldest;
  }
  // The last row computed is now `up`.
  const int lo = std::max(1, n - budget);
  const int hi = std::min(width, n + budget);
  // m is the length of the prefix of w. With n = 6 and a budget of 1, lengths 5 to 7 are read from
  // k = 0 to 2.
  for (int m = lo; m <= hi; ++m) {
    const int k = m - n + budget;
    if (k >= 0 && k < band && (*up)[k + 1] <= budget) return true;
  }
  return false;
}

// The first character must be right, so "hithub" does not find "github". q must not be empty; the
// caller's minimum length for typos ensures that.
bool is_typo_of_start(std::u32string_view q, std::u32string_view w) {
  if (w.empty() || w.front() != q.front()) return false;
  const int budget = q.size() < kLongQueryChars ? 1 : 2;
  if (w.size() + budget < q.size()) return false;  // no prefix length in range
  return within_budget_of_some_prefix(q, w, budget);
}

// Both arguments are normal forms. All words are tried exactly before the slower typo pass starts.
// The text compared runs from a word's start to the end of the name, so a query can span words:
// "studio to" matches "visual studio tools".
bool normalized_name_matches(std::u32string_view name, std::u32string_view q) {
  if (q.size() < kMinQueryChars) return false;
  for (std::size_t s = 0; s < name.size(); ++s) {
    if (s > 0 && name[s - 1] != ' ') continue;
    if (name.substr(s).starts_with(q)) return true;
  }
  if (q.size() < kMinTypoQueryChars) return false;
  for (std::size_t s = 0; s < name.size(); ++s) {
    if (s > 0 && name[s - 1] != ' ') continue;
    if (is_typo_of_start(q, name.substr(s))) return true;
  }
  return false;
}

// One bit per word, chosen by its first character modulo 64. Exact and typo matches both need a
// word starting with the query's first character, so a clear bit rules a name out. A set bit
// proves nothing, as characters can share one: 'a' (97) and 'á' (225) both give bit 33.
std::uint64_t word_initials(std::u32string_view normal) {
  std::uint64_t initials = 0;
  for (std::size_t s = 0; s < normal.size(); ++s) {
    if (s == 0 || normal[s - 1] == ' ') initials |= std::uint64_t{1} << (normal[s] & 63);
  }
  return initials;
}

std::string to_utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) utf8::append(out, c);
  return out;
}

std::string join_words(std::span<const std::string_view> words) {
  std::string out;
  for (std::string_view word : words) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

}  // namespace

std::string normalize(std::string_view text) { return to_utf8(normalized(text)); }

// Normalises the query on each call; to test many names, keep one NameQuery instead.
bool name_matches(std::string_view display_name, std::string_view query) {
  return NameQuery(query).matches(display_name);
}

NameQuery::NameQuery(std::string_view query) : query_(normalized(query)) {}

bool NameQuery::matches(std::string_view display_name) const {
  if (query_.size() < kMinQueryChars) return false;
  return normalized_name_matches(normalized(display_name), query_);
}

// True when whatever this query matches, `shorter` matches too, so earlier results can be filtered
// instead of searching all names again. Extending the text is not enough: going from 7 to 8
// characters raises the typo budget from 1 to 2, which can let in names the shorter query refused.
bool NameQuery::narrows(const NameQuery& shorter) const {
  if (shorter.query_.size() < kMinQueryChars || !query_.starts_with(shorter.query_)) return false;
  auto test = [](std::size_t chars) {
    return chars < kMinTypoQueryChars ? 0 : chars < kLongQueryChars ? 1 : 2;
  };
  return test(query_.size()) == test(shorter.query_.size());
}

NormalNames::NormalNames(const ExtensionNameMap& names) {
  entries_.reserve(names.size());
  for (const auto& [id, name] : names) {
    std::u32string normal = normalized(name);
    // Must come before `normal` is moved into the entry; for the same reason the length below is
    // read from the stored entry.
    const std::uint64_t initials = word_initials(normal);
    entries_.push_back({id, name, std::move(normal), initials});
    longest_ = std::max(longest_, entries_.back().normal.size());
  }
  by_id_.reserve(entries_.size());
  for (std::uint32_t at = 0; at < entries_.size(); ++at) by_id_.emplace(entries_[at].id, at);
}

// Null for an unknown id. The pointer leads into entries_, so it must not outlive this object.
const NormalNames::Entry* NormalNames::find(std::string_view id) const {
  const auto found = by_id_.find(id);
  return found != by_id_.end() ? &entries_[found->second] : nullptr;
}

bool NormalNames::matches(std::string_view id, const NameQuery& query) const {
  if (query.query_.size() < kMinQueryChars) return false;  // no name is looked up
  const Entry* entry = find(id);
  return entry != nullptr && matches(*entry, query);
}

// may_match runs before the full comparison and can end the test, so it has to accept every name
// the comparison would, typo matches included.
bool NormalNames::matches(const Entry& entry, const NameQuery& query) const {
  return query.query_.size() >= kMinQueryChars && entry.may_match(query.query_) &&
         normalized_name_matches(entry.normal, query.query_);
}

std::optional<ExtensionIds> exact_scope_ids(std::string_view scope, const ExtensionNameMap& names) {
  return exact_scope_ids(scope, NormalNames(names));
}

// Compares whole normal forms, so case and punctuation do not matter but a mere prefix does not
// count. Names that share a normal form are all returned.
std::optional<ExtensionIds> exact_scope_ids(std::string_view scope, const NormalNames& names) {
  const std::u32string target = normalized(scope);
  // Without this, a scope with no letters or digits would equal each name whose normal form is
  // empty as well.
  if (target.empty()) return std::nullopt;
  ExtensionIds ids;
  for (const NormalNames::Entry& entry : names.entries_) {
    if (entry.normal == target) ids.insert(entry.id);
  }
  if (ids.empty()) return std::nullopt;
  return ids;
}

std::optional<ExtensionQuerySplit> split_extension_query(std::string_view query,
                                                         const ExtensionNameMap& names) {
  // A single word can never be split, so this check saves normalising all the names.
  if (split_whitespace(query).size() < 2) return std::nullopt;
  return split_extension_query(query, NormalNames(names));
}

// Tries the longest run of leading words first and always leaves at least one word as the rest:
// "git hub issues" is tried as "git hub", then as "git".
std::optional<ExtensionQuerySplit> split_extension_query(std::string_view query,
                                                         const NormalNames& names) {
  const std::vector<std::string_view> words = split_whitespace(query);
  if (words.size() < 2) return std::nullopt;

  // The normal form of the first i words joined by spaces is a prefix of the
  // normal form of all of them: normalise once, remember where each word ends.
  std::u32string joined;
  std::vector<std::size_t> ends;
  ends.reserve(words.size());
  for (std::string_view word : words) {
    // The space goes in before it is known whether the word adds anything. For "a - b" the dash
    // adds nothing, its space is removed again, and the ends are 1, 1 and 3.
    if (!joined.empty()) joined.push_back(' ');
    const std::size_t before = joined.size();
    normalize_into(word, joined);
    if (joined.size() == before && before > 0) joined.pop_back();  // word without letters
    ends.push_back(joined.size());
  }

  for (std::size_t i = words.size() - 1; i >= 1; --i) {
    const std::u32string_view candidate(joined.data(), ends[i - 1]);
    ExtensionIds ids;
    for (const NormalNames::Entry& entry : names.entries_) {
      if (entry.may_match(candidate) && normalized_name_matches(entry.normal, candidate)) {
        ids.emplace(entry.id);
      }
    }
    if (!ids.empty()) {
      // The rest is built from the words as typed, keeping their case and punctuation; only the
      // whitespace between them becomes a single space.
      return ExtensionQuerySplit{join_words(std::span(words).subspan(i)), std::move(ids)};
    }
  }
  return std::nullopt;
}

std::optional<ScopeHint> scope_hint(std::string_view trimmed_query, const ExtensionNameMap& names,
                                    std::span<const std::string> disabled_extension_ids,
                                    std::span<const SearchResult> rows) {
  if (trimmed_query.empty() || trimmed_query.front() == '@') return std::nullopt;
  return scope_hint(trimmed_query, NormalNames(names), disabled_extension_ids, rows);
}

ExtensionIds named_extension_ids(std::string_view query, const NormalNames& names) {
  ExtensionIds ids;
  const NameQuery name_query(query);
  for (const NormalNames::Entry& entry : names.entries_) {
    if (names.matches(entry, name_query)) ids.insert(entry.id);
  }
  return ids;
}

std::optional<ScopeHint> scope_hint(std::string_view trimmed_query, const NormalNames& names,
                                    std::span<const std::string> disabled_extension_ids,
                                    std::span<const SearchResult> rows) {
  if (trimmed_query.empty() || trimmed_query.front() == '@') return std::nullopt;
  return scope_hint(trimmed_query, names, named_extension_ids(trimmed_query, names),
                    split_extension_query(trimmed_query, names), disabled_extension_ids, rows);
}

// `named` and `split` must have been computed from this same `names`, since the id chosen from
// them is looked up there without a null check.
std::optional<ScopeHint> scope_hint(std::string_view trimmed_query, const NormalNames& names,
                                    const ExtensionIds& named,
                                    const std::optional<ExtensionQuerySplit>& split,
                                    std::span<const std::string> disabled_extension_ids,
                                    std::span<const SearchResult> rows) {
  if (trimmed_query.empty() || trimmed_query.front() == '@') return std::nullopt;
  ExtensionIds ids = named;
  if (split) ids.insert(split->extension_ids.begin(), split->extension_ids.end());
  // Disabled extensions go before the count, so a query that names two extensions still gets a
  // hint when one of them is disabled.
  for (const std::string& disabled : disabled_extension_ids) ids.erase(disabled);
  if (ids.size() != 1) return std::nullopt;

  const std::string& id = *ids.begin();
  // Only the extension's commands count; its rows of other types do not help reach the minimum.
  const auto own_rows = std::count_if(rows.begin(), rows.end(), [&id](const SearchResult& row) {
    return row.result_type == "command" && row.extension_id == id;
  });
  if (static_cast<std::size_t>(own_rows) < kMinHintRows) return std::nullopt;
  return ScopeHint{id, names.find(id)->display_name};
}

}  // namespace kelvo::search
