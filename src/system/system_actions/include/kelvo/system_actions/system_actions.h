#pragma once
// The machine's power and session actions the launcher's built-in commands
// offer: what the platform supports, and running one it supports. Host-only:
// no extension reaches these.

#include <memory>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/platform/system_actions_backend.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::system_actions {

class SystemActionsState {
 public:
  explicit SystemActionsState(std::shared_ptr<platform::SystemActionsBackend> backend);

  std::vector<platform::SystemAction> supported() const;
  // Refuses an action the backend does not list now, before running anything.
  Expected<void, AppError> run(platform::SystemAction action) const;

 private:
  std::shared_ptr<platform::SystemActionsBackend> backend_;
};

void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::system_actions
