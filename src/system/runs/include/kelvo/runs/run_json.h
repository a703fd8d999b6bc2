#pragma once
// The JSON forms of a run: written with every key ("tailOutput" left out
// when absent), read with the optional keys allowed missing or null and a
// missing or null "quietSuccess" as false. A kind or status outside its words
// rejects the whole value with a message naming the accepted words.

#include "kelvo/base/described.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/storage/runs_history.h"

namespace kelvo::runs {
using storage::runs_history::Run;
using storage::runs_history::RunKind;
using storage::runs_history::RunStatus;
}  // namespace kelvo::runs

namespace kelvo::storage::runs_history {
KELVO_ENUM_NAMES(RunKind, kRunKindNames);
KELVO_ENUM_NAMES(RunStatus, kRunStatusNames);
KELVO_FIELDS(Run, id, kind, label, status, extension_id, started_at, ended_at, cancellable,
             error_message, subject_id, tail_output, quiet_success);
KELVO_FIELD_NULL_DEFAULTED(Run, quiet_success);
KELVO_FIELD_OMITTED_WHEN_ABSENT(Run, tail_output);
}  // namespace kelvo::storage::runs_history

namespace nlohmann {
template <>
struct adl_serializer<kelvo::storage::runs_history::Run> {
  static void to_json(kelvo::Json& out, const kelvo::storage::runs_history::Run& run);
};
template <>
struct adl_serializer<kelvo::storage::runs_history::RunKind> {
  static void to_json(kelvo::Json& out, kelvo::storage::runs_history::RunKind kind);
};
}  // namespace nlohmann
