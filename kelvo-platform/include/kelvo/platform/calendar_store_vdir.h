#pragma once
// The user's calendars as a vdir tree, the plain-folder form that calendar
// sync tools keep: each folder under the root is one calendar (titled by
// its "displayname" file, else by its name), each ".ics" file in it one
// item. A folder whose items are all to-dos is a reminder list; one that is
// not writable is read-only. Access is granted while the root is a readable
// folder, denied while it is anything else, and not determined while it is
// missing: asking for access creates it.
//
// A repeating event is listed once for each occurrence in the range, each
// with its own times (see the bounds below).
//
// Every call sees the tree as it is: inotify tells whether anything changed
// since the last call, and only then is the tree listed again, parsing the
// files whose size, time or inode changed, so edits by other tools show at
// once. New and changed items are written whole to a sibling file that is
// then renamed over the item, so a tool syncing the same tree never reads
// half a file.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "kelvo/platform/calendar.h"

namespace kelvo::platform::calendar {

// A listing keeps at most kMostOccurrences occurrences of repeating events,
// the earliest, carrying at most kMostOccurrenceText bytes of text between
// them (events that do not repeat are all listed, as files bound them); an
// event's rules are followed, between them, over at most kMostRuleSteps
// periods of their frequency and for at most as many occurrences. The range
// alone bounds neither: four years hold two million minutes.
inline constexpr std::size_t kMostOccurrences = 100000;
inline constexpr std::size_t kMostOccurrenceText = 64u << 20;
inline constexpr long kMostRuleSteps = 200000;

// How a folder's rights are told; tests that run as the superuser, for whom
// every folder is readable and writable, put their own in.
struct VdirRights {
  std::function<bool(const std::filesystem::path&)> readable;
  std::function<bool(const std::filesystem::path&)> writable;
  static VdirRights of_this_process();
};

class VdirCalendarStore final : public CalendarStore {
 public:
  explicit VdirCalendarStore(std::filesystem::path root,
                             VdirRights rights = VdirRights::of_this_process());
  ~VdirCalendarStore() override;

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
  struct Tree;
  const std::filesystem::path root_;
  const VdirRights rights_;
  std::mutex mutex_;
  std::unique_ptr<Tree> tree_;
};

}  // namespace kelvo::platform::calendar
