#pragma once
// The "onboarding" window: the front end's "/onboarding" page at 1000 x 700,
// titled in the user's language, followed by the Dock policy, revealed once
// its page has painted (400 ms at the latest). Opening it again shows and
// focuses the one there is.

#include <memory>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::host {
class ManagedState;
}

namespace kelvo::onboarding {

inline constexpr const char* kOnboardingWindow = "onboarding";

class OnboardingWindow {
 public:
  // `app` is the registry that owns this object.
  explicit OnboardingWindow(const host::ManagedState& app) : app_(app) {}

  Expected<void, AppError> open();
  // Nothing to do when it is not open.
  Expected<void, AppError> close();

 private:
  const host::ManagedState& app_;
  std::vector<std::shared_ptr<void>> tracking_;  // the Dock policy's listener
};

}  // namespace kelvo::onboarding
