#pragma once
// The notes service around the store: the in-memory index and its start-up
// fill, the change event every window listens to, and the Markdown export.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
class DialogPlugin;
}  // namespace kelvo::host

namespace kelvo::platform {
class Opener;
}

namespace kelvo::storage {
class DataStore;
}

namespace kelvo::notes {

inline constexpr char kFtsReadyEvent[] = "notes:fts-ready";
inline constexpr char kNoteChangedEvent[] = "notes:changed";
// Attempts of the start-up fill before it is reported failed.
inline constexpr int kFillAttempts = 3;

// Registers the empty notes index; a failure to create it ends start-up.
void install(host::ManagedState& registry, const host::InstallEnv& env);

// The start-up fill, for start_in_background: indexes every note, then marks
// the index ready and emits "notes:fts-ready". A failure is logged and
// retried, then answered as the error text.
std::function<kelvo::Expected<void, std::string>()> fts_fill_work(host::ManagedState& registry,
                                                                  storage::DataStore store);

enum class NoteChange { Upsert, Delete };
// "notes:changed" with {"id", "type": "upsert" | "delete"}.
void emit_note_changed(const host::ManagedState& app, std::string_view id, NoteChange change);

// "# <trimmed title>\n\n<body>", or the body alone for a blank title.
std::string note_to_markdown(std::string_view title, std::string_view body);
// The proposed file's stem: forbidden characters and control characters
// become spaces, white space collapses, at most 80 characters, "note" when
// nothing is left.
std::string sanitize_filename(std::string_view title);

struct ExportDeps {
  storage::DataStore& store;
  std::span<const std::uint8_t, 32> key;
  host::DialogPlugin& dialog;
  platform::Opener* opener;  // reveals the written file; none: not revealed
};
// The written path, or nothing when the dialog was cancelled. The file is
// written whole to a temporary file beside it and renamed over the target.
kelvo::Expected<std::optional<std::filesystem::path>, kelvo::AppError> export_markdown(
    const ExportDeps& deps, std::string_view note_id);

}  // namespace kelvo::notes
