/*
 * Carries a run from start through output to finish, joining the in-memory registry, the output
 * buffer, the stored history and the events. A run is inserted in the registry first, may then
 * receive lines, and is written to history when it finishes. The buffer outlives the finish: its
 * lines go when history evicts or clears the run. An unset emit callback silences the events
 * without changing the results.
 */
#include "kelvo/base/json.h"

#include "kelvo/base/clock.h"
#include "kelvo/runs/runs.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/pooled_connection.h"

namespace kelvo::runs {

namespace history = storage::runs_history;

namespace {

// Run ids travel in broadcast events: an extension naming itself may feed or
// end only its own runs; no id is the host's own call.
Expected<void, AppError> check_owner(const Run& run,
                                     const std::optional<std::string>& extension_id) {
  // Comparing the two optionals also rejects a run without an owner when an extension id is given.
  if (!extension_id || run.extension_id == extension_id) return {};
  return Unexpected(
      AppError::permission("run " + run.id + " does not belong to extension " + *extension_id));
}

}  // namespace

Expected<Run, AppError> runs_start_impl(RunRegistry& registry, const Clock& clock,
                                        const RunEmit& emit, RunStart start) {
  Run run;
  run.id = std::move(start.id);
  run.kind = start.kind;
  run.label = std::move(start.label);
  run.status = RunStatus::Running;
  run.extension_id = std::move(start.extension_id);
  // A clock before the epoch gives a negative value, which is stored as 0.
  run.started_at = std::max<std::int64_t>(clock.wall_millis(), 0);
  run.cancellable = start.cancellable;
  run.subject_id = std::move(start.subject_id);
  run.quiet_success = start.quiet_success;
  // The registry gets a copy because the run is still needed for the event and the answer. A
  // refused id returns here, so no event announces it.
  if (auto inserted = registry.insert(run); !inserted) return Unexpected(inserted.error());
  if (emit) emit(kStateChangedEvent, kelvo::Json(run));
  return run;
}

Expected<void, AppError> runs_write_impl(RunRegistry& registry, OutputBuffer& buffer,
                                         const RunEmit& emit, const std::string& id,
                                         std::string line,
                                         const std::optional<std::string>& extension_id) {
  auto run = registry.get(id);
  if (!run) return Unexpected(AppError::validation("unknown run id: " + id));
  if (auto owned = check_owner(*run, extension_id); !owned) return owned;
  // The payload copies the line before the move below empties it. It therefore carries the full
  // text, even where the buffer shortens its own copy.
  kelvo::Json payload = {{"id", id}, {"line", line}};
  buffer.append(id, std::move(line));
  if (emit) emit(kOutputEvent, payload);
  return {};
}

// The registry decides first whether the run may finish; history, event and notification follow
// from the Run it returns. A failed history write is reported only at the end, because the
// registry change has already happened.
Expected<void, AppError> runs_finish_impl(RunRegistry& registry, OutputBuffer& buffer,
                                          const RunEmit& emit, const storage::DataStore& store,
                                          const RunNotices* notices, const std::string& id,
                                          RunStatus status,
                                          std::optional<std::string> error_message,
                                          const std::optional<std::string>& extension_id) {
  return storage::with_connection(
      store, [&](storage::Connection& connection) -> Expected<void, AppError> {
        // Ownership is checked before anything changes. Without an extension id, an unknown run is
        // still refused by the transition below.
        if (extension_id) {
          auto run = registry.get(id);
          if (!run) return Unexpected(AppError::validation("unknown run id: " + id));
          if (auto owned = check_owner(*run, extension_id); !owned) return owned;
        }
        // The tail is taken before the transition so that it is stored in the same Run that goes
        // to history and into the event.
        auto tail = format_tail_output(buffer.snapshot(id));
        auto finished = registry.transition(id, status, std::move(error_message), std::move(tail));
        if (!finished) return Unexpected(finished.error());

        Expected<void, AppError> answer;
        // Inserting may push older runs out of history; their buffered output is dropped with
        // them.
        if (auto evicted = history::insert(connection, *finished); evicted) {
          for (const auto& gone : *evicted) buffer.drop_for_run(gone);
        } else {
          // The error is kept rather than returned, so that listeners still learn of the new
          // status.
          answer = Unexpected(evicted.error().to_app_error());
        }
        if (emit) emit(kStateChangedEvent, kelvo::Json(*finished));
        // A failure is always due, a success only when the setting asks for it, and other statuses
        // never.
        const bool due =
            status == RunStatus::Failed ||
            (status == RunStatus::Succeeded && notices && notices->notify_on_script_success());
        if (notices && due)
          if (auto run = registry.get(id))
            static_cast<void>(notices->maybe_send_run_notification(*run));
        return answer;
      });
}

Expected<void, AppError> runs_history_clear_impl(OutputBuffer& buffer,
                                                 const storage::DataStore& store) {
  return storage::with_connection(store,
                                  [&](storage::Connection& connection) -> Expected<void, AppError> {
                                    KELVO_TRY(const auto removed, history::delete_all(connection));
                                    // Only the ids reported as deleted lose their lines; other
                                    // runs keep theirs.
                                    for (const auto& id : removed) buffer.drop_for_run(id);
                                    return {};
                                  });
}

Expected<std::vector<Run>, AppError> runs_history_list_impl(const storage::DataStore& store,
                                                            std::uint64_t limit) {
  return storage::on_connection(store, [&](storage::Connection& connection) {
    return history::list_recent(connection, limit);
  });
}

}  // namespace kelvo::runs
