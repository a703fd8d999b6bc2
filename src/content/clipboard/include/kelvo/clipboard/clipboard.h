#pragma once
// The clipboard history's front door: what start-up registers and starts.
// The store itself is kelvo-storage's clipboard module; this area adds the
// in-memory index's lifetime, privacy screening, the image cache and the
// capture consumers.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "kelvo/base/expected.h"
#include "kelvo/storage/clipboard.h"

namespace kelvo {
class Clock;
}
namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host
namespace kelvo::platform {
class Clipboard;
}
namespace kelvo::storage {
class DataStore;
}

namespace kelvo::clipboard {

inline constexpr char kFtsReadyEvent[] = "clipboard:fts-ready";
// Attempts of the start-up fill before it is reported failed.
inline constexpr int kFillAttempts = 3;

class CaptureCheckpoint;

// What the commands need beside the store: the clock of retention, the data
// directory of the image cache, the icon extractor of source applications and
// the checkpoint after captures.
struct ClipboardHistoryContext {
  std::shared_ptr<const Clock> clock;
  std::filesystem::path data_dir;
  // Empty until neighbours::install sets the application layer's
  // extractor; without a data directory no icon is looked up (never into a
  // fixed /tmp path).
  storage::clipboard::IconContext icons;
  // Empty where nothing checkpoints after captures (then their commits do).
  std::shared_ptr<CaptureCheckpoint> checkpoint;

  double now_ms() const;
  const storage::clipboard::IconContext* icon_context() const;
};

// Registers the empty index (a failure to create it ends start-up), the
// privacy lists and counters, the consumer set and the plug-in's change
// listener. The system clipboard is the application's, managed before any
// area installs.
void install(host::ManagedState& registry, const host::InstallEnv& env);

// Once the extension registry and the application service are installed:
// the consumers' enabled lookup from the registry, the registry's neighbour
// that removes a disabled or uninstalled extension from the consumers, and
// the source-application icon extractor. What is not installed is skipped.
namespace neighbours {
void install(host::ManagedState& registry, const host::InstallEnv& env);
}

// The start-up fill, for start_in_background: indexes the stored items,
// then marks the index ready and emits "clipboard:fts-ready". A failure is
// retried, then answered as the error text; a failed hash write-back alone
// is logged and still counts as a fill.
std::function<kelvo::Expected<void, std::string>()> fts_fill_work(host::ManagedState& registry,
                                                                  storage::DataStore store);

}  // namespace kelvo::clipboard
