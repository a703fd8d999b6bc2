#include "buckets.h"

#include "kelvo/base/json.h"

namespace kelvo::runs {

std::optional<RunBucketKind> run_bucket_kind_from(std::string_view text) {
  if (text == "failure") return RunBucketKind::Failure;
  if (text == "kept-agent") return RunBucketKind::KeptAgent;
  if (text == "script-result") return RunBucketKind::ScriptResult;
  return std::nullopt;
}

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

void nlohmann::adl_serializer<kelvo::runs::RunBucketKind>::from_json(
    const kelvo::Json& in, kelvo::runs::RunBucketKind& kind) {
  const auto text = in.get<std::string>();
  auto known = kelvo::runs::run_bucket_kind_from(text);
  if (!known)
    throw kelvo::Json::other_error::create(
        501,
        "unknown variant `" + text + "`, expected one of `failure`, `kept-agent`, `script-result`",
        &in);
  kind = *known;
}
