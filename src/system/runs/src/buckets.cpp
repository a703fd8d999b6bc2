#include "buckets.h"

#include "kelvo/base/json.h"

namespace kelvo::runs {

namespace {

bool replaces(const Run& entry, const Run& run, RunBucketKind kind) {
  switch (kind) {
    case RunBucketKind::Failure:
      return entry.id == run.id;
    case RunBucketKind::KeptAgent:
      return entry.subject_id == run.subject_id;
    case RunBucketKind::ScriptResult:
      return run.subject_id ? entry.subject_id == run.subject_id : entry.id == run.id;
  }
  return false;
}

}  // namespace

std::vector<Run> upsert_run_bucket(const std::vector<Run>& bucket, const Run& run,
                                   RunBucketKind kind, std::size_t cap) {
  std::vector<Run> updated;
  if (cap == 0) return updated;
  updated.push_back(run);
  for (const auto& entry : bucket) {
    if (updated.size() >= cap) break;
    if (!replaces(entry, run, kind)) updated.push_back(entry);
  }
  return updated;
}

}  // namespace kelvo::runs
