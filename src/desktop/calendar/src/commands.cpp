// The calendar and reminder commands. A permissioned one decodes, asks the
// permission registry (a call without an extension id acts for the host
// itself), runs the argument checks and only then queues its store work on
// the calendar worker; the two access commands, which the settings window
// calls, check no permission. Where the system has no calendar store, the
// access commands answer "unsupported" and the others fail.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include "kelvo/calendar/calendar.h"

#include "kelvo/base/json_raw.h"
#include "kelvo/calendar/commands.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/ipc/shared_args.h"

namespace kelvo::calendar {

namespace {

namespace cal = platform::calendar;
using calendar::CalendarResult;
using calendar::CalendarService;
using extension_permissions::ExtensionPermissionRegistry;
using CalendarAnswer = boost::asio::awaitable<ipc::Answer<kelvo::Json>>;
using Permissions = std::shared_ptr<ExtensionPermissionRegistry>;
using Service = std::shared_ptr<CalendarService>;

struct CalendarCallerArgs {
  std::optional<std::string> extension_id;
};
KELVO_FIELDS(CalendarCallerArgs, extension_id);

struct CalendarListEventsArgs {
  std::optional<std::string> extension_id;
  std::int64_t start_at = 0;
  std::int64_t end_at = 0;
  std::optional<std::vector<std::string>> calendar_ids;
};
KELVO_FIELDS(CalendarListEventsArgs, extension_id, start_at, end_at, calendar_ids);

struct CalendarEventInputArgs {
  std::optional<std::string> calendar_id;
  std::string title;
  std::int64_t start_at = 0;
  std::int64_t end_at = 0;
  std::optional<bool> is_all_day;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::optional<std::string> url;
};
KELVO_FIELDS(CalendarEventInputArgs, calendar_id, title, start_at, end_at, is_all_day, location,
             notes, url);

struct CalendarCreateEventArgs {
  std::optional<std::string> extension_id;
  CalendarEventInputArgs input;
};
KELVO_FIELDS(CalendarCreateEventArgs, extension_id, input);

struct CalendarListRemindersArgs {
  std::optional<std::string> extension_id;
  std::optional<std::vector<std::string>> list_ids;
  std::optional<bool> include_completed;
};
KELVO_FIELDS(CalendarListRemindersArgs, extension_id, list_ids, include_completed);

struct CalendarReminderInputArgs {
  std::optional<std::string> list_id;
  std::string title;
  std::optional<std::int64_t> due_at;
  std::optional<std::int32_t> priority;
  std::optional<std::string> notes;
};
KELVO_FIELDS(CalendarReminderInputArgs, list_id, title, due_at, priority, notes);

struct CalendarCreateReminderArgs {
  std::optional<std::string> extension_id;
  CalendarReminderInputArgs input;
};
KELVO_FIELDS(CalendarCreateReminderArgs, extension_id, input);

struct CalendarSetCompletedArgs {
  std::optional<std::string> extension_id;
  std::string id;
  bool completed = false;
};
KELVO_FIELDS(CalendarSetCompletedArgs, extension_id, id, completed);

struct CalendarAccessArgs {
  cal::AccessKind kind = cal::AccessKind::Calendar;
};
KELVO_FIELDS(CalendarAccessArgs, kind);

template <class T>
CalendarResult calendar_json(Expected<T, platform::PlatformError> result) {
  if (!result) return Unexpected(std::move(result).error());
  if constexpr (std::is_same_v<T, cal::AccessState>)
    return kelvo::Json(std::string(cal::to_string(*result)));
  else if constexpr (std::is_same_v<T, std::vector<cal::CalendarEvent>>)
    return kelvo::raw_json(cal::events_json_text(*result));
  else
    return kelvo::Json(*result);
}

// The queued job's answer as the command's.
CalendarAnswer calendar_run(Service service, calendar::CalendarJob job) {
  auto running = service->on_worker(std::move(job));
  CalendarResult result = co_await std::move(running);
  if (!result) co_return Unexpected(result.error().to_app_error());
  co_return std::move(*result);
}

// The permission's refusal, else the check's.
std::optional<AppError> calendar_refusal(const Permissions& permissions,
                                         const std::optional<std::string>& extension_id,
                                         std::string_view permission,
                                         Expected<void, platform::PlatformError> checked = {}) {
  if (auto allowed = permissions->check(extension_id, permission); !allowed)
    return std::move(allowed).error();
  if (!checked) return checked.error().to_app_error();
  return std::nullopt;
}

CalendarAnswer calendar_list_calendars(CalendarCallerArgs args, Permissions permissions,
                                       Service service) {
  if (auto refused = calendar_refusal(permissions, args.extension_id, "calendar:read"))
    co_return Unexpected(std::move(*refused));
  auto running = calendar_run(service, [](cal::CalendarStore& store, const cal::CalendarWaits& w) {
    return calendar_json(cal::list_calendars(store, w));
  });
  co_return co_await std::move(running);
}

CalendarAnswer calendar_list_events(CalendarListEventsArgs args, Permissions permissions,
                                    Service service) {
  if (auto refused = calendar_refusal(permissions, args.extension_id, "calendar:read",
                                      cal::check_list_events(args.start_at, args.end_at)))
    co_return Unexpected(std::move(*refused));
  auto running = calendar_run(
      service, [start = args.start_at, end = args.end_at, ids = std::move(args.calendar_ids)](
                   cal::CalendarStore& store, const cal::CalendarWaits& w) {
        return calendar_json(cal::list_events(store, w, start, end, ids));
      });
  co_return co_await std::move(running);
}

CalendarAnswer calendar_create_event(CalendarCreateEventArgs args, Permissions permissions,
                                     Service service) {
  auto& in = args.input;
  cal::CreateEventInput input{
      std::move(in.calendar_id), std::move(in.title), in.start_at,      in.end_at, in.is_all_day,
      std::move(in.location),    std::move(in.notes), std::move(in.url)};
  if (auto refused = calendar_refusal(permissions, args.extension_id, "calendar:write",
                                      cal::check_create_event(input)))
    co_return Unexpected(std::move(*refused));
  auto running = calendar_run(
      service, [input = std::move(input)](cal::CalendarStore& store, const cal::CalendarWaits& w) {
        return calendar_json(cal::create_event(store, w, input));
      });
  co_return co_await std::move(running);
}

CalendarAnswer calendar_list_reminder_lists(CalendarCallerArgs args, Permissions permissions,
                                            Service service) {
  if (auto refused = calendar_refusal(permissions, args.extension_id, "reminders:read"))
    co_return Unexpected(std::move(*refused));
  auto running = calendar_run(service, [](cal::CalendarStore& store, const cal::CalendarWaits& w) {
    return calendar_json(cal::list_reminder_lists(store, w));
  });
  co_return co_await std::move(running);
}

CalendarAnswer calendar_list_reminders(CalendarListRemindersArgs args, Permissions permissions,
                                       Service service) {
  if (auto refused = calendar_refusal(permissions, args.extension_id, "reminders:read"))
    co_return Unexpected(std::move(*refused));
  auto running = calendar_run(
      service, [ids = std::move(args.list_ids), completed = args.include_completed.value_or(false)](
                   cal::CalendarStore& store, const cal::CalendarWaits& w) {
        return calendar_json(cal::list_reminders(store, w, ids, completed));
      });
  co_return co_await std::move(running);
}

CalendarAnswer calendar_create_reminder(CalendarCreateReminderArgs args, Permissions permissions,
                                        Service service) {
  auto& in = args.input;
  cal::CreateReminderInput input{std::move(in.list_id), std::move(in.title), in.due_at, in.priority,
                                 std::move(in.notes)};
  if (auto refused = calendar_refusal(permissions, args.extension_id, "reminders:write",
                                      cal::check_create_reminder(input)))
    co_return Unexpected(std::move(*refused));
  auto running = calendar_run(
      service, [input = std::move(input)](cal::CalendarStore& store, const cal::CalendarWaits& w) {
        return calendar_json(cal::create_reminder(store, w, input));
      });
  co_return co_await std::move(running);
}

CalendarAnswer calendar_set_reminder_completed(CalendarSetCompletedArgs args,
                                               Permissions permissions, Service service) {
  if (auto refused = calendar_refusal(permissions, args.extension_id, "reminders:write",
                                      cal::check_set_reminder_completed(args.id)))
    co_return Unexpected(std::move(*refused));
  auto running = calendar_run(service, [id = std::move(args.id), completed = args.completed](
                                           cal::CalendarStore& store, const cal::CalendarWaits& w) {
    return calendar_json(cal::set_reminder_completed(store, w, id, completed));
  });
  co_return co_await std::move(running);
}

CalendarAnswer calendar_access_status(CalendarAccessArgs args, Service service) {
  if (!service->has_store())
    co_return kelvo::Json(std::string(cal::to_string(cal::AccessState::Unsupported)));
  auto running = calendar_run(
      service, [kind = args.kind](cal::CalendarStore& store, const cal::CalendarWaits&) {
        return calendar_json(cal::access_status(store, kind));
      });
  co_return co_await std::move(running);
}

CalendarAnswer calendar_request_access(CalendarAccessArgs args, Service service) {
  if (!service->has_store())
    co_return kelvo::Json(std::string(cal::to_string(cal::AccessState::Unsupported)));
  auto running = calendar_run(
      service, [kind = args.kind](cal::CalendarStore& store, const cal::CalendarWaits& w) {
        return calendar_json(cal::request_access(store, w, kind));
      });
  co_return co_await std::move(running);
}

}  // namespace

const ipc::CommandSet kCalendarCommands = {
    {"calendar_access_status", ipc::Async, ipc::bind<&calendar_access_status>},
    {"calendar_create_event", ipc::Async, ipc::bind<&calendar_create_event>},
    {"calendar_create_reminder", ipc::Async, ipc::bind<&calendar_create_reminder>},
    {"calendar_list_calendars", ipc::Async, ipc::bind<&calendar_list_calendars>},
    {"calendar_list_events", ipc::Async, ipc::bind<&calendar_list_events>},
    {"calendar_list_reminder_lists", ipc::Async, ipc::bind<&calendar_list_reminder_lists>},
    {"calendar_list_reminders", ipc::Async, ipc::bind<&calendar_list_reminders>},
    {"calendar_request_access", ipc::Async, ipc::bind<&calendar_request_access>},
    {"calendar_set_reminder_completed", ipc::Async, ipc::bind<&calendar_set_reminder_completed>},
};

}  // namespace kelvo::calendar
