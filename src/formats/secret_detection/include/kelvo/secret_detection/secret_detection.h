#pragma once
// Secret detection: a fixed table of detector rules, `redact` that replaces
// each found span by "[redacted: <kind>]", and the counters of this session.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/json_fwd.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::secret_detection {

// Texts above this are returned unscanned; texts below kMinScanBytes unchanged.
inline constexpr std::size_t kMaxScanBytes = 1'048'576;
inline constexpr std::size_t kMinScanBytes = 16;

struct RedactionResult {
  std::string content;
  std::vector<std::string> kinds;  // sorted, distinct
  bool oversized_unscanned = false;
};
// {"content", "kinds", "oversizedUnscanned"}
void to_json(kelvo::Json& out, const RedactionResult& result);

RedactionResult redact(std::string_view text);

// The Luhn check of a card match: ASCII digits with single blanks or hyphens.
bool is_valid_luhn(std::string_view text);

struct DetectorRuleSummary {
  std::string kind;
  std::string description;
};
void to_json(kelvo::Json& out, const DetectorRuleSummary& summary);
// The table's kinds and descriptions in table order, compiling nothing.
std::vector<DetectorRuleSummary> catalog();

// How often each kind was redacted this session (once per redaction call).
class SecretDetectionState {
 public:
  void record(const std::vector<std::string>& kinds);
  std::map<std::string, std::uint32_t> get_session_stats() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::uint32_t> counts_;
};

// Registers the empty SecretDetectionState.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::secret_detection
