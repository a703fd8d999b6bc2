#pragma once
// The detector table and its one-time compilation.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace kelvo::secret_detection {

struct DetectorRule {
  std::string_view kind;
  std::string_view pattern;
  std::string_view description;
  bool (*validator)(std::string_view matched);
  // When set, no match can end after this pattern's last match: the search
  // stops there, so an opening line without a closing one costs one pass.
  std::string_view last_end_pattern = {};
};

// The fifteen rules in table order; the order decides ties.
const std::vector<DetectorRule>& detector_rules();

struct Span {
  std::size_t start;
  std::size_t end;
};

// One rule's pattern compiled with JIT, shared read-only by every thread.
class CompiledRule {
 public:
  CompiledRule(const DetectorRule& rule);
  ~CompiledRule();
  CompiledRule(CompiledRule&&) noexcept;
  CompiledRule(const CompiledRule&) = delete;

  std::string_view kind() const { return rule_->kind; }
  // Every non-overlapping match in text order, whether or not the validator
  // accepts it; the search goes on where the previous match ended.
  std::vector<Span> find_all(std::string_view text) const;
  bool accepts(std::string_view matched) const {
    return rule_->validator == nullptr || rule_->validator(matched);
  }

 private:
  const DetectorRule* rule_;
  void* code_;
  void* last_end_code_ = nullptr;
};

// Built once, on first use, in table order.
const std::vector<CompiledRule>& compiled_rules();

}  // namespace kelvo::secret_detection
