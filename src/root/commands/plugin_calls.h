#pragma once
// What the host plug-ins' command files share. A page reaches these commands
// through the access check, which attaches the call's scope: every path,
// program and URL is admitted by it before a plug-in acts, and the plug-in
// acts on what the scope answered (a path with its links resolved, the
// program's own executable). Errors are JSON strings, as a page receives a
// plug-in's error; refused arguments have the router's text.

#include <filesystem>
#include <string>
#include <string_view>

#include "kelvo/app_config/call_scope.h"
#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/commands/plugin_roots.h"
#include "kelvo/ipc/call.h"
#include "kelvo/ipc/router.h"
#include "kelvo/platform/platform_error.h"

namespace kelvo::commands {

using PluginReply = Expected<kelvo::Json, std::string>;

// The call's scope; a call that came without one may touch nothing.
inline app_config::CallScope plugin_scope(const ipc::Call& call) {
  if (const auto* scope = call.context<app_config::CallScope>()) return *scope;
  return app_config::CallScope(call.command(), {});
}

// The path as the call's scope admits it: resolved, or refused before anything is touched.
inline Expected<std::filesystem::path, std::string> admit_plugin_path(const ipc::Call& call,
                                                                      const PluginRoots& roots,
                                                                      const std::string& path) {
  return plugin_scope(call).admit_path(path, roots.bases);
}

inline Unexpected<std::string> refuse_plugin_arg(const ipc::Call& call, std::string_view key,
                                                 std::string_view why) {
  return Unexpected(ipc::invalid_args_message(call.command(), key, why));
}

// A plug-in's own failure reaches the page as its display text.
inline std::string plugin_error_text(const AppError& error) { return error.message(); }
inline std::string plugin_error_text(const platform::PlatformError& error) {
  return error.message();
}

template <class T, class E>
PluginReply plugin_reply(Expected<T, E> outcome, kelvo::Json (*encode)(const T&)) {
  if (!outcome) return Unexpected(plugin_error_text(outcome.error()));
  return encode(*outcome);
}
template <class E>
PluginReply plugin_reply(const Expected<void, E>& outcome) {
  if (!outcome) return Unexpected(plugin_error_text(outcome.error()));
  return kelvo::Json(nullptr);
}

}  // namespace kelvo::commands
