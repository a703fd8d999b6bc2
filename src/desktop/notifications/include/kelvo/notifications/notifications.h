#pragma once
// The notifications area: the action registry (and its lifecycle clear
// step) at build, the "notification-gc" job among the daemons.

#include <chrono>

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::notifications {

inline constexpr std::chrono::seconds kGcFirstDelay{60};
inline constexpr std::chrono::seconds kGcInterval{3600};

void install(host::ManagedState& registry, const host::InstallEnv& env);
void start(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::notifications
