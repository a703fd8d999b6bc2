/*
 * Serves calendars, events and reminders out of a directory tree: a visible subfolder of the root
 * is a calendar, and an .ics file in it is an item. Queries and saves take mutex_, bring the tree
 * up to date with Tree::refresh and then work on its folders, whose pointers hold only until the
 * next refresh and so are used under that same lock. A save writes a file and answers with the
 * parse of the text it wrote; the tree is left as it was, and the next refresh picks the file up.
 */
#include "kelvo/platform/calendar_store_vdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "kelvo/base/atomic_file.h"
#include "kelvo/base/small_file.h"
#include "kelvo/base/utf8.h"
#include "kelvo/base/uuid.h"
#include "kept_occurrences.h"
#include "vdir_items.h"

namespace kelvo::platform::calendar {

namespace fs = std::filesystem;

namespace {

// A larger file is no calendar item anyone wrote; it is passed over, not read.
constexpr std::size_t kLargestItem = 64u << 20;
// iCalendar years end at 9999: a later time could not be written back as read.
constexpr double kLastWritableSecond = 253402300799.0;

// Tells whether a path still holds the file that was parsed. All four values must agree, so a file
// replaced by another of the same size and time is still noticed by its inode.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp is kept even when there is no item, so a file that did not parse is not read again
// until it changes.
struct CachedItem {
  FileStamp stamp;
  std::optional<vdir::Item> item;  // nothing: not an event or to-do
};

// Folds seconds and nanoseconds into one number: 2 s and 5 ns become 2000000005.
FileStamp stamp_of(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size,
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// The folder's entries of one kind, sorted by name so every listing keeps one order.
std::vector<std::string> entries_of(const fs::path& folder, bool folders) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list, the same as an empty one; refresh tells
  // the two apart for the root with is_readable_folder.
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;  // hidden: a sync tool's own, or . and ..
    bool is_folder = entry->d_type == DT_DIR;
    // Some file systems report no type, and a link reports only that it is one. stat follows the
    // link, so a linked folder counts as a folder; a broken link passes as a file here and is
    // dropped by the stat in refresh.
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat info {};
      is_folder = ::stat((folder / name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    if (folders ? !is_folder : is_folder) continue;
    // At least one character must precede the suffix, so cutting the last four characters off a
    // listed name leaves something to use as an id.
    if (!folders && !(name.size() > 4 && name.ends_with(".ics"))) continue;
    names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The folder's own name stands in when the file cannot be read or holds nothing but white space.
std::string display_name(const fs::path& folder, const std::string& fallback) {
  auto text = read_small_file(folder / "displayname", {.regular_only = true, .max_bytes = 4096});
  if (!text) return fallback;
  const auto trimmed = utf8::trim_white_space(*text);
  return trimmed.empty() ? fallback : std::string(trimmed);
}

// Opening the folder is the test, since an empty list from entries_of cannot show whether the
// folder was readable.
bool is_readable_folder(const fs::path& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return false;
  ::closedir(dir);
  return true;
}

}  // namespace

VdirRights VdirRights::of_this_process() {
  return {
      [](const fs::path& path) {
        // AT_EACCESS asks for the effective user, the one that opening a file is judged by. Search
        // permission (X_OK) is needed to reach the files in the folder, not just to list their
        // names.
        return ::faccessat(AT_FDCWD, path.c_str(), R_OK | X_OK, AT_EACCESS) == 0;
      },
      [](const fs::path& path) {
        return ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
      },
  };
}

// The last listing and the parsed files behind it. Folders point into the cache, and the
// destructor closes the descriptor, so a copy would point into another tree's cache and close the
// descriptor twice.
struct VdirCalendarStore::Tree {
  struct Folder {
    std::string id;
    fs::path path;
    StoreCalendar calendar;
    AccessKind kind = AccessKind::Calendar;
    // Points into Tree::cache. Only entries with a parsed item are added, which is why readers
    // dereference item without a check.
    std::vector<std::pair<std::string, const CachedItem*>> items;  // by file name
  };
  std::map<std::string, CachedItem> cache;
  std::vector<Folder> folders;
  // False when the root could not be opened; queries then answer nothing instead of an empty list.
  bool listed = false;
  // Watches on the root and every folder: while none has reported a change
  // since the last listing, that listing still holds.
  int watches = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // True only if the root and every folder got a watch in the last refresh. Otherwise silence
  // proves nothing, and each call lists again.
  bool watched = false;

  Tree() = default;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  ~Tree() {
    if (watches >= 0) ::close(watches);
  }

  // True when a watch reported anything since the last drain (an overflow included).
  bool changed_since() {
    bool any = false;
    // An event takes at most 16 bytes and a name of 255 with its NUL, 272 in all, so one read has
    // room for at least 60. What the events say is not looked at, only that there were some.
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      // The descriptor is non-blocking, so an empty queue ends the loop with an error instead of
      // hanging. A descriptor of -1 ends it the same way.
      const auto n = ::read(watches, buffer, sizeof buffer);
      if (n <= 0) break;
      any = true;
    }
    return any;
  }

  bool watch(const fs::path& path) {
    // IN_MOVED_TO catches files renamed into place, and IN_ATTRIB a change of permissions, which
    // can change whether a calendar is writable.
    constexpr std::uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                       IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                       IN_MOVE_SELF;
    // Adding a watch for a folder that already has one updates it and adds no second, so every
    // refresh may call this again.
    return watches >= 0 && ::inotify_add_watch(watches, path.c_str(), kChanges) >= 0;
  }

  // Lists the tree again, parsing only what changed since the last call;
  // nothing at all when the watches saw no change.
  void refresh(const fs::path& root, const VdirRights& rights) {
    // The queue is drained before the listing starts. A change made while listing stays queued and
    // costs one more listing next time; drained afterwards, it would be lost.
    const bool changed = changed_since();
    if (watched && !changed) return;
    // The folders go first because their items point into the cache that is replaced or cleared
    // below.
    folders.clear();
    // Each watch goes on before its folder is read, so no change falls between the two.
    watched = watch(root);
    listed = is_readable_folder(root);
    if (!listed) {
      // With watched false the next call tries the root again, so a root that appears later is
      // found.
      watched = false;
      cache.clear();
      return;
    }
    // Collects only files met in this listing, so entries of deleted files disappear when it
    // replaces the cache.
    std::map<std::string, CachedItem> seen;
    for (const auto& id : entries_of(root, true)) {
      Folder folder{id, root / id, {}, AccessKind::Calendar, {}};
      // watch stands on the left of && so that it runs even after an earlier folder failed. One
      // failure leaves the whole tree unwatched, but unchanged files still come from the cache.
      watched = watch(folder.path) && watched;
      folder.calendar = {id, display_name(folder.path, id), std::nullopt,
                         rights.writable(folder.path)};
      bool has_event = false;
      bool has_todo = false;
      for (const auto& name : entries_of(folder.path, false)) {
        const fs::path path = folder.path / name;
        struct stat info {};
        // A file may vanish between the listing and this call; it is then left out.
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        const FileStamp stamp = stamp_of(info);
        // A map keeps its elements in place as others are added, so the address stored in
        // folder.items below holds.
        auto& cached = seen[path.native()];
        if (const auto known = cache.find(path.native());
            known != cache.end() && known->second.stamp == stamp) {
          cached = std::move(known->second);
        } else {
          // The stamp was taken before the file is read. If the file changes in between, its next
          // stamp differs and it is parsed again; a stamp taken after the read could hide that
          // change.
          cached.stamp = stamp;
          cached.item.reset();
          if (static_cast<std::size_t>(info.st_size) <= kLargestItem)
            if (auto text =
                    read_small_file(path, {.regular_only = true, .max_bytes = kLargestItem}))
              cached.item = vdir::parse_item(*text);
        }
        if (!cached.item) continue;
        (cached.item->kind == ItemKind::Event ? has_event : has_todo) = true;
        folder.items.emplace_back(name, &cached);
      }
      // Only a folder with to-dos and no events is a reminder list. An empty folder is a calendar,
      // and so is one with three to-dos and one event, whose to-dos are then fetched only when
      // that folder is named.
      folder.kind = has_todo && !has_event ? AccessKind::Reminders : AccessKind::Calendar;
      folders.push_back(std::move(folder));
    }
    cache = std::move(seen);  // the pointers above stay valid: map nodes move whole
  }

  // The id is the folder's name. The pointer holds until the next refresh.
  const Folder* folder(const std::string& id) const {
    const auto found =
        std::find_if(folders.begin(), folders.end(), [&](const Folder& f) { return f.id == id; });
    return found == folders.end() ? nullptr : &*found;
  }

  struct Found {
    const Folder* folder;
    fs::path path;
    const vdir::Item* item;
  };
  // The item whose UID (or, without one, file name) is the id.
  std::optional<Found> item_with_id(const std::string& id) const {
    // Folders and files are walked in name order, so when two items share an id the first one is
    // found each time.
    for (const auto& folder : folders)
      for (const auto& [name, cached] : folder.items) {
        const auto& item = *cached->item;
        // Without a UID, "milk.ics" answers to "milk", the same id reminder_in gives it.
        const std::string own = item.uid.value_or(name.substr(0, name.size() - 4));
        if (own == id) return Found{&folder, folder.path / name, &item};
      }
    return std::nullopt;
  }
};

namespace {

// Adds what the parsed text cannot tell: the calendar and the file's name without ".ics". The UID
// stays apart in event_identifier.
StoreEvent event_in(StoreEvent event, const StoreCalendar& calendar, const std::string& file_name) {
  event.item_identifier = file_name.substr(0, file_name.size() - 4);
  event.calendar = calendar;
  return event;
}

// Keeps the UID as the identifier and falls back to the file name, so the id handed out is one
// that item_with_id can match.
StoreReminder reminder_in(const vdir::Item& item, const StoreCalendar& calendar,
                          const std::string& file_name) {
  StoreReminder reminder = item.reminder;
  if (!reminder.item_identifier)
    reminder.item_identifier = file_name.substr(0, file_name.size() - 4);
  reminder.calendar = calendar;
  return reminder;
}

// NaN fails both comparisons and is refused, as are times before 1970.
bool writable_time(double seconds) { return seconds >= 0 && seconds <= kLastWritableSecond; }

}  // namespace

VdirCalendarStore::VdirCalendarStore(fs::path root, VdirRights rights)
    : root_(std::move(root)), rights_(std::move(rights)), tree_(std::make_unique<Tree>()) {}

VdirCalendarStore::~VdirCalendarStore() = default;

// Answers 0 when nothing exists at the root, 3 when it is a readable folder and 2 otherwise. The
// kind plays no part, since one tree holds both.
int VdirCalendarStore::authorization_status(AccessKind) {
  struct stat info {};
  // lstat looks at a link itself, so a dangling link counts as present and request_access does not
  // try to create a folder there.
  if (::lstat(root_.c_str(), &info) != 0) return errno == ENOENT ? 0 : 2;
  return std::filesystem::is_directory(root_) && rights_.readable(root_) ? 3 : 2;
}

// Creates the root only when nothing is there. The error of the creation is dropped because the
// second status check decides the answer, which is given once, before this returns.
void VdirCalendarStore::request_access(AccessKind kind, std::function<void(bool)> answer) {
  if (authorization_status(kind) == 0) {
    std::error_code error;
    fs::create_directories(root_, error);
  }
  answer(authorization_status(kind) == 3);
}

std::optional<std::vector<StoreCalendar>> VdirCalendarStore::calendars(AccessKind kind) {
  std::lock_guard lock(mutex_);
  tree_->refresh(root_, rights_);
  // An unreadable root answers nothing, while a readable one without calendars of this kind
  // answers an empty list.
  if (!tree_->listed) return std::nullopt;
  std::vector<StoreCalendar> listed;
  for (const auto& folder : tree_->folders)
    if (folder.kind == kind) listed.push_back(folder.calendar);
  return listed;
}

std::optional<StoreCalendar> VdirCalendarStore::default_calendar(AccessKind kind) {
  // A tree has no default of its own: the first calendar of the kind stands for it.
  auto listed = calendars(kind);
  // The listing is sorted by folder name, so the choice stays the same until folders or their
  // kinds change.
  if (!listed || listed->empty()) return std::nullopt;
  return listed->front();
}

std::optional<StoreCalendar> VdirCalendarStore::calendar_with_id(const std::string& id) {
  std::lock_guard lock(mutex_);
  tree_->refresh(root_, rights_);
  if (const auto* folder = tree_->folder(id)) return folder->calendar;
  return std::nullopt;
}

// Single events are checked against the range here, while repeating ones are expanded into one
// KeptOccurrences, whose limits therefore hold for all series together. The occurrences follow the
// single events, so the result as a whole is not sorted by start.
std::optional<std::vector<StoreEvent>> VdirCalendarStore::events(
    double start, double end, const std::optional<std::vector<StoreCalendar>>& calendars) {
  std::lock_guard lock(mutex_);
  tree_->refresh(root_, rights_);
  if (!tree_->listed) return std::nullopt;
  std::set<std::string> wanted;
  if (calendars)
    for (const auto& calendar : *calendars) wanted.insert(calendar.id.value_or(""));
  std::vector<StoreEvent> found;
  struct Source {
    const Tree::Folder* folder;
    const std::string* name;
  };
  // An occurrence carries its series' index in this list, which leads back to the folder and file
  // name once the expansion is done.
  std::vector<Source> repeating;
  KeptOccurrences occurrences;
  for (const auto& folder : tree_->folders) {
    // Named calendars are searched whatever their kind; without a list only folders of kind
    // Calendar are. An empty list matches nothing, unlike no list.
    if (calendars ? !wanted.contains(folder.id) : folder.kind != AccessKind::Calendar) continue;
    for (const auto& [name, cached] : folder.items) {
      const auto& item = *cached->item;
      if (item.kind != ItemKind::Event) continue;
      if (item.recurrence) {
        const std::size_t source = repeating.size();
        repeating.push_back({&folder, &name});
        // KeptOccurrences stores only the address of the fields, so they must outlive the loop
        // over take() below. An occurrence that was moved brings fields of its own, the others
        // share the event's.
        item.recurrence->expand(start, end, [&](const vdir::Occurrence& occurrence) {
          return occurrences.offer(occurrence.start, occurrence.end,
                                   occurrence.moved ? *occurrence.moved : item.event,
                                   folder.calendar, source);
        });
        continue;
      }
      // Both ends count as inside: for a range of 100 to 200, an event from 50 to 100 is listed.
      // An event without dates passes both checks and is listed for every range.
      if (item.event.start && *item.event.start > end) continue;
      if (item.event.end && *item.event.end < start) continue;
      found.push_back(event_in(item.event, folder.calendar, name));
    }
  }
  for (const auto& kept : occurrences.take()) {
    const Source& source = repeating[kept.item];
    StoreEvent occurrence = event_in(*kept.fields, source.folder->calendar, *source.name);
    // The shared fields hold the event's own dates, so each copy gets those of its occurrence.
    occurrence.start = kept.start;
    occurrence.end = kept.end;
    found.push_back(std::move(occurrence));
  }
  return found;
}

Expected<StoreEvent, SaveFailure> VdirCalendarStore::save_event(const NewEvent& event) {
  if (!writable_time(event.start) || !writable_time(event.end))
    return Unexpected(SaveFailure("the event's dates lie beyond the year 9999"));
  std::lock_guard lock(mutex_);
  tree_->refresh(root_, rights_);
  const auto* folder = tree_->folder(event.calendar.id.value_or(""));
  if (!folder) return Unexpected(SaveFailure("the calendar is gone"));
  // The fresh id serves as both UID and file name, so the new item gets a file of its own.
  const std::string uid = new_uuid_v4();
  const std::string text = vdir::event_file(event, uid, std::time(nullptr));
  const std::string name = uid + ".ics";
  if (auto written = write_file_atomically(folder->path / name, text); !written)
    return Unexpected(SaveFailure(written.error().message()));
  // Answering from the written text shows the caller what a later listing will: a timed start of
  // 10.7 comes back as 10, since the file holds whole seconds.
  const auto item = vdir::parse_item(text);
  if (!item) return Unexpected(SaveFailure("the saved event cannot be read back"));
  return event_in(item->event, folder->calendar, name);
}

// Collects under the lock but delivers after the inner block has released it, so the callback may
// call the store again. It is called once, before this returns, with nothing if the root is
// unreadable.
void VdirCalendarStore::fetch_reminders(
    const std::optional<std::vector<StoreCalendar>>& lists, bool include_completed,
    std::function<void(std::optional<std::vector<StoreReminder>>)> deliver) {
  std::optional<std::vector<StoreReminder>> found;
  {
    std::lock_guard lock(mutex_);
    tree_->refresh(root_, rights_);
    if (tree_->listed) {
      std::set<std::string> wanted;
      if (lists)
        for (const auto& list : *lists) wanted.insert(list.id.value_or(""));
      // Makes an empty list first, so a readable tree without matches does not look like an
      // unreadable one.
      found.emplace();
      for (const auto& folder : tree_->folders) {
        if (lists ? !wanted.contains(folder.id) : folder.kind != AccessKind::Reminders) continue;
        for (const auto& [name, cached] : folder.items) {
          const auto& item = *cached->item;
          if (item.kind != ItemKind::Reminder) continue;
          if (item.reminder.completed && !include_completed) continue;
          found->push_back(reminder_in(item, folder.calendar, name));
        }
      }
    }
  }
  deliver(std::move(found));
}

// Answers nothing both for an unknown id and for an unreadable root, which leaves no folders to
// search.
std::optional<ItemKind> VdirCalendarStore::item_kind(const std::string& id) {
  std::lock_guard lock(mutex_);
  tree_->refresh(root_, rights_);
  if (const auto found = tree_->item_with_id(id)) return found->item->kind;
  return std::nullopt;
}

Expected<StoreReminder, SaveFailure> VdirCalendarStore::save_new_reminder(
    const NewReminder& reminder) {
  if (reminder.due && !writable_time(*reminder.due))
    return Unexpected(SaveFailure("the reminder's due date lies beyond the year 9999"));
  std::lock_guard lock(mutex_);
  tree_->refresh(root_, rights_);
  const auto* folder = tree_->folder(reminder.list.id.value_or(""));
  if (!folder) return Unexpected(SaveFailure("the reminder list is gone"));
  const std::string uid = new_uuid_v4();
  const std::string text = vdir::reminder_file(reminder, uid, std::time(nullptr));
  const std::string name = uid + ".ics";
  if (auto written = write_file_atomically(folder->path / name, text); !written)
    return Unexpected(SaveFailure(written.error().message()));
  const auto item = vdir::parse_item(text);
  if (!item) return Unexpected(SaveFailure("the saved reminder cannot be read back"));
  // The identifier in the answer is the new UID, so save_reminder_completed accepts it as it is.
  return reminder_in(*item, folder->calendar, name);
}

// Edits the item's existing file rather than building a new one, because a parsed item holds only
// some of its properties and the others must survive.
Expected<StoreReminder, SaveFailure> VdirCalendarStore::save_reminder_completed(
    const std::string& id, bool completed) {
  std::lock_guard lock(mutex_);
  tree_->refresh(root_, rights_);
  const auto found = tree_->item_with_id(id);
  if (!found || found->item->kind != ItemKind::Reminder)
    return Unexpected(SaveFailure("no reminder has the id " + id));
  // Uses the right recorded at the last listing; the check comes before anything is read or
  // written.
  if (!found->folder->calendar.allows_modifications)
    return Unexpected(SaveFailure("that reminder list is read-only"));
  // The cache keeps no text, so the file is read again.
  auto text = read_small_file(found->path, {.regular_only = true, .max_bytes = kLargestItem});
  if (!text)
    return Unexpected(SaveFailure("cannot read " + found->path.string() + ": " + text.error()));
  const auto changed = vdir::with_completion(*text, completed, std::time(nullptr));
  // The file may have changed since it was listed and hold no to-do any more.
  if (!changed) return Unexpected(SaveFailure("no reminder has the id " + id));
  if (auto written = write_file_atomically(found->path, *changed); !written)
    return Unexpected(SaveFailure(written.error().message()));
  const auto item = vdir::parse_item(*changed);
  if (!item) return Unexpected(SaveFailure("the saved reminder cannot be read back"));
  return reminder_in(*item, found->folder->calendar, found->path.filename().string());
}

}  // namespace kelvo::platform::calendar
