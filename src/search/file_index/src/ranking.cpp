/*
 * Turns a file's age, depth, class and name into a product of small factors. static_rank() is that
 * product alone; score() multiplies it by how well the name matched and then adds the learned
 * boost. Because the factors multiply, a recent file with a weaker match can outrank an old exact
 * one.
 */
#include "ranking.h"

#include <algorithm>
#include <chrono>

#include "kelvo/base/clock.h"

namespace kelvo::file_index {
namespace {

float recency_factor(std::uint32_t mtime, std::uint64_t now) {
  std::int64_t age = static_cast<std::int64_t>(now) - static_cast<std::int64_t>(mtime);
  // A modification time in the future counts as age zero. The bounds below are exclusive: exactly
  // 7 days gives 1.2, not 1.5.
  if (age < 0) age = 0;
  const float days = static_cast<float>(age) / 86400.0f;
  if (days < 1.0f) return 2.0f;
  if (days < 7.0f) return 1.5f;
  if (days < 30.0f) return 1.2f;
  if (days < 90.0f) return 1.0f;
  if (days < 365.0f) return 0.75f;
  return 0.5f;
}

float depth_factor(std::uint32_t depth) {
  if (depth <= 1) return 1.2f;
  if (depth <= 3) return 1.1f;
  if (depth <= 5) return 1.0f;
  if (depth <= 7) return 0.9f;
  return 0.8f;
}

float type_weight(std::uint8_t type_class) {
  switch (type_class) {
    case 0:
    case 1:
    case 2:
    case 3:
      return 1.5f;
    case 4:
      return 1.0f;
    case 5:
      return 1.2f;
    default:
      return 0.8f;
  }
}

// Backup and swap files sink whatever their class.
float weight(std::uint8_t type_class, std::string_view name) {
  if (is_backup_name(name)) return 0.3f;
  return type_weight(type_class);
}

float kind_weight(MatchKind kind, float fuzzy_ratio) {
  switch (kind) {
    case MatchKind::Exact:
      return 1.0f;
    case MatchKind::Prefix:
      return 0.9f;
    case MatchKind::WordStart:
      return 0.8f;
    case MatchKind::Substring:
      return 0.7f;
    case MatchKind::Fuzzy: {
      float ratio = fuzzy_ratio;
      if (!(ratio >= 0.0f)) ratio = 0.0f;  // NaN clamps low as well
      if (ratio > 1.0f) ratio = 1.0f;
      // Runs from 0.4 to 0.6, with 0.5 for a ratio of 0.5, so the best fuzzy match still weighs
      // less than Substring's 0.7.
      return 0.4f + 0.2f * ratio;
    }
  }
  return 0.0f;
}

}  // namespace

bool is_backup_name(std::string_view name) {
  return name.ends_with(".bak") || name.ends_with(".swp") || name.ends_with('~');
}

std::uint64_t now_seconds(const Clock& clock) {
  const auto since_epoch = clock.wall_now().time_since_epoch();
  // Cast to unsigned, a negative count would wrap to a huge time.
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

float static_rank(std::uint32_t mtime, std::uint64_t now, std::uint32_t depth,
                  std::uint8_t type_class, std::string_view name) {
  return recency_factor(mtime, now) * depth_factor(depth) * weight(type_class, name);
}

float score(MatchKind kind, float fuzzy_ratio, std::uint32_t mtime, std::uint64_t now,
            std::uint32_t depth, std::uint8_t type_class, std::string_view name, float boost) {
  float b = boost;
  // Written as a negated test so that NaN becomes 0 too. The cap keeps the boost at 0.5: a prefix
  // match 3 days old, at depth 2 and in class 0 scores 0.9 * 1.5 * 1.1 * 1.5, about 2.23, and at
  // most 2.73 with it.
  if (!(b >= 0.0f)) b = 0.0f;
  if (b > 0.5f) b = 0.5f;
  return kind_weight(kind, fuzzy_ratio) * recency_factor(mtime, now) * depth_factor(depth) *
             weight(type_class, name) +
         b;
}

}  // namespace kelvo::file_index
