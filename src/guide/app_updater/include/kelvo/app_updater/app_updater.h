#pragma once
// The application's own update: a check of the update service for a newer
// release, its signed download and install in place of the installed
// executable, what is pending until the next launch, and the restart.
//
// One check at a time downloads and installs: a check that finds the same
// version while an install is in flight awaits that install and takes its
// outcome. "ready" is announced only after a verified install; a failed
// download, signature check or install is a failure, and the pending update
// recorded before the download is withdrawn with its sentinel.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/base/guarded.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo {
class Clock;
}
namespace kelvo::host {
class ManagedState;
class StorePlugin;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::app_updater {

inline constexpr const char* kCheckingEvent = "kelvo:app-update:checking";
inline constexpr const char* kIdleEvent = "kelvo:app-update:idle";
inline constexpr const char* kDownloadingEvent = "kelvo:app-update:downloading";
inline constexpr const char* kReadyEvent = "kelvo:app-update:ready";
inline constexpr const char* kErrorEvent = "kelvo:app-update:error";
inline constexpr const char* kCheckJob = "app-update-check";
inline constexpr const char* kIdleRestartJob = "app-update-idle-restart";
inline constexpr std::chrono::seconds kIdleRestartAfter{7200};
// Where updates are installed and relaunched from; unset: this executable.
inline constexpr std::string_view kInstallPathVariable = "KELVO_UPDATER_INSTALL_PATH";

struct PendingUpdate {
  std::string version;
};
// {"version"}
void to_json(kelvo::Json& out, const PendingUpdate& update);

using Headers = std::vector<std::pair<std::string, std::string>>;

// A release the service offered and the version rule took.
struct FoundUpdate {
  std::string version;
  std::string url;
  std::string signature;  // the minisign signature file's text
  Headers headers;        // sent again with the download
};

template <class T>
using UpdateResult = boost::asio::awaitable<Expected<T, std::string>>;

// Whether to take `remote` over `current`: a higher version, or on channel
// "stable" a release in place of the running pre-release.
bool version_rule(std::string_view channel, std::string_view current, std::string_view remote);

// The platform's updater: asks the service, downloads, verifies, installs.
class Updater {
 public:
  virtual ~Updater() = default;
  virtual std::string current_version() const = 0;
  // None when the service offers nothing the rule takes.
  virtual UpdateResult<std::optional<FoundUpdate>> check(
      Headers headers, std::function<bool(std::string_view, std::string_view)> rule) = 0;
  // Only a bundle whose signature verified is installed.
  virtual UpdateResult<void> download_and_install(FoundUpdate update) = 0;
};

// Restarts the application: the normal exit path, then the installed
// executable with the same arguments. Does not return when it works.
using Relauncher = std::function<void()>;

// The one in-memory record of this process's update.
class AppUpdaterState {
 public:
  Guarded<std::optional<PendingUpdate>> pending;

  // The version this process installed and verified, if any.
  std::optional<std::string> installed_version() const;

  struct Impl;
  std::shared_ptr<Impl> impl;
  AppUpdaterState();
};

// Everything a check needs, taken from the registry once.
struct UpdaterContext {
  std::function<void(std::string_view event, kelvo::Json payload)> emit;
  std::shared_ptr<host::StorePlugin> stores;  // the front end's "settings.dat"
  std::filesystem::path data_dir;
  std::shared_ptr<AppUpdaterState> state;
  std::shared_ptr<Updater> updater;
  std::string os_version;
  std::function<std::string()> today;         // the local date, "%Y-%m-%d"
  std::shared_ptr<const kelvo::Clock> clock;  // the idle restart's monotonic clock
};

struct CheckOutcome {
  enum class Kind { Failure, NoUpdate, Handled } kind = Kind::NoUpdate;
  std::string text;  // the failure's message or the handled version
};

boost::asio::awaitable<CheckOutcome> check_and_maybe_download(UpdaterContext context,
                                                              std::string channel);
// The scheduled job's body: nothing when auto-check is off; a failure logged and announced.
boost::asio::awaitable<void> run_check(UpdaterContext context);
// "app_updater_check_now": the version handled, null, or the failure's message.
boost::asio::awaitable<Expected<kelvo::Json, std::string>> check_now(UpdaterContext context);
// At start: a sentinel found is deleted and the check runs once more; then the
// pending update known before it is cleared.
boost::asio::awaitable<void> apply_on_start(UpdaterContext context);

struct IdleInputs {
  bool auto_check = true;
  bool pending = false;  // a verified install waits for the restart
  bool launcher_visible = false;
  std::optional<std::chrono::duration<double>> idle;  // none: the clock's lock is poisoned
  bool shell_processes = false;
};
// Whether the idle restart restarts now; logs the line when it does.
bool should_restart_when_idle(const IdleInputs& inputs);
// One run of the idle restart job.
void idle_restart(const host::ManagedState& app, const UpdaterContext& context);

// The context of the running application, as its install made it.
UpdaterContext context_of(const host::ManagedState& registry);
// The operating system's version: os-release's VERSION_ID, else the kernel release.
std::string os_version();

// "app_updater_should_show_whats_new".
bool should_show_whats_new(const std::optional<std::string>& last_seen, const std::string& current);

void install(host::ManagedState& registry, const host::InstallEnv& env);
void start(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::app_updater

// Before the usage statistics open "usage.db": whether this installation is new.
namespace kelvo::app_updater::origin {
void install(host::ManagedState& registry, const host::InstallEnv& env);
}
