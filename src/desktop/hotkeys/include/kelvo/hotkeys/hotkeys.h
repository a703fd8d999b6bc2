#pragma once
// Where the desktop owns global hotkeys rather than this program: under a
// Wayland compositor a grab is not ours to take, and the front end shows a
// hint for the compositor's own bindings instead.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "kelvo/base/json.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::hotkeys {

struct ShortcutBackendInfo {
  bool is_wayland = false;
  std::optional<std::string> compositor;  // "hyprland", "sway", "kde", "gnome", …
  bool is_omarchy = false;
  bool omarchy_lua_config = false;
};
void to_json(kelvo::Json& out, const ShortcutBackendInfo& info);

// What the answer is read from: the session's variables and the folders the
// distribution's files are looked for under.
struct DesktopSession {
  std::map<std::string, std::string> variables;
  std::filesystem::path root = "/";
  std::optional<std::filesystem::path> home;
};

ShortcutBackendInfo get_shortcut_backend_info(const DesktopSession& session);

// Registers the DesktopSession of the run.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::hotkeys
