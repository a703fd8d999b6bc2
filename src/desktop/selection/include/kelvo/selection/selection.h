#pragma once
// The text selected in another application. X11 publishes it as the PRIMARY
// selection, so no copy chord is sent and nothing needs restoring; reads still
// run one at a time, as callers expect of a selection read. The text comes
// back as the owner gave it, untrimmed; an empty selection is nothing.
//
// With a target rule, the selection counts only when it belongs to the
// program the user was working in: the frontmost process, else the last other
// program that was in front, and PRIMARY's owner must be that process (the
// server's record of the owner's connection). A reader over a clipboard alone
// takes PRIMARY whoever owns it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host
namespace kelvo::platform {
class Clipboard;
}

namespace kelvo::selection {

// The display texts are the codes the front end looks for.
class SelectionError {
 public:
  enum class Kind {
    AccessibilityPermissionRequired,
    AccessibilityUnavailable,
    ClipboardRestoreFailed,
    LauncherFocused,
    OperationFailed,
  };
  SelectionError(Kind kind, std::string message = {}) : kind_(kind), message_(std::move(message)) {}
  Kind kind() const { return kind_; }
  std::string display() const;
  // The permission variant for a missing permission, the platform variant otherwise.
  kelvo::AppError to_app_error() const;

 private:
  Kind kind_;
  std::string message_;
};

// Where the target of a read comes from; each is asked at the time of a read.
struct SelectionTargeting {
  // Whether the display answers; without one nothing can be read.
  std::function<bool()> display_answers;
  // The process in front; none when the display does not say.
  std::function<std::optional<std::int32_t>()> frontmost_pid;
  // The last other program that came to the front, 0 before any did.
  std::function<std::int32_t()> last_external_pid;
  std::int32_t self_pid = 0;
  // Unset: a process runs while /proc lists it and it is no zombie.
  std::function<bool(std::int32_t)> process_running;
  // The process whose client owns PRIMARY.
  std::function<std::optional<std::int32_t>()> primary_owner_pid;
};

// The frontmost process unless it is none or this program, else the last
// external one; none when that is unknown, this program or no longer running.
std::optional<std::int32_t> resolve_selection_target(const SelectionTargeting& targeting);

// Whether /proc under `proc_root` lists the pid as a live (not zombie) process.
bool process_is_running(std::int32_t pid, const std::string& proc_root = "/proc");

class SelectionReader {
 public:
  explicit SelectionReader(std::shared_ptr<platform::Clipboard> clipboard,
                           std::optional<SelectionTargeting> targeting = std::nullopt)
      : clipboard_(std::move(clipboard)), targeting_(std::move(targeting)) {}

  kelvo::Expected<std::optional<std::string>, SelectionError> get_selected_text();
  // No file manager publishes its selection on X11: an empty list once the
  // target rule holds.
  kelvo::Expected<std::vector<std::string>, SelectionError> get_selected_finder_items();

 private:
  std::mutex one_read_at_a_time_;
  std::shared_ptr<platform::Clipboard> clipboard_;
  std::optional<SelectionTargeting> targeting_;
};

// Registers a reader over the managed system clipboard, when there is one,
// with the target rule over the display named by DISPLAY.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::selection
