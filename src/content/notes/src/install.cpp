/*
 * Puts an empty in-memory notes index into the registry, builds the job that fills it from the
 * database, and sends the event for a changed note. The job finds the index and the key store in
 * the registry when it runs, not when it is built, so install has to come before the run. Until
 * the fill succeeds the index is not marked ready.
 */
#include <stdexcept>

#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/notes/notes.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/notes.h"
#include "kelvo/storage/notes_fts.h"

namespace kelvo::notes {

namespace {
constexpr std::string_view kLogSource = "notes";
}

void install(host::ManagedState& registry, const host::InstallEnv&) {
  auto fts = storage::notes::NotesFts::new_in_memory();
  if (!fts)
    throw std::runtime_error("Notes FTS in-memory DB must initialise: " + fts.error().message());
  // Ownership passes to the registry; the fill job below later reaches this same index through
  // try_get.
  registry.manage(std::move(*fts));
}

std::function<kelvo::Expected<void, std::string>()> fts_fill_work(host::ManagedState& registry,
                                                                  storage::DataStore store) {
  // The registry is captured by reference and must outlive the returned function. The store is
  // moved in, so the job has its own.
  return [&registry, store = std::move(store)]() -> kelvo::Expected<void, std::string> {
    auto fts = registry.try_get<storage::notes::NotesFts>();
    auto keys = registry.try_get<platform::KeystoreState>();
    // Answered at once, without using up the attempts.
    if (!fts || !keys) return kelvo::Unexpected(std::string("the notes index is not installed"));
    std::string last_error;
    for (int attempt = 0; attempt < kFillAttempts; ++attempt) {
      // A new connection for each attempt, given back at the end of the loop body before the next
      // one starts.
      auto connection = store.conn();
      if (!connection) {
        last_error = connection.error().message();
        kelvo::log_warn(kLogSource, "[notes] index fill failed: " + last_error);
        continue;
      }
      auto filled = storage::notes::rebuild_from_disk(**connection, *fts, keys->data_key().bytes());
      if (!filled) {
        last_error = filled.error().message();
        kelvo::log_warn(kLogSource, "[notes] index fill failed: " + last_error);
        continue;
      }
      // Ready is set before the event goes out, so that a window which searches on hearing it
      // finds the index usable.
      fts->mark_ready();
      event_bridge::bridge_emit(registry, kFtsReadyEvent, nullptr);
      return {};
    }
    // Holds the text of the last attempt; those of earlier ones are just in the log.
    return kelvo::Unexpected(last_error);
  };
}

void emit_note_changed(const host::ManagedState& app, std::string_view id, NoteChange change) {
  kelvo::Json payload = kelvo::Json::object();
  payload["id"] = id;
  payload["type"] = change == NoteChange::Upsert ? "upsert" : "delete";
  event_bridge::bridge_emit(app, kNoteChangedEvent, std::move(payload));
}

}  // namespace kelvo::notes
