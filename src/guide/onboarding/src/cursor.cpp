#include "kelvo/onboarding/cursor.h"

#include <algorithm>

#include "kelvo/base/json.h"

namespace kelvo::onboarding {

namespace {

OnboardingState at_index(const OnboardingState& state, int index) {
  index = std::clamp(index, 0, static_cast<int>(kStepNames.size()) - 1);
  OnboardingState next = state;
  next.current = static_cast<OnboardingStep>(index);
  next.total = static_cast<std::uint8_t>(kStepNames.size());
  next.position = static_cast<std::uint8_t>(index + 1);
  return next;
}

}  // namespace

OnboardingState advance(const OnboardingState& state) {
  return at_index(state, static_cast<int>(state.current) + 1);
}

OnboardingState go_back(const OnboardingState& state) {
  return at_index(state, static_cast<int>(state.current) - 1);
}

kelvo::Json state_json(const OnboardingState& state) {
  return kelvo::Json{{"current", kStepNames[static_cast<std::size_t>(state.current)]},
                     {"total", state.total},
                     {"position", state.position},
                     {"isMacos", state.is_macos}};
}

}  // namespace kelvo::onboarding
