/*
 * Registers a ConsentClock built on the environment's clock, which gives the time as unsigned
 * milliseconds.
 */
#include "kelvo/base/clock.h"
#include "kelvo/extension_consent/extension_consent.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::extension_consent {

std::uint64_t ConsentClock::now_ms() const {
  const auto millis = clock->wall_millis();
  // A time before the epoch becomes 0; cast directly, -1 would turn into the largest 64-bit value.
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  registry.manage(std::make_shared<ConsentClock>(ConsentClock{env.clock}));
}

}  // namespace kelvo::extension_consent
