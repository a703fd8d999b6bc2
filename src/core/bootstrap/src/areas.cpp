#include "kelvo/bootstrap/areas.h"

#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"

// Every area's front door, declared from the list itself: an area line needs no include here.
#define KELVO_AREA(step, area)                                                               \
  namespace kelvo::area {                                                                    \
  void install(::kelvo::host::ManagedState& registry, const ::kelvo::host::InstallEnv& env); \
  }
#include "areas.def"
#undef KELVO_AREA

namespace kelvo::bootstrap {
namespace {

struct Area {
  AreaStep step;
  void (*install)(host::ManagedState& registry, const host::InstallEnv& env);
};

constexpr Area kAreas[] = {
#define KELVO_AREA(step, area) {AreaStep::step, &::kelvo::area::install},
#include "areas.def"
#undef KELVO_AREA
};

}  // namespace

void install_areas(AreaStep step, host::ManagedState& registry, const host::InstallEnv& env) {
  for (const auto& area : kAreas)
    if (area.step == step) area.install(registry, env);
}

}  // namespace kelvo::bootstrap
