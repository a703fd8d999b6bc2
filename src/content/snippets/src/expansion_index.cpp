#include "expansion_index.h"

#include <algorithm>
#include <set>

#include "kelvo/snippets/snippets.h"

namespace kelvo::snippets {

namespace {

// A UTF-8 character is at most four bytes.
constexpr std::size_t kLongestMatchableKey = kTypedBufferSize * 4;

}  // namespace

ExpansionIndex::ExpansionIndex(const TextMap& snippets,
                               const std::map<std::string, TextMap>& shortcodes) {
  // An empty key would match every key press.
  for (const auto& [extension_id, map] : shortcodes)
    for (const auto& [key, text] : map)
      if (!key.empty()) texts_.emplace(key, text);
  for (const auto& [key, text] : snippets)
    if (!key.empty()) texts_.insert_or_assign(key, text);

  std::set<std::size_t, std::greater<>> lengths;
  sorted_keys_.reserve(texts_.size());
  for (const auto& [key, text] : texts_) {
    if (key.size() <= kLongestMatchableKey) lengths.insert(key.size());
    sorted_keys_.push_back(key);
  }
  lengths_.assign(lengths.begin(), lengths.end());
  std::sort(sorted_keys_.begin(), sorted_keys_.end());
}

std::optional<ExpansionIndex::Hit> ExpansionIndex::longest_suffix(std::string_view typed) const {
  for (std::size_t length : lengths_) {
    if (length > typed.size()) continue;
    auto it = texts_.find(typed.substr(typed.size() - length));
    if (it != texts_.end()) return Hit{it->first, &it->second};
  }
  return std::nullopt;
}

bool ExpansionIndex::contains(std::string_view key) const { return texts_.contains(key); }

bool ExpansionIndex::has_key_starting_with(std::string_view prefix) const {
  auto it = std::lower_bound(sorted_keys_.begin(), sorted_keys_.end(), prefix);
  return it != sorted_keys_.end() && it->starts_with(prefix);
}

}  // namespace kelvo::snippets
