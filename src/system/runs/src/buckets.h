#pragma once
// Run buckets: short lists of runs, newest first, that the front end keeps
// and the core only recomputes.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "kelvo/base/json_fwd.h"
#include "kelvo/runs/run_json.h"

namespace kelvo::runs {

enum class RunBucketKind { Failure, KeptAgent, ScriptResult };
std::optional<RunBucketKind> run_bucket_kind_from(std::string_view text);

// `run` first, then the old entries it does not replace under `kind`'s rule,
// at most `cap` in all.
std::vector<Run> upsert_run_bucket(const std::vector<Run>& bucket, const Run& run,
                                   RunBucketKind kind, std::size_t cap);

}  // namespace kelvo::runs

namespace nlohmann {
template <>
struct adl_serializer<kelvo::runs::RunBucketKind> {
  static void from_json(const kelvo::Json& in, kelvo::runs::RunBucketKind& kind);
};
}  // namespace nlohmann
