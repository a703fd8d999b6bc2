#pragma once
// Sticky-note windows: one in-memory window labelled "sticky-<note id>" per
// stuck note, showing the front end's sticky page. A closed sticky keeps its
// hidden window for the rest of the run; moves and resizes are written to
// the sticky-note store once per burst, 400 ms after its last event.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/host/window.h"
#include "kelvo/storage/sticky_notes.h"

namespace kelvo {
class Clock;
}

namespace kelvo::host {
class ManagedState;
class MainLoop;
class TimerService;
class WindowRegistry;
struct InstallEnv;
struct Monitor;
}  // namespace kelvo::host

namespace kelvo::sticky_window {

inline constexpr char kLabelPrefix[] = "sticky-";
inline constexpr std::chrono::milliseconds kGeometrySaveDelay{400};
inline constexpr std::chrono::milliseconds kRevealFallback{400};

std::string window_label(std::string_view note_id);
// "/sticky?id=" and the id, percent-encoded: an id holding "&", "#" or "/"
// must not change the page address's meaning.
std::string page_address(std::string_view note_id);

// A stored row's geometry as a window can take it: a non-finite or
// non-positive size is the default size, a non-finite position the default
// place, and with a primary monitor the window is pulled onto it.
storage::sticky_notes::StickyNote placed_on(const storage::sticky_notes::StickyNote& row,
                                            const std::optional<host::Monitor>& monitor);

struct StickyDependencies {
  host::WindowRegistry& windows;
  host::TimerService& timers;
  // Runs a task on the main thread, where windows change.
  std::function<void(std::function<void()>)> post_main;
  // DataStore, KeystoreState, NotesFts and LocaleService, and the events.
  const host::ManagedState& app;
  std::shared_ptr<const Clock> clock;
};

class StickyWindows {
 public:
  explicit StickyWindows(StickyDependencies deps) : deps_(std::move(deps)) {}

  // Shows the note's window, sticking the note first when needed.
  kelvo::Expected<void, AppError> open(std::string_view note_id);
  // Hides the window and unsticks the note; neither need exist.
  kelvo::Expected<void, AppError> close(std::string_view note_id);
  // Creates an empty note, sticks it and answers its id.
  kelvo::Expected<std::string, AppError> sticky_new();
  // Prunes rows of deleted notes and builds a visible window for each row;
  // a window that cannot be built is logged and skipped.
  kelvo::Expected<void, AppError> restore_all();

  void schedule_geometry_save(const std::string& note_id);
  void persist_geometry(const std::string& note_id);

 private:
  kelvo::Expected<void, AppError> build_window(const storage::sticky_notes::StickyNote& row,
                                               bool reveal);
  double now_ms() const;

  StickyDependencies deps_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::uint64_t> debounce_generations_;
  std::unordered_map<std::string, std::vector<host::ListenerHandle>> handlers_;
};

// Registers the service and restores the stuck notes' windows; a failed
// restore is logged and start-up goes on.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::sticky_window
