#pragma once
// Learned selections by query prefix, and the set of pinned file ids. The
// boost of a file for a query grows with how often it was chosen for the
// query's prefix (full at ten choices) and fades with the age of the latest
// choice (half after 90 days, nothing after 180).

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kelvo::file_index {

// The first 8 characters of the query, then lower-cased (which may lengthen it).
std::string normalize_prefix(std::string_view query);

struct SelectionStat {
  std::uint32_t count = 0;
  std::int64_t last_used = 0;  // Unix seconds
};

struct LearnedSelection {
  std::string query_prefix;
  std::uint64_t file_id = 0;
  std::uint32_t count = 0;
  std::int64_t last_used = 0;
};

class LearningCache {
 public:
  LearningCache() = default;
  static LearningCache load(const std::vector<LearnedSelection>& rows,
                            const std::vector<std::uint64_t>& pinned);

  void record_selection(std::string_view query, std::uint64_t file_id, std::int64_t now);
  // 0 .. 0.5.
  float boost(std::string_view query, std::uint64_t file_id, std::int64_t now) const;
  // The selections learned under the query's prefix, null when there are
  // none: a query that boosts many rows looks its prefix up once.
  using Selections = std::unordered_map<std::uint64_t, SelectionStat>;
  const Selections* selections_for(std::string_view query) const;
  // boost() of one row through selections_for(query).
  static float boost(const Selections* selections, std::uint64_t file_id, std::int64_t now);
  void clear_selections() { by_prefix_.clear(); }

  bool is_pinned(std::uint64_t file_id) const { return pinned_ids_.contains(file_id); }
  void set_pinned(std::uint64_t file_id, bool pinned);
  const std::unordered_set<std::uint64_t>& pinned_ids() const { return pinned_ids_; }
  const std::unordered_map<std::string, std::unordered_map<std::uint64_t, SelectionStat>>&
  by_prefix() const {
    return by_prefix_;
  }

 private:
  std::unordered_map<std::string, std::unordered_map<std::uint64_t, SelectionStat>> by_prefix_;
  std::unordered_set<std::uint64_t> pinned_ids_;
};

}  // namespace kelvo::file_index
