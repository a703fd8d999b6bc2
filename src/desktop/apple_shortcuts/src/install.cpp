#include <charconv>

#include "kelvo/apple_shortcuts/apple_shortcuts.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::apple_shortcuts {

namespace {

std::chrono::nanoseconds time_limit_of(const std::string& text) {
  long long milliseconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || milliseconds <= 0)
    return platform::shortcuts::kTimeLimit;
  return std::chrono::milliseconds(milliseconds);
}

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto state = std::make_shared<AppleShortcutsState>();
  if (auto program = env.variable("KELVO_SHORTCUTS_TOOL"); !program.empty())
    state->tool.program = program;
  state->tool.time_limit = time_limit_of(env.variable("KELVO_SHORTCUTS_TIME_LIMIT_MS"));
  state->reactor = std::make_shared<platform::ProcessReactor>();
  registry.manage(std::move(state));
}

}  // namespace kelvo::apple_shortcuts
