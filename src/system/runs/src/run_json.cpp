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

template <class T>
std::optional<T> optional_field(const kelvo::Json& in, const char* key) {
  auto it = in.find(key);
  if (it == in.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}

RunStatus read_status(const kelvo::Json& in) {
  const auto text = in.get<std::string>();
  if (auto status = history::run_status_from(text)) return *status;
  throw kelvo::Json::other_error::create(
      501,
      "unknown variant `" + text +
          "`, expected one of `pending`, `running`, `succeeded`, `failed`, `cancelled`",
      &in);
}

}  // namespace

void adl_serializer<RunKind>::to_json(kelvo::Json& out, RunKind kind) {
  out = std::string(history::to_string(kind));
}

void adl_serializer<RunKind>::from_json(const kelvo::Json& in, RunKind& kind) {
  const auto text = in.get<std::string>();
  if (auto known = history::run_kind_from(text)) {
    kind = *known;
    return;
  }
  throw kelvo::Json::other_error::create(
      501,
      "unknown variant `" + text +
          "`, expected one of `ai-chat`, `shell-script`, `agent`, `custom`",
      &in);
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

void adl_serializer<Run>::from_json(const kelvo::Json& in, Run& run) {
  if (!in.is_object())
    throw kelvo::Json::type_error::create(302, "invalid type: expected struct Run", &in);
  Run read;
  read.id = in.at("id").get<std::string>();
  read.kind = in.at("kind").get<RunKind>();
  read.label = in.at("label").get<std::string>();
  read.status = read_status(in.at("status"));
  read.extension_id = optional_field<std::string>(in, "extensionId");
  read.started_at = in.at("startedAt").get<std::int64_t>();
  read.ended_at = optional_field<std::int64_t>(in, "endedAt");
  read.cancellable = in.at("cancellable").get<bool>();
  read.error_message = optional_field<std::string>(in, "errorMessage");
  read.subject_id = optional_field<std::string>(in, "subjectId");
  read.tail_output = optional_field<std::string>(in, "tailOutput");
  read.quiet_success = optional_field<bool>(in, "quietSuccess").value_or(false);
  run = std::move(read);
}

}  // namespace nlohmann
