/*
 * Decides at start-up what becomes of the previous run's crash and sets the hooks that record the
 * next one. install looks for the marker the last run left, deals with its crash, writes a new
 * marker and only then puts the crash-file hook in place. A crash is ignored, stored for the user
 * to decide on, or turned into a report parked in the registry. start takes that parked report and
 * spawns its sending, so it has to run after install and once the account client is in the
 * registry.
 */
#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <system_error>

#include "crash_reports.h"
#include "kelvo/auth/auth.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/json_text.h"
#include "kelvo/base/log.h"
#include "kelvo/base/panic.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/feedback/feedback.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/secret_detection/secret_detection.h"

namespace kelvo::feedback {

namespace {

constexpr std::string_view kLogSource = "kelvo::feedback";

// The report start-up built for a crash to send unasked; sent once the
// account client is installed, later in start-up.
struct SilentCrashReport {
  std::string body;
};

// Any missing link, from the plugin to the "settings" key, gives Off, so a crash is neither sent
// nor shown when the user's choice cannot be read.
CrashReportMode read_crash_report_mode(const host::ManagedState& registry) {
  auto stores = registry.try_get<host::StorePlugin>();
  if (!stores) return CrashReportMode::Off;
  auto store = stores->store("settings.dat");
  if (!store) return CrashReportMode::Off;
  const auto settings = (*store)->get("settings");
  if (!settings) return CrashReportMode::Off;
  return parse_crash_report_mode(settings->dump());
}

// The outer result tells whether the guarded value could be reached, the inner one whether a token
// is held; both failures end as nullopt. The text is copied inside the call, so nothing refers to
// the held secret afterwards.
std::optional<std::string> session_token(const host::ManagedState& registry) {
  auto auth = registry.try_get<auth::AuthState>();
  if (!auth) return std::nullopt;
  auto token =
      auth->token.with([](std::optional<SecretString>& held) -> std::optional<std::string> {
        if (!held) return std::nullopt;
        return std::string(held->view());
      });
  return token ? *token : std::nullopt;
}

// The parameters are taken by value because the coroutine can outlive the call that spawned it. A
// failure is only logged: start has already emptied the stored body, so there is no second try.
boost::asio::awaitable<void> send_crash_silently(auth::ApiClient client, std::string body,
                                                 std::optional<std::string> token) {
  auto sending = client.submit_feedback(std::move(body), std::move(token));
  auto sent = co_await std::move(sending);
  if (sent) {
    log_info(kLogSource, "crash-report: auto-sent crash report");
  } else {
    log_warn(kLogSource, "crash-report: auto-send failed: " + sent.error().message());
  }
}

void handle_previous_crash(host::ManagedState& registry, const host::InstallEnv& env,
                           const std::filesystem::path& dir) {
  // The file is consumed before the mode is known, so a crash is handled at one start only, even
  // when it is then ignored.
  auto crash = read_and_clear_crash(dir);
  if (!crash) {
    log_info(kLogSource,
             "crash-report: run marker present but no last_crash.json (force-quit/kill rather "
             "than a panic) — nothing to report");
    return;
  }
  const auto log_path =
      env.paths.log_dir.empty() ? std::filesystem::path() : env.paths.log_dir / kLogFile;
  // Secrets that reached the log or an exception's text stay on this machine.
  CrashPayload payload{secret_detection::redact(crash->first).content, crash->second,
                       secret_detection::redact(read_log_tail(log_path, kLogTailBytes)).content};
  const auto mode = read_crash_report_mode(registry);
  const auto action = action_for(mode);
  log_info(kLogSource, "crash-report: previous run crashed; mode=" + std::string(to_string(mode)) +
                           " action=" + std::string(to_string(action)));
  switch (action) {
    case CrashAction::Ignore:
      log_info(kLogSource, "crash-report: consent is Off — ignoring crash");
      return;
    case CrashAction::Prompt: {
      auto pending = registry.try_get<PendingCrash>();
      if (!pending) return;
      // Stored before the event goes out, so a listener that reacts at once finds the crash. The
      // event carries only true; without a stored crash it would announce nothing, hence the
      // returns above.
      auto stored = pending->crash.with([&](std::optional<CrashPayload>& slot) { slot = payload; });
      if (!stored) return;
      event_bridge::bridge_emit(registry, kCrashReportPendingEvent, kelvo::Json(true));
      log_info(kLogSource, "crash-report: stored pending crash + emitted prompt");
      return;
    }
    case CrashAction::SendSilently:
      registry.manage(std::make_shared<SilentCrashReport>(
          SilentCrashReport{report_body(build_report({"crash", {}, {}, {}}, payload))}));
      return;
  }
}

}  // namespace

// Copies both texts as they are; install_report_hook deals with bytes that are not valid UTF-8
// when it dumps the report.
kelvo::Json panic_report(std::string_view display, std::string_view location) {
  auto report = kelvo::Json::object();
  auto context = kelvo::Json::object();
  context["location"] = std::string(location);
  report["context"] = std::move(context);
  report["developerDetail"] = std::string(display);
  report["kind"] = "panic";
  report["retryable"] = false;
  report["severity"] = "fatal";
  report["source"] = "rust";
  return report;
}

// Drops the hook in force instead of calling it, so it has to run before install_panic_hook, whose
// hook does call the one it replaces. The other way round, panics would no longer reach the crash
// file.
void install_report_hook(std::shared_ptr<host::EventBus> bus) {
  kelvo::set_panic_hook([bus = std::move(bus)](const PanicInfo& panic) {
    const auto display = panic_display(panic);
    if (bus) {
      try {
        // The detour through text replaces invalid bytes before the report reaches the bus.
        bus->emit(kFeedbackReportEvent,
                  kelvo::parse_json(kelvo::dump_lossy(panic_report(display, panic.location))));
      } catch (...) {  // NOLINT(bugprone-empty-catch): a failed emit only loses the item
      }
    }
    // Outside the try block, so the panic is logged even when there is no bus or the emit throws.
    log_error(kLogSource, "panic: " + display);
  });
}

void install_panic_hook(const std::filesystem::path& dir) {
  // The earlier hook is known only once set_panic_hook returns, after the lambda has been built.
  // The shared slot lets the lambda see it later, and an empty slot is skipped.
  auto previous = std::make_shared<PanicHook>();
  *previous = kelvo::set_panic_hook([dir, previous](const PanicInfo& panic) {
    // Written before the earlier hook runs, so trouble in that hook cannot cost the record.
    write_crash_report(dir, panic_display(panic), capture_backtrace());
    if (*previous) (*previous)(panic);
  });
  kelvo::install_terminate_handler();
  kelvo::install_fatal_signal_handlers(dir / kCrashFile);
}

void init_diagnostics(host::ManagedState& registry, const host::InstallEnv& env) {
  install_report_hook(registry.try_get<host::EventBus>());
  const auto& dir = env.paths.data_dir;
  // Without a data directory only the report hook is in place: no marker, no crash file and no
  // look at the last run.
  if (dir.empty()) return;
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  // Has to come before write_marker, or each start would find its own marker and take the last run
  // for a crashed one.
  if (std::filesystem::exists(std::filesystem::symlink_status(dir / kRunMarkerFile, ignored))) {
    handle_previous_crash(registry, env, dir);
  } else {
    // The run that left it ended normally: it must neither block this run's
    // crash file nor be blamed for a later forced quit.
    std::filesystem::remove(dir / kCrashFile, ignored);
  }
  write_marker(dir);
  // Comes after the old crash file has been consumed, so a panic of this run is not read as the
  // last one's.
  install_panic_hook(dir);
}

}  // namespace kelvo::feedback

namespace kelvo::feedback::diagnostics {

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  init_diagnostics(registry, env);
}

void start(host::ManagedState& registry, const host::InstallEnv& env) {
  auto report = registry.try_get<SilentCrashReport>();
  auto client = registry.try_get<auth::ApiClient>();
  if (!report || !client || report->body.empty()) return;
  // The exchange leaves an empty body behind, so a second call to start sends nothing.
  env.coroutines.spawn(
      send_crash_silently(*client, std::exchange(report->body, {}), session_token(registry)));
}

}  // namespace kelvo::feedback::diagnostics
