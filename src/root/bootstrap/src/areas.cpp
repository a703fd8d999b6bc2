/*
 * Turns areas.def into two constant tables, installs and starts, and runs the rows of a given step
 * in list order. The list is included three times under different macro definitions: first to
 * declare the areas' functions, then once for each table. A row holds either a plain or a fallible
 * function pointer, and the one that is not null decides how it is called. A failed install ends
 * its step with the error, while a failed start is recorded and the loop goes on.
 */
#include "kelvo/bootstrap/areas.h"

#include "kelvo/bootstrap/startup_report.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"

// Only the build reads the list's libraries and command sets.
#define KELVO_AREA_LIBRARY(area, library)
// These stay defined as nothing through all three inclusions, unlike the four row macros, which
// are undefined and defined anew around each.
#define KELVO_AREA_COMMANDS(area, set)
#define KELVO_AREA_COMMANDS_APART(area, set)
#define KELVO_APP_COMMANDS(set)

// Every area's front door, declared from the list itself: an area line needs no include here.
#define KELVO_AREA(step, area)                                                               \
  namespace kelvo::area {                                                                    \
  void install(::kelvo::host::ManagedState& registry, const ::kelvo::host::InstallEnv& env); \
  }
// The parameter replaces the last part of the namespace, so a row for an area foo declares
// kelvo::foo::install. An area can use this or KELVO_AREA but not both, as functions differing
// only in return type cannot be overloaded.
#define KELVO_AREA_FALLIBLE(step, area)                                               \
  namespace kelvo::area {                                                             \
  ::kelvo::Expected<void, std::string> install(::kelvo::host::ManagedState& registry, \
                                               const ::kelvo::host::InstallEnv& env); \
  }
#define KELVO_AREA_START(step, area)                                                       \
  namespace kelvo::area {                                                                  \
  void start(::kelvo::host::ManagedState& registry, const ::kelvo::host::InstallEnv& env); \
  }
#define KELVO_AREA_START_FALLIBLE(step, area, service)                              \
  namespace kelvo::area {                                                           \
  ::kelvo::Expected<void, std::string> start(::kelvo::host::ManagedState& registry, \
                                             const ::kelvo::host::InstallEnv& env); \
  }
#include "areas.def"
#undef KELVO_AREA_START_FALLIBLE
#undef KELVO_AREA_START
#undef KELVO_AREA_FALLIBLE
#undef KELVO_AREA

namespace kelvo::bootstrap {
namespace {

using Entry = void (*)(host::ManagedState& registry, const host::InstallEnv& env);
using FallibleEntry = kelvo::Expected<void, std::string> (*)(host::ManagedState& registry,
                                                             const host::InstallEnv& env);

struct Install {
  AreaStep step;
  Entry install = nullptr;
  FallibleEntry fallible = nullptr;
};

// KELVO_AREA(Build, foo) becomes {AreaStep::Build, &kelvo::foo::install, nullptr}; start rows
// expand to nothing here.
constexpr Install kInstalls[] = {
#define KELVO_AREA(step, area) {AreaStep::step, &::kelvo::area::install, nullptr},
#define KELVO_AREA_FALLIBLE(step, area) {AreaStep::step, nullptr, &::kelvo::area::install},
#define KELVO_AREA_START(step, area)
#define KELVO_AREA_START_FALLIBLE(step, area, service)
#include "areas.def"
#undef KELVO_AREA_START_FALLIBLE
#undef KELVO_AREA_START
#undef KELVO_AREA_FALLIBLE
#undef KELVO_AREA
};

struct Start {
  AreaStep step;
  Entry start = nullptr;
  FallibleEntry fallible = nullptr;
  const char* service = nullptr;  // the start-up report's name of a fallible start
};

constexpr Start kStarts[] = {
#define KELVO_AREA(step, area)
#define KELVO_AREA_FALLIBLE(step, area)
#define KELVO_AREA_START(step, area) {AreaStep::step, &::kelvo::area::start, nullptr, nullptr},
#define KELVO_AREA_START_FALLIBLE(step, area, service) \
  {AreaStep::step, nullptr, &::kelvo::area::start, service},
#include "areas.def"
#undef KELVO_AREA_START_FALLIBLE
#undef KELVO_AREA_START
#undef KELVO_AREA_FALLIBLE
#undef KELVO_AREA
};

}  // namespace

kelvo::Expected<void, std::string> install_areas(AreaStep step, host::ManagedState& registry,
                                                 const host::InstallEnv& env) {
  // The scan covers the whole table, so rows of one step need not be adjacent. A step without rows
  // succeeds.
  for (const auto& area : kInstalls) {
    if (area.step != step) continue;
    if (area.install) {
      area.install(registry, env);
    } else if (auto installed = area.fallible(registry, env); !installed) {
      // Areas installed earlier in this step stay installed; later ones are not attempted.
      return installed;
    }
  }
  return {};
}

void start_areas(AreaStep step, host::ManagedState& registry, const host::InstallEnv& env) {
  for (const auto& area : kStarts) {
    if (area.step != step) continue;
    // A plain start runs whether or not a report is registered; the report is looked up only for
    // fallible rows.
    if (area.start) {
      area.start(registry, env);
    } else if (auto report = registry.try_get<StartupReport>()) {
      // Without a report to keep its outcome the start is not tried.
      start_or_log(*report, area.service, [&] { return area.fallible(registry, env); });
    }
  }
}

}  // namespace kelvo::bootstrap
