/*
 * Puts the onboarding cursor and window objects into the host's registry; the window gets that
 * same registry to find host services.
 */
#include "kelvo/host/managed_state.h"
#include "kelvo/onboarding/onboarding.h"
#include "kelvo/onboarding/onboarding_window.h"

namespace kelvo::onboarding {

void install(host::ManagedState& registry, const host::InstallEnv&) {
  registry.manage(std::make_shared<OnboardingCursor>());
  registry.manage(std::make_shared<OnboardingWindow>(registry));
}

}  // namespace kelvo::onboarding
