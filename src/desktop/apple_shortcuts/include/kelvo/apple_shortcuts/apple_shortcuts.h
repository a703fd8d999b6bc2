#pragma once
// The shortcuts area: where the shortcuts tool is (nowhere on this system
// unless a test names one through KELVO_SHORTCUTS_TOOL), how long one run may
// take (KELVO_SHORTCUTS_TIME_LIMIT_MS) and the reactor that runs it. Kept
// apart from the launcher's item hotkeys, which share only the word.

#include <memory>

#include "kelvo/platform/shortcuts.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::apple_shortcuts {

struct AppleShortcutsState {
  platform::shortcuts::ShortcutsTool tool;
  std::shared_ptr<platform::ProcessReactor> reactor;
};

void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::apple_shortcuts
