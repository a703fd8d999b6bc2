#pragma once
// Run buckets: short lists of runs, newest first, that the front end keeps
// and the core only recomputes.

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/runs/run_json.h"

namespace kelvo::runs {

enum class RunBucketKind { Failure, KeptAgent, ScriptResult };
inline constexpr std::array<std::string_view, 3> kRunBucketKindNames = {"failure", "kept-agent",
                                                                        "script-result"};
KELVO_ENUM_NAMES(RunBucketKind, kRunBucketKindNames);

// `run` first, then the old entries it does not replace under `kind`'s rule,
// at most `cap` in all.
std::vector<Run> upsert_run_bucket(const std::vector<Run>& bucket, const Run& run,
                                   RunBucketKind kind, std::size_t cap);

}  // namespace kelvo::runs
