/*
 * Creates the clipboard's shared objects and hands them to ManagedState, where commands and other
 * areas look them up by type. The platform clipboard and the timer service must be registered
 * before install runs, or no change listener is created. The index starts empty; the work returned
 * by fts_fill_work later fills that same index from the store, marks it ready and emits the event.
 */
#include "capture_checkpoint.h"
#include "kelvo/base/clock.h"
#include "kelvo/clipboard/capture_manager.h"
#include "kelvo/clipboard/change_listener.h"
#include "kelvo/clipboard/clipboard.h"
#include "kelvo/clipboard/privacy.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/platform/clipboard.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/storage/clipboard_fts.h"
#include "kelvo/storage/data_store.h"

#include <stdexcept>

#include "kelvo/base/json.h"
#include "kelvo/base/log.h"

namespace kelvo::clipboard {

namespace {
constexpr std::string_view kLogSource = "clipboard";
}

// The environment's clock wins when there is one; the system clock is the fallback.
double ClipboardHistoryContext::now_ms() const {
  return clock ? double(clock->wall_millis()) : double(SystemClock().wall_millis());
}

// Null tells the capture to go without an icon. The extractor is set by neighbours::install, so
// this is null until then. The pointer refers into the context and must not outlive it.
const storage::clipboard::IconContext* ClipboardHistoryContext::icon_context() const {
  if (data_dir.empty() || !icons.extract) return nullptr;
  return &icons;
}

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto context = std::make_shared<ClipboardHistoryContext>();
  context->clock = env.clock;
  context->data_dir = env.paths.data_dir;
  // Left unset without a data folder, since the path would otherwise be relative.
  if (!context->data_dir.empty()) context->icons.cache_dir = context->data_dir / "icon_cache";
  context->checkpoint = std::make_shared<CaptureCheckpoint>(registry, env.blocking);
  registry.manage(std::move(context));
  auto fts = storage::clipboard::ClipboardFts::new_in_memory();
  if (!fts)
    throw std::runtime_error("Clipboard FTS in-memory DB must initialise: " +
                             fts.error().message());
  registry.manage(std::move(*fts));
  registry.manage(std::make_shared<UserDenylist>());
  registry.manage(std::make_shared<ClipboardPrivacyState>());
  registry.manage(std::make_shared<ClipboardCaptureManager>());
  // The plug-in's change events; it polls only once a page asks it to listen.
  auto system_clipboard = registry.try_get<platform::Clipboard>();
  auto timers = registry.try_get<host::TimerService>();
  if (system_clipboard && timers)
    registry.manage(
        std::make_shared<ClipboardChangeListener>(std::move(system_clipboard), *timers, registry));
}

// The returned function owns its DataStore but only refers to the registry, which must outlive it.
// The index and the keystore are looked up when it runs, not when it is made.
std::function<kelvo::Expected<void, std::string>()> fts_fill_work(host::ManagedState& registry,
                                                                  storage::DataStore store) {
  return [&registry, store = std::move(store)]() -> kelvo::Expected<void, std::string> {
    auto fts = registry.try_get<storage::clipboard::ClipboardFts>();
    auto keys = registry.try_get<platform::KeystoreState>();
    if (!fts || !keys)
      return kelvo::Unexpected(std::string("the clipboard index is not installed"));
    std::string last_error;
    // Attempts follow each other without a pause, and only the last error is returned.
    for (int attempt = 0; attempt < kFillAttempts; ++attempt) {
      auto connection = store.conn();
      if (!connection) {
        last_error = connection.error().message();
        continue;
      }
      auto filled =
          storage::clipboard::rebuild_from_disk(**connection, *fts, keys->data_key().bytes());
      if (!filled) {
        last_error = filled.error().message();
        kelvo::log_warn(kLogSource, "[clipboard] index fill failed: " + last_error);
        continue;
      }
      // An error inside a successful result concerns only the hash write-back; the index is
      // filled, so this is logged and not retried.
      if (*filled)
        kelvo::log_warn(kLogSource,
                        "[clipboard] content hash write-back failed: " + (*filled)->message());
      // Marked before the event goes out, so a page that searches on receiving it finds the index
      // ready.
      fts->mark_ready();
      event_bridge::bridge_emit(registry, kFtsReadyEvent, nullptr);
      return {};
    }
    return kelvo::Unexpected(last_error);
  };
}

}  // namespace kelvo::clipboard
