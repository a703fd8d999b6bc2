#include "kelvo/bootstrap/areas.h"

#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"

// Every area's front door, declared from the list itself: an area line needs no include here.
#define KELVO_AREA(step, area)                                                               \
  namespace kelvo::area {                                                                    \
  void install(::kelvo::host::ManagedState& registry, const ::kelvo::host::InstallEnv& env); \
  }
#define KELVO_AREA_START(step, area)                                                       \
  namespace kelvo::area {                                                                  \
  void start(::kelvo::host::ManagedState& registry, const ::kelvo::host::InstallEnv& env); \
  }
#include "areas.def"
#undef KELVO_AREA_START
#undef KELVO_AREA

namespace kelvo::bootstrap {
namespace {

using AreaEntry = void (*)(host::ManagedState& registry, const host::InstallEnv& env);

struct Area {
  AreaStep step;
  AreaEntry entry;
};

constexpr Area kInstalls[] = {
#define KELVO_AREA(step, area) {AreaStep::step, &::kelvo::area::install},
#define KELVO_AREA_START(step, area)
#include "areas.def"
#undef KELVO_AREA_START
#undef KELVO_AREA
};

constexpr Area kStarts[] = {
#define KELVO_AREA(step, area)
#define KELVO_AREA_START(step, area) {AreaStep::step, &::kelvo::area::start},
#include "areas.def"
#undef KELVO_AREA_START
#undef KELVO_AREA
};

template <std::size_t N>
void run(const Area (&areas)[N], AreaStep step, host::ManagedState& registry,
         const host::InstallEnv& env) {
  for (const auto& area : areas)
    if (area.step == step) area.entry(registry, env);
}

}  // namespace

void install_areas(AreaStep step, host::ManagedState& registry, const host::InstallEnv& env) {
  run(kInstalls, step, registry, env);
}

void start_areas(AreaStep step, host::ManagedState& registry, const host::InstallEnv& env) {
  run(kStarts, step, registry, env);
}

}  // namespace kelvo::bootstrap
