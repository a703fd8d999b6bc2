#pragma once
// The start-up sequence the setup hook runs once, on the main thread, when
// the event loop is ready and the configured windows exist: fifteen steps,
// always in this order. It stops at the first step that fails and answers
// that step's text unchanged; the application then ends the process with
// "Failed to setup app: " and the text. Nothing of a step is undone when a
// later one fails.
//
// Every step is a function of its own. A subsystem that is not built yet is
// not started at all; its issue adds its start, with one line, to the step
// that names it (each step file lists its services at the top).

#include <string>

#include "kelvo/base/expected.h"
#include "kelvo/bootstrap/startup_host.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::bootstrap {

using StepResult = kelvo::Expected<void, std::string>;

StepResult init(StartupHost& host);

// 1: moves the data of the earlier identifier over. Never fails.
void adopt_legacy_data(const StartupHost& host);
// 2: carries out a factory reset requested before the last exit; true when it did.
bool perform_pending_factory_reset_if_marked(const StartupHost& host);
// 3: attaches the launcher coordinator; honours "--show-on-start" unless a
// deep link was given.
StepResult init_early(StartupHost& host);
// 4: the status-bar item.
StepResult setup_tray(StartupHost& host);
// 5: crash diagnostics. Never fails.
StepResult init_diagnostics(StartupHost& host);
// 6: later links are dispatched as they come; the start links wait in
// PendingDeeplinks for the front end. Never fails.
StepResult init_deeplinks(StartupHost& host);
// 7: the usage statistics.
StepResult init_usage(StartupHost& host);
// 8: the launcher becomes a parked, non-activating panel; the HUD a panel.
StepResult init_windows(StartupHost& host);
// 9: key store, data key and the main database; yields the shared store.
kelvo::Expected<storage::DataStore, std::string> init_storage(StartupHost& host);
// 10: the launcher's search state.
StepResult init_search(StartupHost& host, const storage::DataStore& store);
// 11: the services' states and their start.
StepResult init_services(StartupHost& host, const storage::DataStore& store);
// 12: the in-memory full-text indexes, filled in the background.
StepResult init_fts(StartupHost& host, const storage::DataStore& store);
// 13: the launcher's focus and settings listeners, the global shortcut.
StepResult init_window_listeners(StartupHost& host);
// 14: background jobs, watchers and servers. Never fails.
StepResult init_daemons(StartupHost& host);
// 15: marks the coordinator ready, releasing the queued launcher actions.
StepResult init_late(StartupHost& host);

// Called by step 14: launch at login, which start-up only reports, never changes.
void init_autostart(StartupHost& host);
// Called by step 13: the default launcher hotkey, until the user's replaces it.
void setup_global_shortcut(StartupHost& host);

}  // namespace kelvo::bootstrap
