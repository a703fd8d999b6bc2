/*
 * Keeps the plug-in's registrations in step with AppState's launcher chord and its map from
 * canonical chord to object id. A new chord is checked for conflicts, handed to the plug-in, and
 * recorded only if the plug-in accepts it. A press comes back through handle_shortcut, which
 * renders the hotkey to canonical text and looks it up in the map. Pausing and resuming change
 * only the plug-in's side. The commands report a lock they could not use as AppError::lock().
 */
#include "kelvo/hotkeys/hotkey_service.h"

#include <optional>

#include "chords.h"
#include "kelvo/app_state/app_state.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/launcher/launcher_panel.h"

namespace kelvo::hotkeys {

namespace {

using GuardedResult = Expected<void, AppError>;

// Conflict checks compare plain strings, so each chord must pass through here first: "Ctrl" with
// "K" and "Control" with "K" both become "Control+K".
Expected<std::string, AppError> canonical_chord(std::string_view modifier, std::string_view key) {
  return canonicalize_shortcut(combine_modifier_and_key(modifier, key));
}

// The hotkey of a stored chord, or nothing when it no longer parses.
std::optional<GlobalHotkey> stored_hotkey(const std::string& chord) {
  auto canonical = canonicalize_shortcut(chord);
  if (!canonical) return std::nullopt;
  auto parsed = parse_shortcut(*canonical);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// A chord that does not parse is skipped, and a refused registration is dropped, so the caller can
// still go on to the item chords.
void set_launcher_registered(Hotkeys hotkeys, const std::string& chord, bool on) {
  const auto hotkey = stored_hotkey(chord);
  if (!hotkey) return;
  if (on)
    static_cast<void>(hotkeys.plugin.register_hotkey(*hotkey));
  else
    hotkeys.plugin.unregister(*hotkey);
}

// Walks the map under its lock, so no item can be added or removed halfway. One refused chord does
// not stop the others; success therefore means that the map was walked, not that each chord was
// registered.
GuardedResult set_items_registered(Hotkeys hotkeys, bool on) {
  auto done = hotkeys.state.item_shortcuts.with([&](const app_state::AppState::TextMap& items) {
    for (const auto& [chord, object_id] : items) {
      // Keys put in by register_item_shortcut are already canonical, so they are parsed directly.
      auto hotkey = parse_shortcut(chord);
      if (!hotkey) continue;
      if (on)
        static_cast<void>(hotkeys.plugin.register_hotkey(*hotkey));
      else
        hotkeys.plugin.unregister(*hotkey);
    }
  });
  if (!done) return Unexpected(AppError::lock());
  return {};
}

GuardedResult set_all_registered(Hotkeys hotkeys, bool on) {
  auto launcher = hotkeys.state.hotkey.with(
      [&](const std::string& chord) { set_launcher_registered(hotkeys, chord, on); });
  // The launcher's lock is released before the items' lock is taken. If the first fails, the item
  // chords are left untouched.
  if (!launcher) return Unexpected(AppError::lock());
  return set_items_registered(hotkeys, on);
}

AppError registration_failed(const std::string& text) {
  return AppError::shortcut("Failed to register shortcut: " + text);
}

}  // namespace

void handle_shortcut(const host::ManagedState& app, const host::GlobalHotkey& hotkey,
                     host::ShortcutState state) {
  if (state == host::ShortcutState::Released) return;
  // The map is keyed by this same canonical text, which is what makes the lookup below match.
  const auto chord = render_hotkey(hotkey);
  if (!chord) return;
  auto toggle = [&app] {
    // A press that arrives while no panel is registered does nothing.
    if (auto panel = app.try_get<launcher::LauncherPanel>()) panel->toggle_launcher();
  };
  auto app_state = app.try_get<app_state::AppState>();
  if (!app_state) return toggle();
  // The event goes out under the map's lock, so an unregistration cannot overtake it.
  auto fired = app_state->item_shortcuts.with([&](const app_state::AppState::TextMap& items) {
    auto found = items.find(*chord);
    if (found == items.end()) return false;
    event_bridge::bridge_emit(app, kUserShortcutFired, kelvo::Json(found->second));
    return true;
  });
  // A failed lock is treated like a chord without an item, so the press still toggles the
  // launcher.
  if (!fired || !*fired) toggle();
}

Expected<void, AppError> register_item_shortcut(Hotkeys hotkeys, std::string_view modifier,
                                                std::string_view key,
                                                const std::string& object_id) {
  KELVO_TRY(auto chord, canonical_chord(modifier, key));
  auto is_launcher =
      hotkeys.state.hotkey.with([&](const std::string& launcher) { return launcher == chord; });
  if (!is_launcher) return Unexpected(AppError::lock());
  if (*is_launcher)
    return Unexpected(AppError::shortcut("Shortcut conflicts with launcher toggle"));
  // Canonicalizing does not look up the key, so "Alt+Foo" gets this far and fails here, before the
  // plug-in or the map is touched.
  KELVO_TRY(auto hotkey, parse_shortcut(chord));
  auto registered =
      hotkeys.state.item_shortcuts.with([&](app_state::AppState::TextMap& items) -> GuardedResult {
        // The check, the registration and the insert share one hold of the lock, so two calls
        // cannot both claim a chord. Registering the same item again under its own chord is
        // refused too.
        if (items.contains(chord))
          return Unexpected(AppError::shortcut("Shortcut already in use by another item"));
        if (auto done = hotkeys.plugin.register_hotkey(hotkey); !done)
          return Unexpected(registration_failed(done.error()));
        items.emplace(chord, object_id);
        return {};
      });
  if (!registered) return Unexpected(AppError::lock());
  // Two layers: the outer result tells whether the lock was taken, the inner one whether the
  // registration went through.
  return *registered;
}

Expected<void, AppError> unregister_item_shortcut(Hotkeys hotkeys, std::string_view modifier,
                                                  std::string_view key) {
  KELVO_TRY(auto chord, canonical_chord(modifier, key));
  // The plug-in lets go first, so a press already under way can still find its item in the map. A
  // chord that does not parse skips this step but is still erased, and erasing an absent chord
  // counts as success.
  if (auto hotkey = parse_shortcut(chord)) hotkeys.plugin.unregister(*hotkey);
  auto removed = hotkeys.state.item_shortcuts.with(
      [&](app_state::AppState::TextMap& items) { items.erase(chord); });
  if (!removed) return Unexpected(AppError::lock());
  return {};
}

Expected<void, AppError> pause_all_shortcuts(Hotkeys hotkeys) {
  return set_all_registered(hotkeys, false);
}
Expected<void, AppError> resume_all_shortcuts(Hotkeys hotkeys) {
  return set_all_registered(hotkeys, true);
}
Expected<void, AppError> pause_user_shortcuts(Hotkeys hotkeys) {
  return set_items_registered(hotkeys, false);
}
Expected<void, AppError> resume_user_shortcuts(Hotkeys hotkeys) {
  return set_items_registered(hotkeys, true);
}

Expected<void, AppError> update_launcher_shortcut(Hotkeys hotkeys, std::string_view modifier,
                                                  std::string_view key) {
  // Both steps can fail, so they come before the current launcher chord is disturbed.
  KELVO_TRY(auto chord, canonical_chord(modifier, key));
  KELVO_TRY(auto hotkey, parse_shortcut(chord));
  // An item's chord would fire both the item and the launcher's toggle.
  auto taken = hotkeys.state.item_shortcuts.with(
      [&](const app_state::AppState::TextMap& items) { return items.contains(chord); });
  if (!taken) return Unexpected(AppError::lock());
  if (*taken) return Unexpected(AppError::shortcut("Shortcut already in use by another item"));
  auto updated = hotkeys.state.hotkey.with([&](std::string& launcher) -> GuardedResult {
    const auto previous = stored_hotkey(launcher);
    // The old chord goes first; otherwise, setting "Alt+Space" over "Alt+Space" would ask the
    // plug-in for a chord it already holds.
    if (previous) hotkeys.plugin.unregister(*previous);
    if (auto done = hotkeys.plugin.register_hotkey(hotkey); !done) {
      if (previous) static_cast<void>(hotkeys.plugin.register_hotkey(*previous));
      return Unexpected(registration_failed(done.error()));
    }
    // Assigned only after success, so after a refusal the stored text still names the chord that
    // was put back.
    launcher = chord;
    return {};
  });
  if (!updated) return Unexpected(AppError::lock());
  return *updated;
}

}  // namespace kelvo::hotkeys
