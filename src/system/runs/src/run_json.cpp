#include "kelvo/runs/run_json.h"

#include "kelvo/base/json.h"

namespace nlohmann {

using kelvo::storage::runs_history::Run;
using kelvo::storage::runs_history::RunKind;
using kelvo::storage::runs_history::RunStatus;
namespace history = kelvo::storage::runs_history;

namespace {

template <class T>
kelvo::Json or_null(const std::optional<T>& value) {
  return value ? kelvo::Json(*value) : kelvo::Json(nullptr);
}

}  // namespace

void adl_serializer<RunKind>::to_json(kelvo::Json& out, RunKind kind) {
  out = std::string(history::to_string(kind));
}

// Kept by hand: Run is kelvo-storage's record, and its description belongs beside it.
void adl_serializer<Run>::to_json(kelvo::Json& out, const Run& run) {
  out = {{"id", run.id},
         {"kind", run.kind},
         {"label", run.label},
         {"status", std::string(history::to_string(run.status))},
         {"extensionId", or_null(run.extension_id)},
         {"startedAt", run.started_at},
         {"endedAt", or_null(run.ended_at)},
         {"cancellable", run.cancellable},
         {"errorMessage", or_null(run.error_message)},
         {"subjectId", or_null(run.subject_id)}};
  if (run.tail_output) out["tailOutput"] = *run.tail_output;
  out["quietSuccess"] = run.quiet_success;
}

}  // namespace nlohmann
