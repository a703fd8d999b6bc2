#pragma once
// What a key press is matched against: every snippet keyword and extension
// shortcode with its text, rebuilt when a map changes so that a key press
// is a few hash lookups, however many keys there are.
//
// A snippet keyword wins over a shortcode with the same key; between two
// extensions the one with the smaller id wins.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvo::snippets {

class ExpansionIndex {
 public:
  using TextMap = std::map<std::string, std::string>;

  ExpansionIndex() = default;
  ExpansionIndex(const TextMap& snippets, const std::map<std::string, TextMap>& shortcodes);

  struct Hit {
    std::string_view key;
    const std::string* text;
  };
  // The longest key that `typed` ends with.
  std::optional<Hit> longest_suffix(std::string_view typed) const;
  bool contains(std::string_view key) const;
  bool has_key_starting_with(std::string_view prefix) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> texts_;
  std::vector<std::size_t> lengths_;  // distinct byte lengths a buffer can hold, longest first
  std::vector<std::string_view> sorted_keys_;
};

}  // namespace kelvo::snippets
