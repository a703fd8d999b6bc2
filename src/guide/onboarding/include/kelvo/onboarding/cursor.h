#pragma once
// Which of the twelve onboarding screens is showing. In memory only: every
// start begins at "welcome".

#include <array>
#include <cstdint>
#include <string_view>

#include "kelvo/base/guarded.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::onboarding {

enum class OnboardingStep {
  Welcome,
  SummonSearch,
  Clipboard,
  Portals,
  AiSetup,
  HiddenCommands,
  Emoji,
  Snippets,
  FeaturedExtensions,
  PickTheme,
  PrivacyConsent,
  CheatSheet,
};

inline constexpr std::array<std::string_view, 12> kStepNames = {
    "welcome",   "summonSearch",   "clipboard",
    "portals",   "aiSetup",        "hiddenCommands",
    "emoji",     "snippets",       "featuredExtensions",
    "pickTheme", "privacyConsent", "cheatSheet"};

struct OnboardingState {
  OnboardingStep current = OnboardingStep::Welcome;
  std::uint8_t total = 12;
  std::uint8_t position = 1;
  // Whether the core is built for macOS: false on this Linux build.
  bool is_macos = false;
  bool operator==(const OnboardingState&) const = default;
};

// One step forward or back, staying put at either end.
OnboardingState advance(const OnboardingState& state);
OnboardingState go_back(const OnboardingState& state);

// {"current", "total", "position", "isMacos"}
kelvo::Json state_json(const OnboardingState& state);

using OnboardingCursor = Guarded<OnboardingState>;

}  // namespace kelvo::onboarding
