#pragma once
// What enable, disable, uninstall and discovery ask of other subsystems, one
// small interface per operation. Each subsystem registers its implementation
// as managed state under the interface's type; a step whose interface is not
// registered is skipped without a message.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/extension_manifest/manifest.h"

namespace kelvo::extension_lifecycle::neighbours {

using Count = Expected<std::size_t, AppError>;

struct CountingClear {
  virtual ~CountingClear() = default;
  virtual Count clear_for_extension(const std::string& extension_id) = 0;
};

// Each of these clears everything one subsystem keeps live for an extension.
struct StatusBarItems : CountingClear {};  // tray icons
struct ShellProcesses : CountingClear {};  // kills them
struct OneShotTimers : CountingClear {};   // also their rows
struct FsWatchers : CountingClear {};
struct PowerHolds : CountingClear {};
struct SystemEventHub : CountingClear {};
struct AppEventHub : CountingClear {};
struct AppIndexEventHub : CountingClear {};
struct ExtensionStateStore : CountingClear {};  // rows and live subscriptions

// These report no failure.
struct HttpClientPool {
  virtual ~HttpClientPool() = default;
  virtual std::size_t evict_extension(const std::string& extension_id) = 0;
};
struct WebSockets {
  virtual ~WebSockets() = default;
  // Returns once the connections are closed.
  virtual std::size_t close_all_for_extension(const std::string& extension_id) = 0;
};
struct NotificationActions {
  virtual ~NotificationActions() = default;
  virtual std::size_t remove_all_for_extension(const std::string& extension_id) = 0;
};
struct RuntimeConsumers {
  virtual ~RuntimeConsumers() = default;
  virtual void remove_consumer(const std::string& runtime, const std::string& consumer) = 0;
};

struct ToolRegistry {
  virtual ~ToolRegistry() = default;
  virtual Expected<void, AppError> register_tier2(
      const std::string& extension_id,
      const std::vector<extension_manifest::ManifestTool>& tools) = 0;
  virtual Expected<void, AppError> unregister_tier2(const std::string& extension_id) = 0;
};

struct WorkerFrames {
  virtual ~WorkerFrames() = default;
  virtual void auto_mount_worker(const std::string& extension_id) = 0;
  virtual void notify_extension_removed(const std::string& extension_id) = 0;
};

// The event a change of the clipboard's capture state goes out under.
inline constexpr std::string_view kClipboardCaptureEvent = "kelvo:clipboard:capture-state-changed";
struct ClipboardCapture {
  virtual ~ClipboardCapture() = default;
  // The payload of kClipboardCaptureEvent when the capture state changed,
  // none when it did not.
  virtual Expected<std::optional<kelvo::Json>, AppError> unsubscribe(
      const std::string& extension_id) = 0;
};

struct FeedbackChannel {
  virtual ~FeedbackChannel() = default;
  // Whether anything changed; then the item now on display (null when none).
  virtual bool dismiss_for_extension(const std::string& extension_id) = 0;
  virtual std::optional<kelvo::Json> current() = 0;
};

// The scheduler of extension commands: timers per "<extension>::<command>".
struct CommandScheduler {
  virtual ~CommandScheduler() = default;
  virtual Expected<void, AppError> start_all_tasks() = 0;
  virtual Expected<void, AppError> start_tasks_for_extension(const std::string& extension_id) = 0;
  virtual Expected<void, AppError> stop_tasks_for_extension(const std::string& extension_id) = 0;
  virtual bool is_active(const std::string& schedule_key) const = 0;
};

}  // namespace kelvo::extension_lifecycle::neighbours
