#pragma once
// One typed file query over the arena: a substring pass of the main token
// over all lower-cased names (or a narrowing of the previous query's
// candidates while the user keeps typing), a fuzzy pass when substring
// matches are scarce, scoring with the learned boost and the pin bonus, and
// the best `limit` as hits. Pure computation over data the caller has
// locked; never fails; stops early only when `cancelled` says so.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/file_index/index.h"
#include "kelvo/file_index/types.h"

namespace kelvo::file_index {

class LearningCache;
class Matcher;
class RecentIgnoreSet;

inline constexpr std::size_t kMaxHits = 50;
inline constexpr std::size_t kScanChunkBytes = 2'097'152;
inline constexpr std::size_t kCandidateCap = 2048;
inline constexpr std::size_t kFuzzyBelowCandidates = 48;
inline constexpr std::size_t kFuzzyMinTokenChars = 3;
inline constexpr std::size_t kFuzzyByteBudget = 100'000;
inline constexpr std::size_t kFuzzyCandidateCap = 256;
inline constexpr float kPinnedBonus = 10.0f;

struct SearchOptions {
  std::uint64_t limit = 0;  // 0 and above 50 mean 50
  std::uint8_t type_filter = kNoTypeFilter;
  bool include_hidden = false;
};

// The previous query's substring candidates, reused while the query grows.
struct QueryCache {
  std::string query;
  std::vector<std::uint32_t> candidates;
  std::uint64_t arena_generation = 0;
  std::uint64_t resume_at = 0;
  std::uint8_t type_filter = kNoTypeFilter;
  bool include_hidden = false;
  bool more_pending = false;
};

struct QueryTokens {
  std::vector<std::string> names;    // matched against a row's own name
  std::vector<std::string> folders;  // matched against its ancestors' names
};
QueryTokens tokenize(std::string_view normalized_query);

using CancelCheck = std::function<bool()>;

FileSearchResponse execute(const FileIndex& index, const LearningCache& learning, Matcher& matcher,
                           std::optional<QueryCache>& cache, std::string_view query,
                           const SearchOptions& options, std::uint64_t now,
                           const CancelCheck& cancelled);

// The newest files changed in the last 24 hours, newest first, without
// folders and without what the ignore set matches on the way up.
std::vector<FileHit> recent(const FileIndex& index, const LearningCache& learning,
                            const RecentIgnoreSet& ignore, const SearchOptions& options,
                            std::uint64_t now);

FileHit make_hit(const FileIndex& index, const LearningCache& learning, std::uint32_t row,
                 float score);

}  // namespace kelvo::file_index
