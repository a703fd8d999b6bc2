/*
 * Offers the power and session actions of a platform backend, asking the backend anew on each call
 * instead of keeping a list.
 */
#include "kelvo/system_actions/system_actions.h"

#include <algorithm>
#include <string>

#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::system_actions {

SystemActionsState::SystemActionsState(std::shared_ptr<platform::SystemActionsBackend> backend)
    : backend_(std::move(backend)) {}

std::vector<platform::SystemAction> SystemActionsState::supported() const {
  return backend_->supported();
}

Expected<void, AppError> SystemActionsState::run(platform::SystemAction action) const {
  // Asked again at the time of the run, since the list a caller saw earlier may be out of date.
  const auto offered = backend_->supported();
  if (std::find(offered.begin(), offered.end(), action) == offered.end())
    return Unexpected(AppError::platform("system action \"" + std::string(platform::label(action)) +
                                         "\" is not supported on this machine"));
  return backend_->run(action);
}

void install(host::ManagedState& registry, const host::InstallEnv&) {
  // Without a backend no state is registered, so a state made here has a backend to call.
  if (auto backend = registry.try_get<platform::SystemActionsBackend>())
    registry.manage(std::make_shared<SystemActionsState>(backend));
}

}  // namespace kelvo::system_actions
