/*
 * Lets kelvo::Json be built straight from a Run, as the state events do; the kind becomes its text
 * form and the other work goes to the shared field writer.
 */
#include "kelvo/runs/run_json.h"

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"

namespace nlohmann {

using kelvo::storage::runs_history::Run;
using kelvo::storage::runs_history::RunKind;
using kelvo::storage::runs_history::RunStatus;
namespace history = kelvo::storage::runs_history;

void adl_serializer<RunKind>::to_json(kelvo::Json& out, RunKind kind) {
  out = std::string(history::to_string(kind));
}

void adl_serializer<Run>::to_json(kelvo::Json& out, const Run& run) {
  kelvo::fields::write(out, run);
}

}  // namespace nlohmann
