#pragma once
// The fuzzy matcher of the file index's fuzzy tier: an fzf-style optimal
// alignment with the path preset. "/" is the only delimiter; a match right
// after white space earns the plain boundary bonus, right after "/" one point
// more, and the start of the text counts as following "/". Letters compare
// ignoring case and accents (é matches e); a match at the very start earns
// no extra prefix bonus.
//
// Scale: 16 per matched character plus its position bonus (the first
// pattern character's bonus counts twice), consecutive runs keep at least
// 4, a gap costs 3 then 1 per further character.
//
// One Matcher is scratch space for one query at a time; its buffers are
// reused and never shrunk.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kelvo::file_index {

class Matcher {
 public:
  static constexpr std::int32_t kScoreMatch = 16;
  static constexpr std::int32_t kGapStart = -3;
  static constexpr std::int32_t kGapExtension = -1;
  static constexpr std::int32_t kBonusBoundary = 8;
  static constexpr std::int32_t kBonusNonWord = 8;
  static constexpr std::int32_t kBonusCamel123 = kBonusBoundary + kGapExtension;
  static constexpr std::int32_t kBonusConsecutive = -(kGapStart + kGapExtension);
  static constexpr std::int32_t kFirstCharMultiplier = 2;
  // The path preset.
  static constexpr std::int32_t kBonusBoundaryWhite = kBonusBoundary;
  static constexpr std::int32_t kBonusBoundaryDelimiter = kBonusBoundary + 1;

  Matcher();

  // None when `needle` is not a subsequence of `haystack` (both UTF-8;
  // invalid bytes stand for themselves).
  std::optional<std::uint16_t> fuzzy_match(std::string_view needle, std::string_view haystack);

 private:
  std::vector<char32_t> needle_;
  std::vector<char32_t> haystack_;
  std::vector<std::int32_t> bonus_;
  std::vector<std::uint32_t> first_;
  std::vector<std::int32_t> previous_row_;
  std::vector<std::int32_t> current_row_;
  std::vector<std::uint16_t> previous_run_;
  std::vector<std::uint16_t> current_run_;
};

}  // namespace kelvo::file_index
