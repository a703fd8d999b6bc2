#pragma once
// The onboarding area: the cursor and the window, and the bodies of the
// commands that finish, dismiss or restart the flow.

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/host/install_env.h"
#include "kelvo/onboarding/cursor.h"

namespace kelvo::host {
class ManagedState;
}

namespace kelvo::onboarding {

void install(host::ManagedState& registry, const host::InstallEnv& env);

// Marks onboarding completed, tells the launcher the launch view and theme
// chosen on the way ("kelvo:launch-view-changed", "kelvo:theme-changed"),
// closes the window and shows the launcher; stops at the first failure.
Expected<void, AppError> complete_onboarding(const host::ManagedState& app);
// Marks it completed and closes the window; no events, no launcher.
Expected<void, AppError> dismiss_onboarding(const host::ManagedState& app);
// Clears the flag, rewinds the cursor and opens the window.
Expected<void, AppError> reset_onboarding(const host::ManagedState& app, OnboardingCursor& cursor);
// At start-up: opens the window unless onboarding was completed.
Expected<void, AppError> open_unless_completed(const host::ManagedState& app);

}  // namespace kelvo::onboarding
