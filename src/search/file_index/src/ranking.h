#pragma once
// Numbers from what is known about an indexed file: its query-independent
// static rank (recency, depth, kind) and its score as the answer to a query.
// All arithmetic is single precision, factors multiplied left to right.

#include <cstdint>
#include <string_view>

namespace kelvo {
class Clock;
}

namespace kelvo::file_index {

enum class MatchKind : std::uint8_t {
  Exact = 0,
  Prefix = 1,
  WordStart = 2,
  Substring = 3,
  Fuzzy = 4
};

// Whole Unix seconds of the wall clock; 0 before 1970.
std::uint64_t now_seconds(const Clock& clock);

// `depth` below the row's root (1 for a direct child); `type_class` is the
// row's class byte (0..6); `name` is the display name.
float static_rank(std::uint32_t mtime, std::uint64_t now, std::uint32_t depth,
                  std::uint8_t type_class, std::string_view name);

// Whether the name ends as a backup or swap file's, which sinks it: the only
// part of a name either number reads.
bool is_backup_name(std::string_view name);

// `fuzzy_ratio` counts for Fuzzy only; `boost` is the learned-selection boost.
float score(MatchKind kind, float fuzzy_ratio, std::uint32_t mtime, std::uint64_t now,
            std::uint32_t depth, std::uint8_t type_class, std::string_view name, float boost);

}  // namespace kelvo::file_index
