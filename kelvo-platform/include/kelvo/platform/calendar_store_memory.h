#pragma once
// A calendar store held in memory, for tests and for a system without a
// calendar database: calendars with their sources, read-only flags and
// defaults that can be unset, access states and scripted prompt answers,
// and a hook called at the start of every store call, which may block or
// throw, to stand in for a store that hangs or fails.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/platform/calendar.h"

namespace kelvo::platform::calendar {

class InMemoryCalendarStore final : public CalendarStore {
 public:
  struct Calendar {
    std::string id;
    std::string title;
    AccessKind kind = AccessKind::Calendar;
    std::optional<std::string> source_title;
    bool read_only = false;
  };
  enum class PromptAnswer { Grant, Decline, GrantWriteOnly, Never };
  enum class Delivery { Now, Never, Dropped };

  // Calendars and lists in the order added; the first of a kind is its default.
  void add_calendar(Calendar calendar);
  void set_default(AccessKind kind, std::optional<std::string> id);
  // Events and reminders name their calendar by id (an unknown one: none);
  // an item without an identifier gets one. Answers the identifier.
  std::string add_event(const std::string& calendar_id, StoreEvent event);
  std::string add_reminder(const std::string& list_id, StoreReminder reminder);
  void set_status(AccessKind kind, int status);
  void set_prompt_answer(PromptAnswer answer);
  void set_reminder_delivery(Delivery delivery);
  // Every save fails with this until cleared.
  void fail_saves(std::optional<SaveFailure> failure);
  // Called with the call's name ("calendars", "save_event", ...) before it does anything.
  void set_hook(std::function<void(std::string_view call)> hook);

  int prompts_shown() const;
  std::vector<StoreEvent> events_held() const;
  std::vector<StoreReminder> reminders_held() const;

  int authorization_status(AccessKind kind) override;
  void request_access(AccessKind kind, std::function<void(bool)> answer) override;
  std::optional<std::vector<StoreCalendar>> calendars(AccessKind kind) override;
  std::optional<StoreCalendar> default_calendar(AccessKind kind) override;
  std::optional<StoreCalendar> calendar_with_id(const std::string& id) override;
  std::optional<std::vector<StoreEvent>> events(
      double start, double end,
      const std::optional<std::vector<StoreCalendar>>& calendars) override;
  Expected<StoreEvent, SaveFailure> save_event(const NewEvent& event) override;
  void fetch_reminders(
      const std::optional<std::vector<StoreCalendar>>& lists, bool include_completed,
      std::function<void(std::optional<std::vector<StoreReminder>>)> deliver) override;
  std::optional<ItemKind> item_kind(const std::string& id) override;
  Expected<StoreReminder, SaveFailure> save_new_reminder(const NewReminder& reminder) override;
  Expected<StoreReminder, SaveFailure> save_reminder_completed(const std::string& id,
                                                               bool completed) override;

 private:
  struct HeldEvent {
    std::string calendar_id;
    StoreEvent event;
  };
  struct HeldReminder {
    std::string list_id;
    StoreReminder reminder;
  };
  void call_hook(std::string_view call);
  std::optional<StoreCalendar> calendar_locked(const std::string& id) const;
  StoreEvent event_locked(const HeldEvent& held) const;
  StoreReminder reminder_locked(const HeldReminder& held) const;

  mutable std::mutex mutex_;
  std::vector<Calendar> calendars_;
  std::map<AccessKind, std::optional<std::string>> defaults_;
  std::vector<HeldEvent> events_;
  std::vector<HeldReminder> reminders_;
  std::map<AccessKind, int> statuses_;
  PromptAnswer prompt_answer_ = PromptAnswer::Grant;
  Delivery delivery_ = Delivery::Now;
  std::optional<SaveFailure> save_failure_;
  std::function<void(std::string_view)> hook_;
  std::vector<std::function<void(bool)>> unanswered_prompts_;
  std::vector<std::function<void(std::optional<std::vector<StoreReminder>>)>> undelivered_;
  int prompts_ = 0;
  int next_id_ = 1;
};

}  // namespace kelvo::platform::calendar
