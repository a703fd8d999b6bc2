#include "kelvo/host/managed_state.h"
#include "kelvo/onboarding_intercept/onboarding_intercept.h"

namespace kelvo::onboarding_intercept {

bool StashRegistry::put(StashedDispatch dispatch) {
  std::lock_guard lock(mutex_);
  auto id = dispatch.extension_id;
  return !stashed_.insert_or_assign(std::move(id), std::move(dispatch)).second;
}

std::optional<StashedDispatch> StashRegistry::take(const std::string& extension_id) {
  std::lock_guard lock(mutex_);
  auto found = stashed_.find(extension_id);
  if (found == stashed_.end()) return std::nullopt;
  auto dispatch = std::move(found->second);
  stashed_.erase(found);
  return dispatch;
}

void StashRegistry::drop_for(const std::string& extension_id) {
  std::lock_guard lock(mutex_);
  stashed_.erase(extension_id);
}

void install(host::ManagedState& registry, const host::InstallEnv&) {
  registry.manage(std::make_shared<StashRegistry>());
}

}  // namespace kelvo::onboarding_intercept
