/*
 * Works out from a session snapshot whether the desktop runs under Wayland, which compositor is in
 * charge, and whether Omarchy's files are present. Variables are read from the map passed in and
 * the disk is touched only by existence checks. The compositor is looked up only once Wayland is
 * established, and the Lua configuration only once Omarchy is found.
 */
#include "kelvo/hotkeys/hotkeys.h"

#include <array>
#include <string_view>
#include <system_error>

#include "kelvo/base/ascii.h"
#include "kelvo/base/field_writer.h"

namespace kelvo::hotkeys {

namespace {

std::string session_variable(const DesktopSession& session, const std::string& name) {
  auto found = session.variables.find(name);
  return found == session.variables.end() ? std::string() : found->second;
}

bool path_exists(const std::filesystem::path& path) {
  // The error_code overload reports a failed check as false instead of throwing, so an unreadable
  // path counts as absent.
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// XDG_CURRENT_DESKTOP is a colon-separated list, the most specific first.
std::optional<std::string> desktop_compositor(const std::string& current_desktop) {
  const std::string lower = ascii::lower(current_desktop);
  // A substring match on the lowercased list: "ubuntu:GNOME" gives "gnome", while the unknown
  // "XFCE:Other" falls through to its first entry, "xfce".
  for (std::string_view known : {"hyprland", "sway", "kde", "gnome"})
    if (lower.find(known) != std::string::npos) return std::string(known);
  if (lower.empty()) return std::nullopt;
  return lower.substr(0, lower.find(':'));
}

std::optional<std::string> wayland_compositor(const DesktopSession& session) {
  // A compositor's own variable is more specific than XDG_CURRENT_DESKTOP, so it is tried first.
  if (!session_variable(session, "HYPRLAND_INSTANCE_SIGNATURE").empty())
    return std::string("hyprland");
  if (!session_variable(session, "SWAYSOCK").empty()) return std::string("sway");
  return desktop_compositor(session_variable(session, "XDG_CURRENT_DESKTOP"));
}

std::filesystem::path config_home(const DesktopSession& session) {
  const std::string configured = session_variable(session, "XDG_CONFIG_HOME");
  if (!configured.empty()) return configured;
  return session.home ? *session.home / ".config" : std::filesystem::path();
}

}  // namespace

KELVO_FIELDS(ShortcutBackendInfo, is_wayland, compositor, is_omarchy, omarchy_lua_config);
KELVO_FIELDS_TO_JSON(ShortcutBackendInfo);

ShortcutBackendInfo get_shortcut_backend_info(const DesktopSession& session) {
  ShortcutBackendInfo info;
  info.is_wayland = ascii::iequals(session_variable(session, "XDG_SESSION_TYPE"), "wayland") ||
                    !session_variable(session, "WAYLAND_DISPLAY").empty();
  if (info.is_wayland) info.compositor = wayland_compositor(session);
  info.is_omarchy = path_exists(session.root / "usr/share/omarchy") ||
                    (session.home && path_exists(*session.home / ".local/share/omarchy"));
  if (info.is_omarchy) {
    const auto config = config_home(session);
    // An empty config home must stop here, or "hypr/bindings.lua" would be looked up relative to
    // the working directory.
    info.omarchy_lua_config = !config.empty() && (path_exists(config / "hypr/bindings.lua") ||
                                                  path_exists(config / "hypr/hyprland.lua"));
  }
  return info;
}

}  // namespace kelvo::hotkeys
