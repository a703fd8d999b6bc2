#pragma once
// Desktop notices of finished runs: every failure, and a script's success
// unless it asked for quiet or the user turned success notices off. The one
// button opens the front end's runs view on that run.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/runs/run_json.h"

namespace kelvo::host {
class StorePlugin;
}
namespace kelvo::notifications {
class NotificationActionRegistry;
}
namespace kelvo::platform {
class NotificationBackend;
}

namespace kelvo::runs {

struct NoticeButton {
  std::string id;
  std::string title;
  std::string command_id;
  std::string arguments;  // compact JSON text
};

struct RunNotice {
  std::string notification_id;  // "notif_" and a fresh UUID v4
  std::string title;
  std::string body;
  NoticeButton button;
  std::string owner = "runs";  // the built-in extension owning the button
};

// Nothing for a run that does not notify.
std::optional<RunNotice> build_run_notification(const Run& run);
// At most 120 characters: a longer text is cut to 119 and "…".
std::string truncate(std::string_view text);
// settings.scripts.notifyOnSuccess of "settings.dat"; true unless it is a
// JSON false (a store that cannot be read counts as true).
bool read_notify_on_script_success(host::StorePlugin& stores);

// What the finishing commands hand a finished run to (managed state).
class RunNotices {
 public:
  RunNotices(std::shared_ptr<notifications::NotificationActionRegistry> actions,
             std::shared_ptr<platform::NotificationBackend> backend,
             std::function<bool()> notify_on_script_success);
  // Registers the button's action, then posts; the backend's error is answered.
  Expected<void, AppError> maybe_send_run_notification(const Run& run) const;
  bool notify_on_script_success() const { return notify_on_script_success_(); }

 private:
  std::shared_ptr<notifications::NotificationActionRegistry> actions_;
  std::shared_ptr<platform::NotificationBackend> backend_;
  std::function<bool()> notify_on_script_success_;
};

}  // namespace kelvo::runs
