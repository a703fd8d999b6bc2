#pragma once
// What the system-services tests share: an application whose extensions
// hold the permissions a test names, and the launcher page's first poll.

#include <memory>
#include <set>
#include <string>

#include "kelvo/base/json.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/host/managed_state.h"
#include "test_app.h"

namespace kelvo::testing {

inline void grant(TestApp& app, const std::string& extension_id, std::set<std::string> permissions,
                  std::map<std::string, kelvo::Json, std::less<>> args = {}) {
  app.app()
      .state()
      .try_get<extension_permissions::ExtensionPermissionRegistry>()
      ->register_permissions(extension_id, std::move(permissions), std::move(args));
}

// The launcher page's long poll, left open: from now on the bridge knows the
// front end listens.
inline void first_poll(TestApp& app) {
  app.app().invoke(host::IpcRequest{"main", app.page("main").url(), "bridge_poll",
                                    std::make_shared<const kelvo::Json>(kelvo::Json::object())},
                   [](host::IpcReply) {});
  app.pump();
}

// "Validation error: ..." and its sisters.
inline std::string detail(const InvokeResult& result) {
  if (result) return "(succeeded)";
  if (!result.error().is_object()) return result.error().dump();
  return result.error().value("developerDetail", result.error().dump());
}

}  // namespace kelvo::testing
