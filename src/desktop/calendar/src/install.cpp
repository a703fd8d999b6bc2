#include <charconv>

#include "kelvo/calendar/calendar.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/platform/calendar_store_memory.h"
#include "kelvo/platform/calendar_store_vdir.h"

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

// KELVO_CALENDAR_ROOT, else $XDG_DATA_HOME/calendars; empty without a home.
std::filesystem::path calendar_root(const host::InstallEnv& env) {
  if (auto root = env.variable("KELVO_CALENDAR_ROOT"); !root.empty()) return root;
  const std::string home = env.variable("HOME");
  const std::string data_home =
      env.variable("XDG_DATA_HOME", home.empty() ? std::string() : home + "/.local/share");
  if (data_home.empty()) return {};
  return std::filesystem::path(data_home) / "calendars";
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
  // The user's calendars are the vdir tree that sync tools fill; tests may
  // ask for the in-memory store instead, which they then fill and drive
  // through the registry.
  std::shared_ptr<platform::calendar::CalendarStore> store;
  if (env.variable("KELVO_CALENDAR_STORE") == "memory") {
    auto memory = std::make_shared<platform::calendar::InMemoryCalendarStore>();
    registry.manage(memory);
    store = memory;
  } else if (const auto root = calendar_root(env); !root.empty()) {
    store = std::make_shared<platform::calendar::VdirCalendarStore>(root);
  }
  registry.manage(std::make_shared<CalendarService>(std::move(store), std::move(timers), options));
}

}  // namespace kelvo::calendar
