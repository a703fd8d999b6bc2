// The steps of a tear-down in the one order both paths keep. Stored data goes
// first, before anything is announced. The live traces follow while the
// extension's frames still run, so a WebSocket's close still reaches its
// page; then the frames. What the extension could take again while a frame
// runs comes after them (its clipboard-capture subscription: an uninstalled
// extension is no longer in the registry, so a new subscription would be
// accepted), and its extension state last.

#include "teardown.h"

#include <initializer_list>

#include "kelvo/base/log.h"
#include "kelvo/dynamic_commands/registry.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/extension_lifecycle/neighbours.h"
#include "kelvo/search_engine/search_state.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/extension_rows.h"
#include "log_source.h"

namespace kelvo::extension_lifecycle::detail {
namespace {

using storage::extension_rows::ExtensionTable;

// What the steps share during one tear_down call. It holds references to that call's arguments, so
// a step must not keep it for later work. `record` may be null, and steps that read the manifest
// have to check it.
struct Leaving {
  const host::ManagedState& app;
  const std::string& id;
  const RecordPtr& record;
  TeardownPath path;

  bool disabled() const { return path == TeardownPath::Disable; }

  // "{disabled}" is "disabled " when the extension is disabled, else nothing;
  // "{reason}" is "disabled" or "uninstalled"; then "{n}", "{id}" and "{error}".
  std::string text(std::string_view pattern, std::string_view n = {},
                   std::string_view error = {}) const {
    // With n "2" and id "notes", "Removed {n} tray icon(s) for {disabled}extension '{id}'" becomes
    // "Removed 2 tray icon(s) for disabled extension 'notes'" on a disable, and the same without
    // "disabled " on an uninstall. An argument left out turns its placeholder into nothing.
    std::string out(pattern);
    auto replace = [&](std::string_view key, std::string_view value) {
      // The search goes on after the inserted value, so a value that contains its own placeholder
      // cannot loop forever.
      for (auto at = out.find(key); at != std::string::npos;
           at = out.find(key, at + value.size())) {
        out.replace(at, key.size(), value);
      }
    };
    replace("{disabled}", disabled() ? "disabled " : "");
    replace("{reason}", disabled() ? "disabled" : "uninstalled");
    replace("{n}", n);
    replace("{error}", error);
    // The id goes in last, so text in it that looks like another placeholder is logged as it
    // stands.
    replace("{id}", id);
    return out;
  }
};

// The common step for a service whose clear_for_extension gives a count or an error. A service
// that is not installed is passed over silently, an error becomes a warning, and a count of 0 logs
// nothing, so an extension that held nothing leaves the log quiet.
template <class Neighbour>
void clear_step(const Leaving& leaving, std::string_view done, std::string_view failed) {
  auto neighbour = leaving.app.try_get<Neighbour>();
  if (!neighbour) return;
  auto cleared = neighbour->clear_for_extension(leaving.id);
  if (!cleared) {
    log_warn(kLogSource, leaving.text(failed, {}, cleared.error().message()));
  } else if (*cleared > 0) {
    log_info(kLogSource, leaving.text(done, std::to_string(*cleared)));
  }
}

// One table to clear with its two log patterns, which are filled in by Leaving::text.
struct RowStep {
  ExtensionTable table;
  const char* done;  // without "{n}": logged on every success
  const char* failed;
};

// One pooled connection for the tables of one group.
void clear_rows(const Leaving& leaving, std::initializer_list<RowStep> steps,
                const char* no_connection) {
  auto store = leaving.app.try_get<storage::DataStore>();
  if (!store) return;
  auto connection = store->conn();
  // Without a connection this whole group is skipped after a single warning. The next group asks
  // for a connection of its own, so it may still succeed.
  if (!connection) {
    log_warn(kLogSource, std::string(no_connection) + connection.error().message());
    return;
  }
  for (const auto& step : steps) {
    auto deleted =
        storage::extension_rows::delete_for_extension(**connection, step.table, leaving.id);
    // A failed table is logged and the loop goes on, so one bad table does not keep the rows of
    // the others.
    if (!deleted) {
      // Whether the pattern contains "{n}" picks the rule: without it success is logged even when
      // 0 rows went, with it only a count above 0 is.
      log_warn(kLogSource, leaving.text(step.failed, {}, deleted.error().message()));
    } else if (std::string_view(step.done).find("{n}") == std::string_view::npos) {
      log_info(kLogSource, leaving.text(step.done));
    } else if (*deleted > 0) {
      log_info(kLogSource, leaving.text(step.done, std::to_string(*deleted)));
    }
  }
}

// A neighbour that owns a table clears it with its live state; without one
// an uninstall deletes the rows here, so none is left behind.
template <class Neighbour>
void clear_owned_table(const Leaving& leaving, ExtensionTable table, const char* done,
                       const char* failed) {
  // On a disable the rows are never deleted directly: if the service is missing, clear_step finds
  // nothing to call and they stay. On an uninstall the service clears them when present, and the
  // direct delete below covers its absence.
  if (leaving.disabled() || leaving.app.try_get<Neighbour>()) {
    clear_step<Neighbour>(leaving, done, failed);
    return;
  }
  clear_rows(leaving, {{table, done, failed}}, "Failed to acquire DB lock for cleanup: ");
}

// The runtimes to let go of are named only in the manifest, so without a record nothing is
// released.
void runtime_consumers(const Leaving& leaving) {
  auto consumers = leaving.app.try_get<neighbours::RuntimeConsumers>();
  if (!consumers || !leaving.record) return;
  // The consumer name carries a prefix: extension "notes" is removed as "ext:notes". A manifest
  // without a runtimes list is treated as an empty one.
  for (const auto& runtime : leaving.record->manifest.runtimes.value_or(std::vector<std::string>{}))
    consumers->remove_consumer(runtime, "ext:" + leaving.id);
}

// Seven tables cleared over one connection. The onboarding pattern has no "{n}", so its line
// appears even if the extension had no such row.
void stored_data(const Leaving& leaving) {
  clear_rows(
      leaving,
      {{ExtensionTable::Storage, "Cleared {n} storage entries for extension '{id}'",
        "Failed to clear storage for '{id}': {error}"},
       {ExtensionTable::Preferences, "Cleared {n} preference entries for extension '{id}'",
        "Failed to clear preferences for '{id}': {error}"},
       {ExtensionTable::Cache, "Cleared {n} cache entries for extension '{id}'",
        "Failed to clear cache for '{id}': {error}"},
       {ExtensionTable::CommandArgDefaults,
        "Cleared {n} command argument defaults for extension '{id}'",
        "Failed to clear command argument defaults for '{id}': {error}"},
       {ExtensionTable::SearchbarAccessoryState,
        "Cleared {n} searchbar accessory rows for extension '{id}'",
        "Failed to clear searchbar accessory state for '{id}': {error}"},
       {ExtensionTable::LanAllowedHosts, "Cleared {n} approved LAN hosts for extension '{id}'",
        "Failed to clear approved LAN hosts for '{id}': {error}"},
       {ExtensionTable::Onboarding, "Cleared onboarding state for extension '{id}'",
        "Failed to clear onboarding state for '{id}': {error}"}},
      "Failed to acquire DB lock for storage cleanup: ");
}

// Kept as a group of its own, so failing to get a connection for the general storage does not also
// skip the tokens.
void oauth_tokens(const Leaving& leaving) {
  clear_rows(leaving,
             {{ExtensionTable::OAuthTokens, "Cleared {n} OAuth tokens for extension '{id}'",
               "Failed to clear OAuth tokens for '{id}': {error}"}},
             "Failed to acquire DB lock for OAuth cleanup: ");
}

// The message has no count, so a successful delete is logged even when no binary had been trusted.
void shell_trust(const Leaving& leaving) {
  clear_rows(
      leaving,
      {{ExtensionTable::ShellTrustedBinaries, "Cleared shell trusted binaries for extension '{id}'",
        "Failed to clear shell trust for '{id}': {error}"}},
      "Failed to acquire DB lock for shell cleanup: ");
}

void status_bar_items(const Leaving& leaving) {
  clear_step<neighbours::StatusBarItems>(
      leaving, "Removed {n} tray icon(s) for {disabled}extension '{id}'",
      "Failed to remove tray icons for {disabled}'{id}': {error}");
}

void shell_processes(const Leaving& leaving) {
  clear_step<neighbours::ShellProcesses>(
      leaving, "Killed {n} shell process(es) for {disabled}extension '{id}'",
      "Failed to kill shell processes for {disabled}'{id}': {error}");
}

// The one step run on a disable that can remove stored rows, and then only through the timer
// service. On an uninstall without that service the rows are deleted directly.
void one_shot_timers(const Leaving& leaving) {
  clear_owned_table<neighbours::OneShotTimers>(
      leaving, ExtensionTable::Timers, "Cleared {n} timer(s) for {disabled}extension '{id}'",
      "Failed to clear timers for {disabled}'{id}': {error}");
}

void file_watchers(const Leaving& leaving) {
  clear_step<neighbours::FsWatchers>(
      leaving,
      leaving.disabled() ? "Closed {n} filesystem watcher(s) for disabled extension '{id}'"
                         : "Closed {n} filesystem watchers for extension '{id}'",
      "Failed to close filesystem watchers for {disabled}'{id}': {error}");
}

// Eviction returns a plain count with no error to report, which is why this does not go through
// clear_step. The same holds for the WebSockets and the notification actions.
void http_clients(const Leaving& leaving) {
  auto pool = leaving.app.try_get<neighbours::HttpClientPool>();
  if (!pool) return;
  if (const std::size_t evicted = pool->evict_extension(leaving.id); evicted > 0)
    log_info(kLogSource, leaving.text("Evicted {n} HTTP client pool entry(s) for {reason} "
                                      "extension '{id}'",
                                      std::to_string(evicted)));
}

// Has to stay ahead of `frames` in the step table, as the page that should hear of the close lives
// in a frame.
void web_sockets(const Leaving& leaving) {
  auto sockets = leaving.app.try_get<neighbours::WebSockets>();
  if (!sockets) return;
  if (const std::size_t closed = sockets->close_all_for_extension(leaving.id); closed > 0)
    log_info(kLogSource, leaving.text("Closed {n} WebSocket(s) for {disabled}extension '{id}'",
                                      std::to_string(closed)));
}

void dynamic_commands(const Leaving& leaving) {
  auto registry = leaving.app.try_get<dynamic_commands::DynamicCommandRegistry>();
  if (!registry) return;
  // The registry hands back what it removed. If that is empty the search index is not touched, so
  // the second half runs only when there were registrations to drop.
  const auto removed = registry->clear_for_extension(leaving.id);
  if (removed.empty()) return;
  log_info(
      kLogSource,
      leaving.text("Dropped {n} dynamic command registration(s) for {disabled}extension '{id}'",
                   std::to_string(removed.size())));
  if (auto search = leaving.app.try_get<search_engine::SearchState>()) {
    // Replacing with an empty list takes this extension's dynamic commands out of search. A
    // failure is logged, and the registrations stay dropped.
    if (auto replaced = search->replace_dynamic_commands(leaving.id, {}); !replaced) {
      log_warn(kLogSource,
               leaving.text("Failed to remove dynamic command search items for {disabled}'{id}': "
                            "{error}",
                            {}, replaced.error().message()));
    }
  }
}

// The search items of the manifest's commands, "cmd_<extension>_<command>".
void declared_command_items(const Leaving& leaving) {
  // The command ids come from the manifest, so without a record the item names cannot be formed.
  if (!leaving.record || leaving.record->manifest.commands.empty()) return;
  const auto& commands = leaving.record->manifest.commands;
  if (auto search = leaving.app.try_get<search_engine::SearchState>()) {
    for (const auto& command : commands) {
      // This must give the same name the item was indexed under: extension "notes" with command
      // "open" gives "cmd_notes_open". A failed removal is logged and the loop goes on to the next
      // command.
      const std::string item = "cmd_" + leaving.id + "_" + command.id;
      if (auto removed = search->remove(item); !removed) {
        log_warn(kLogSource, "Failed to remove search item '" + item + "' for disabled '" +
                                 leaving.id + "': " + removed.error().message());
      }
    }
  }
  log_info(kLogSource, leaving.text("Removed {n} manifest command search item(s) for disabled "
                                    "extension '{id}'",
                                    std::to_string(commands.size())));
}

// Undoes what register_tools does on an enable. Success is silent, and an error is logged without
// stopping the tear-down.
void agent_tools(const Leaving& leaving) {
  auto tools = leaving.app.try_get<neighbours::ToolRegistry>();
  if (!tools) return;
  if (auto dropped = tools->unregister_tier2(leaving.id); !dropped)
    log_warn(kLogSource, leaving.text("Failed to unregister tools for {reason} '{id}': {error}", {},
                                      dropped.error().message()));
}

void frames(const Leaving& leaving) {
  if (auto frames = leaving.app.try_get<neighbours::WorkerFrames>())
    frames->notify_extension_removed(leaving.id);
}

void clipboard_capture(const Leaving& leaving) {
  auto capture = leaving.app.try_get<neighbours::ClipboardCapture>();
  if (!capture) return;
  // The result has three outcomes: an error, success with nothing to announce, and success with a
  // payload. The event is sent only for the last, which is why the payload is unwrapped twice,
  // once from the result and once from the optional inside it.
  auto result = capture->unsubscribe(leaving.id);
  if (!result) {
    log_warn(
        kLogSource,
        leaving.text("Failed to clear clipboard capture consumer for {disabled}'{id}': {error}", {},
                     result.error().message()));
  } else if (*result) {
    event_bridge::bridge_emit(leaving.app, neighbours::kClipboardCaptureEvent, **result);
  }
}

void feedback(const Leaving& leaving) {
  auto feedback = leaving.app.try_get<neighbours::FeedbackChannel>();
  // Nothing is announced unless something of this extension's was dismissed. The event then
  // carries whatever is current afterwards, or null when nothing is, so listeners can replace what
  // they show.
  if (!feedback || !feedback->dismiss_for_extension(leaving.id)) return;
  auto current = feedback->current();
  event_bridge::bridge_emit(leaving.app, "feedback:changed",
                            current ? *current : kelvo::Json(nullptr));
}

// Goes through clear_step, so a failed release is logged and the later steps still run.
void power_inhibitors(const Leaving& leaving) {
  clear_step<neighbours::PowerHolds>(
      leaving, "Released {n} power inhibitors for {disabled}extension '{id}'",
      "Failed to release power inhibitors for {disabled}'{id}': {error}");
}

// The browser-event hub keeps its subscriptions.
void event_subscriptions(const Leaving& leaving) {
  // The three hubs are cleared by separate calls, so an error in one still leaves the other two to
  // be cleared.
  clear_step<neighbours::SystemEventHub>(
      leaving, "Removed {n} system-event subscriptions for {disabled}extension '{id}'",
      "Failed to remove system-event subscriptions for {disabled}'{id}': {error}");
  clear_step<neighbours::AppEventHub>(
      leaving, "Removed {n} app-event subscriptions for {disabled}extension '{id}'",
      "Failed to remove app-event subscriptions for {disabled}'{id}': {error}");
  clear_step<neighbours::AppIndexEventHub>(
      leaving, "Removed {n} application-index subscriptions for {disabled}extension '{id}'",
      "Failed to remove application-index subscriptions for {disabled}'{id}': {error}");
}

void notification_actions(const Leaving& leaving) {
  auto actions = leaving.app.try_get<neighbours::NotificationActions>();
  if (!actions) return;
  if (const std::size_t dropped = actions->remove_all_for_extension(leaving.id); dropped > 0)
    log_info(kLogSource,
             leaving.text("Dropped {n} pending notification actions for {disabled}extension '{id}'",
                          std::to_string(dropped)));
}

// In the step table this runs on an uninstall only, so the disable branch of clear_owned_table is
// not taken here: the state store clears the rows if it is present, and otherwise they are deleted
// directly.
void extension_state(const Leaving& leaving) {
  clear_owned_table<neighbours::ExtensionStateStore>(
      leaving, ExtensionTable::State, "Cleared {n} extension_state row(s) for extension '{id}'",
      "Failed to clear extension_state for '{id}': {error}");
}

// The paths that run a step, one bit each.
constexpr unsigned kOnDisable = 1;
// The values must stay separate bits, as tear_down tests them with a bitwise and: 1 | 2 gives 3,
// which matches either path.
constexpr unsigned kOnUninstall = 2;
constexpr unsigned kOnBoth = kOnDisable | kOnUninstall;

// One entry of the step table. The table's order is the order of execution, so moving an entry
// changes behaviour as well as layout. The functions return nothing and do their own logging, so
// no step can report an error that stops the rest.
struct Step {
  void (*run)(const Leaving&);
  unsigned runs;
};

// Which path runs a step: a disabled extension keeps its stored data (all but
// its pending one-shot timers) and its runtime consumer marks; an uninstalled
// one keeps its queued feedback items and the search items of its declared
// commands.
constexpr Step kSteps[] = {
    {&runtime_consumers, kOnUninstall},
    {&stored_data, kOnUninstall},
    {&oauth_tokens, kOnUninstall},
    {&shell_trust, kOnUninstall},
    {&status_bar_items, kOnBoth},
    {&shell_processes, kOnBoth},
    {&one_shot_timers, kOnBoth},
    {&file_watchers, kOnBoth},
    {&http_clients, kOnBoth},
    {&web_sockets, kOnBoth},
    {&dynamic_commands, kOnBoth},
    {&declared_command_items, kOnDisable},
    {&agent_tools, kOnBoth},
    {&frames, kOnBoth},
    {&clipboard_capture, kOnBoth},
    {&feedback, kOnDisable},
    // With its frames gone, these would only keep the machine awake or wait
    // for events nobody receives.
    {&power_inhibitors, kOnBoth},
    {&event_subscriptions, kOnBoth},
    {&notification_actions, kOnBoth},
    {&extension_state, kOnUninstall},
};

}  // namespace

// Walks the step table once and runs the entries whose bits match the path. A disable has bit 1: a
// step marked 3 gives 3 & 1 = 1 and runs, while one marked 2 gives 2 & 1 = 0 and is skipped. A
// null record is accepted, and then the steps that need the manifest do nothing. Failures that
// steps report go to the log, so the caller gets no result to check.
void tear_down(const host::ManagedState& app, const std::string& id, const RecordPtr& record,
               TeardownPath path) {
  const Leaving leaving{app, id, record, path};
  const unsigned runs = path == TeardownPath::Disable ? kOnDisable : kOnUninstall;
  for (const auto& step : kSteps)
    if (step.runs & runs) step.run(leaving);
}

}  // namespace kelvo::extension_lifecycle::detail
