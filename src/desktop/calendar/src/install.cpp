#include <charconv>

#include "kelvo/calendar/calendar_service.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/platform/calendar_store_memory.h"

namespace kelvo::calendar {

namespace {

// A positive whole number from the settings, or the fallback.
long long calendar_setting(const host::InstallEnv& env, const std::string& name,
                           long long fallback) {
  const std::string text = env.variable(name);
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value <= 0)
    return fallback;
  return value;
}

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto timers = registry.try_get<host::TimerService>();
  if (!timers) return;
  CalendarOptions options;
  using std::chrono::milliseconds;
  options.deadline = milliseconds(calendar_setting(env, "KELVO_CALENDAR_DEADLINE_MS", 300000));
  options.waits.prompt =
      milliseconds(calendar_setting(env, "KELVO_CALENDAR_PROMPT_WAIT_MS", 300000));
  options.waits.reminders_fetch =
      milliseconds(calendar_setting(env, "KELVO_CALENDAR_FETCH_WAIT_MS", 60000));
  options.queue_capacity =
      static_cast<std::size_t>(calendar_setting(env, "KELVO_CALENDAR_QUEUE", 256));
  // This system has no calendar database of its own; tests ask for the
  // in-memory store, which they then fill and drive through the registry.
  std::shared_ptr<platform::calendar::CalendarStore> store;
  if (env.variable("KELVO_CALENDAR_STORE") == "memory") {
    auto memory = std::make_shared<platform::calendar::InMemoryCalendarStore>();
    registry.manage(memory);
    store = memory;
  }
  registry.manage(std::make_shared<CalendarService>(std::move(store), std::move(timers), options));
}

}  // namespace kelvo::calendar
