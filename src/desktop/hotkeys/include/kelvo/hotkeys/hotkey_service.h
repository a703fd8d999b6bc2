#pragma once
// The launcher hotkey and the item hotkeys, kept registered with the
// global-shortcut plug-in and answered when pressed. The live registrations
// are AppState's `hotkey` (the launcher chord) and `item_shortcuts`
// (canonical chord to object id); each has its own lock and no operation
// holds both. The chords persist elsewhere: the launcher's in the front
// end's settings, the items' in the item hotkey store.

#include <string>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/host/global_shortcut_plugin.h"

namespace kelvo::app_state {
class AppState;
}
namespace kelvo::host {
class ManagedState;
}

namespace kelvo::hotkeys {

inline constexpr std::string_view kUserShortcutFired = "user-shortcut-fired";

// The plug-in's handler: a press of an item hotkey announces the item, any
// other registered press toggles the launcher; releases do nothing.
void handle_shortcut(const host::ManagedState& app, const host::GlobalHotkey& hotkey,
                     host::ShortcutState state);

// What the hotkey commands work on.
struct Hotkeys {
  app_state::AppState& state;
  host::GlobalShortcutPlugin& plugin;
};

Expected<void, AppError> register_item_shortcut(Hotkeys hotkeys, std::string_view modifier,
                                                std::string_view key, const std::string& object_id);
Expected<void, AppError> unregister_item_shortcut(Hotkeys hotkeys, std::string_view modifier,
                                                  std::string_view key);
// The launcher chord and the item chords off and on again, the map unchanged.
Expected<void, AppError> pause_all_shortcuts(Hotkeys hotkeys);
Expected<void, AppError> resume_all_shortcuts(Hotkeys hotkeys);
// The item chords alone.
Expected<void, AppError> pause_user_shortcuts(Hotkeys hotkeys);
Expected<void, AppError> resume_user_shortcuts(Hotkeys hotkeys);

// Replaces the launcher chord. An item's chord is refused, and a chord the
// plug-in refuses leaves the previous one registered again: the launcher
// never loses its hotkey. Runs on the main thread, as the plug-in's
// registrations do.
Expected<void, AppError> update_launcher_shortcut(Hotkeys hotkeys, std::string_view modifier,
                                                  std::string_view key);

}  // namespace kelvo::hotkeys
