#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::onboarding_intercept {

extern const ipc::CommandSet kExtensionOnboardingCommands;

}  // namespace kelvo::onboarding_intercept
