/*
 * Runs the compiled detector rules over a text and replaces the accepted spans by markers naming
 * their kind. redact gathers the spans of all rules first, sorts them by position and then builds
 * the output in one pass, so overlaps between rules are settled in one place. The result also
 * lists the kinds, sorted and without repeats.
 */
#include <algorithm>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/secret_detection/secret_detection.h"
#include "rules.h"

namespace kelvo::secret_detection {

namespace {

struct Found {
  std::size_t start, end;
  std::string_view kind;
};

}  // namespace

KELVO_FIELDS(RedactionResult, content, kinds, oversized_unscanned);
KELVO_FIELDS_TO_JSON(RedactionResult);

KELVO_FIELDS(DetectorRuleSummary, kind, description);
KELVO_FIELDS_TO_JSON(DetectorRuleSummary);

RedactionResult redact(std::string_view text) {
  if (text.size() > kMaxScanBytes) return {std::string(text), {}, true};
  if (text.size() < kMinScanBytes) return {std::string(text), {}, false};
  std::vector<Found> found;
  for (const auto& rule : compiled_rules())
    for (const auto& span : rule.find_all(text))
      if (rule.accepts(text.substr(span.start, span.end - span.start)))
        found.push_back({span.start, span.end, rule.kind()});
  if (found.empty()) return {std::string(text), {}, false};

  // Earlier start first, the longer first at equal starts; equal spans keep
  // table order.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  RedactionResult result;
  result.content.reserve(text.size() + 24 * found.size());
  std::size_t covered = 0;
  for (const auto& span : found) {
    // end is exclusive, so after a span 5-20 one starting at 20 is kept and one starting at 19 is
    // not.
    if (span.start < covered) continue;  // overlaps a survivor: dropped whole
    result.content.append(text.substr(covered, span.start - covered));
    result.content += "[redacted: ";
    result.content += span.kind;
    result.content += ']';
    result.kinds.emplace_back(span.kind);
    covered = span.end;
  }
  result.content.append(text.substr(covered));
  // unique removes only neighbouring repeats, hence the sort. Dropped spans add no kind.
  std::sort(result.kinds.begin(), result.kinds.end());
  result.kinds.erase(std::unique(result.kinds.begin(), result.kinds.end()), result.kinds.end());
  return result;
}

}  // namespace kelvo::secret_detection
