#include "kelvo/file_index/learning.h"

#include <algorithm>

#include "kelvo/base/utf8.h"
#include "text.h"

namespace kelvo::file_index {

std::string normalize_prefix(std::string_view query) {
  std::size_t at = 0;
  for (int characters = 0; characters < 8 && at < query.size(); ++characters) {
    const auto point = utf8::decode(query, at);
    at += point ? point->length : 1;
  }
  return text::lower(query.substr(0, at));
}

LearningCache LearningCache::load(const std::vector<LearnedSelection>& rows,
                                  const std::vector<std::uint64_t>& pinned) {
  LearningCache cache;
  for (const LearnedSelection& row : rows) {
    cache.by_prefix_[normalize_prefix(row.query_prefix)][row.file_id] = {row.count, row.last_used};
  }
  cache.pinned_ids_.insert(pinned.begin(), pinned.end());
  return cache;
}

void LearningCache::record_selection(std::string_view query, std::uint64_t file_id,
                                     std::int64_t now) {
  SelectionStat& stat = by_prefix_[normalize_prefix(query)][file_id];
  stat.count += 1;
  stat.last_used = now;
}

float LearningCache::boost(std::string_view query, std::uint64_t file_id, std::int64_t now) const {
  return boost(selections_for(query), file_id, now);
}

const LearningCache::Selections* LearningCache::selections_for(std::string_view query) const {
  if (by_prefix_.empty()) return nullptr;
  const auto prefix = by_prefix_.find(normalize_prefix(query));
  return prefix == by_prefix_.end() ? nullptr : &prefix->second;
}

float LearningCache::boost(const Selections* selections, std::uint64_t file_id, std::int64_t now) {
  if (selections == nullptr) return 0.0f;
  const auto stat = selections->find(file_id);
  if (stat == selections->end()) return 0.0f;
  const std::int64_t age = std::max<std::int64_t>(now - stat->second.last_used, 0);
  const float days = static_cast<float>(age) / 86400.0f;
  const float recency = days < 90.0f ? 1.0f : days < 180.0f ? 0.5f : 0.0f;
  const float frequency = std::min(static_cast<float>(stat->second.count) / 10.0f, 1.0f);
  return frequency * 0.5f * recency;
}

void LearningCache::set_pinned(std::uint64_t file_id, bool pinned) {
  if (pinned) {
    pinned_ids_.insert(file_id);
  } else {
    pinned_ids_.erase(file_id);
  }
}

}  // namespace kelvo::file_index
