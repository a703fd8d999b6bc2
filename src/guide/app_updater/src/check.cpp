/*
 * Runs one update check from request to installed bundle and shares its result between the callers
 * that can overlap: the scheduled run, the manual command and the start-up retry. Each of them
 * picks a channel and awaits check_and_maybe_download, which asks the updater for a release, then
 * either finds that version installed already, joins an install in flight or claims the single
 * install slot. The slot and the last installed version sit in AppUpdaterState::Impl behind one
 * mutex, while the pending version and the sentinel in the data directory carry the find outside
 * it. A claimed slot must end in finish_install, or later checks that find an update wait forever.
 */
#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <mutex>

#include "kelvo/app_updater/app_updater.h"
#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/host/await_callback.h"
#include "kelvo/host/json_store.h"
#include "state_files.h"

namespace kelvo::app_updater {

namespace {

constexpr std::string_view kLogSource = "kelvo::app_updater";

using InstallOutcome = Expected<void, std::string>;

void emit(const UpdaterContext& context, const char* event, kelvo::Json payload) {
  if (context.emit) context.emit(event, std::move(payload));
}

kelvo::Json version_payload(const std::string& version) { return {{"version", version}}; }

// A header value may not end the header or the request early.
bool valid_header_value(std::string_view value) {
  // Works on unsigned bytes, so UTF-8 text such as 0xC3 (195) passes, while CR (13), LF (10) and
  // DEL (127) are refused; tab is the one control byte let through. An empty value is valid.
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

host::StorePlugin* stores_of(const UpdaterContext& context) { return context.stores.get(); }

// Waits, holding no thread, for the install in flight to end; its outcome,
// or none when none was in flight.
struct InFlight {
  std::string version;
  std::vector<host::Completion<InstallOutcome>> waiters;
};

}  // namespace

// The mutex guards both fields. `installing` being set is the claim on the install slot, and
// `installed` keeps the last version this process installed, even when a later install fails.
struct AppUpdaterState::Impl {
  std::mutex mutex;
  std::optional<InFlight> installing;
  std::optional<std::string> installed;
};

// The block is shared, so a coroutine that copied `impl` can still lock it and complete waiters
// after the AppUpdaterState itself is gone.
AppUpdaterState::AppUpdaterState() : impl(std::make_shared<Impl>()) {}

std::optional<std::string> AppUpdaterState::installed_version() const {
  std::lock_guard lock(impl->mutex);
  // While an install runs, an earlier installed version is withheld, so that idle_restart does not
  // relaunch in the middle of it.
  if (impl->installing) return std::nullopt;
  return impl->installed;
}

KELVO_FIELDS(PendingUpdate, version);
KELVO_FIELDS_TO_JSON(PendingUpdate);

namespace {

// The outcome of the install in flight for `version`, once it ended; none
// when it was another version's (then this check installs its own) or none ran.
boost::asio::awaitable<std::optional<InstallOutcome>> join_install_in_flight(
    std::shared_ptr<AppUpdaterState::Impl> impl, std::string version) {
  // Each round waits for one install. If a check for 2.1.0 waits on an install of 2.0.0, it wakes,
  // sees the versions differ and goes round again; with the slot now free it gets none, and the
  // caller may claim it.
  for (;;) {
    std::string waited_for;
    // The callback may write `waited_for` by reference because the variable lives in this
    // coroutine's frame, which stays suspended until the callback completes.
    auto waiting = host::await_callback<std::optional<InstallOutcome>>(
        [impl, &waited_for](host::Completion<std::optional<InstallOutcome>> done) {
          std::unique_lock lock(impl->mutex);
          if (!impl->installing) {
            // Released before completing, so that nothing the completion runs meets a mutex still
            // held.
            lock.unlock();
            done(std::nullopt);
            return;
          }
          // Read and queued under one lock: finish_install either sees this waiter or has already
          // cleared the slot, so no wake-up is lost.
          waited_for = impl->installing->version;
          impl->installing->waiters.push_back(
              [done](InstallOutcome outcome) { done(std::move(outcome)); });
        });
    auto outcome = co_await std::move(waiting);
    if (!outcome) co_return std::nullopt;
    if (waited_for == version) co_return outcome;
  }
}

// Claims the one install slot for `version`; false when another check took it first.
bool claim_install(AppUpdaterState::Impl& impl, const std::string& version) {
  std::lock_guard lock(impl.mutex);
  if (impl.installing) return false;
  impl.installing = InFlight{version, {}};
  return true;
}

// Records the success, empties the slot and takes the waiters out in one locked step, so no other
// check sees a free slot without the new installed version. The waiters are called after the lock
// is released, because they may resume checks that lock the same mutex.
void finish_install(AppUpdaterState::Impl& impl, const std::string& version,
                    const InstallOutcome& outcome) {
  std::vector<host::Completion<InstallOutcome>> waiters;
  {
    std::lock_guard lock(impl.mutex);
    if (outcome) impl.installed = version;
    if (impl.installing) waiters = std::move(impl.installing->waiters);
    impl.installing.reset();
  }
  for (auto& waiter : waiters) waiter(outcome);
}

// Replaces whatever was pending, so the latest find wins; without a state it does nothing.
void record_pending(AppUpdaterState* state, const std::string& version) {
  if (!state) return;
  static_cast<void>(state->pending.with(
      [&](std::optional<PendingUpdate>& pending) { pending = PendingUpdate{version}; }));
}

// Withdraws what a failed install recorded, unless a newer find replaced it.
void withdraw_pending(const UpdaterContext& context, const std::string& version) {
  if (context.state) {
    static_cast<void>(context.state->pending.with([&](std::optional<PendingUpdate>& pending) {
      if (pending && pending->version == version) pending.reset();
    }));
  }
  if (auto sentinel = read_sentinel(context.data_dir); sentinel && sentinel->version == version)
    delete_sentinel(context.data_dir);
}

CheckOutcome failure(std::string message) {
  return {CheckOutcome::Kind::Failure, std::move(message)};
}

}  // namespace

// The outcome's text is the message for Failure, the version for Handled and empty for NoUpdate.
// Both parameters are taken by value, since they must live in the coroutine frame across every
// suspension.
boost::asio::awaitable<CheckOutcome> check_and_maybe_download(UpdaterContext context,
                                                              std::string channel) {
  emit(context, kCheckingEvent, nullptr);
  // Read once, so the flags and the date marked after the check agree even if midnight passes
  // during the request.
  const std::string today = context.today ? context.today() : today_local_date();
  const auto flags = flags_for_today(context.data_dir, today);

  Headers headers = {{"X-Update-Channel", channel}, {"X-OS-Version", context.os_version}};
  if (flags.first_check_today) headers.emplace_back("X-First-Check-Today", "1");
  if (flags.first_install_check) headers.emplace_back("X-First-Install-Check", "1");
  // The channel comes from the settings store and the system version from the system, so the
  // values are tested before any of them reaches a request.
  for (const auto& [name, value] : headers) {
    if (!valid_header_value(value)) co_return failure("invalid header value for " + name);
  }
  if (!context.updater) co_return failure("no updater is available on this system");

  auto checking =
      context.updater->check(headers, [channel](std::string_view current, std::string_view remote) {
        return version_rule(channel, current, remote);
      });
  auto checked = co_await std::move(checking);
  if (!checked) co_return failure(std::move(checked).error());

  // Marked only once the updater has answered: a failed check leaves the date unwritten. Failing
  // to write it is logged and does not stop the update.
  if (flags.first_check_today) {
    if (auto marked = mark_checked_today(context.data_dir, today); !marked)
      log_error(kLogSource, "app_updater: failed to persist daily check date: " + marked.error());
  }
  if (!*checked) {
    log_info(kLogSource, "app_updater: no update available");
    emit(context, kIdleEvent, nullptr);
    co_return CheckOutcome{CheckOutcome::Kind::NoUpdate, {}};
  }

  // The version is copied because `found` is moved into the installer below, while the name is
  // still needed for events, records and the slot.
  FoundUpdate found = std::move(**checked);
  const std::string version = found.version;
  log_info(kLogSource, "app_updater: update found: " + version);
  if (!context.state) co_return failure("the update state is not available");
  auto impl = context.state->impl;

  // Installed and verified already in this process: it only waits for the restart.
  for (;;) {
    {
      std::lock_guard lock(impl->mutex);
      // An empty `installed` never equals a version, so this holds only after a successful install
      // in this process; a repeated check then skips the download.
      if (!impl->installing && impl->installed == version) {
        record_pending(context.state.get(), version);
        emit(context, kReadyEvent, version_payload(version));
        co_return CheckOutcome{CheckOutcome::Kind::Handled, version};
      }
    }
    auto joining = join_install_in_flight(impl, version);
    auto joined = co_await std::move(joining);
    if (joined) {
      // A joined check shares the other's result, failure included, rather than downloading the
      // same version again at once.
      if (!*joined) co_return failure(joined->error());
      co_return CheckOutcome{CheckOutcome::Kind::Handled, version};
    }
    // Another check may take the slot between the join and this claim; the loop then starts over
    // and joins that one.
    if (claim_install(*impl, version)) break;
  }

  record_pending(context.state.get(), version);
  emit(context, kDownloadingEvent, version_payload(version));
  // Written before the download, so a process that ends midway leaves a trace for apply_on_start.
  // The result is dropped: the install goes on without a sentinel.
  static_cast<void>(write_sentinel(context.data_dir, version));
  // The updater may hand the check's headers on to the download; these two describe the check
  // alone, so they are taken out.
  std::erase_if(found.headers, [](const auto& header) {
    return header.first == "X-First-Check-Today" || header.first == "X-First-Install-Check";
  });
  auto installing = context.updater->download_and_install(std::move(found));
  auto installed = co_await std::move(installing);
  if (!installed) {
    log_error(kLogSource, "app_updater: download_and_install failed: " + installed.error());
    // Withdrawn while the slot is still held. After finish_install a new check could claim the
    // same version, and this would erase its fresh records.
    withdraw_pending(context, version);
  }
  finish_install(*impl, version, installed);
  if (!installed) co_return failure(std::move(installed).error());
  emit(context, kReadyEvent, version_payload(version));
  co_return CheckOutcome{CheckOutcome::Kind::Handled, version};
}

// Settings are read again on each run, so turning auto-check off takes effect without a restart.
// Errors become an event here, as no caller receives them.
boost::asio::awaitable<void> run_check(UpdaterContext context) {
  const auto settings = read_update_settings(stores_of(context));
  if (!settings.auto_check) {
    log_info(kLogSource, "app_updater: auto-check is disabled, skipping scheduled check");
    co_return;
  }
  log_info(kLogSource, "app_updater: scheduled check running...");
  auto checking = check_and_maybe_download(context, settings.channel);
  const auto outcome = co_await std::move(checking);
  if (outcome.kind != CheckOutcome::Kind::Failure) co_return;
  log_error(kLogSource, "app_updater: scheduled check failed: " + outcome.text);
  emit(context, kErrorEvent, {{"message", outcome.text}});
}

// Runs whatever the auto-check setting says. The caller gets the version as a JSON string, null
// when there is no update, or the message as the error.
boost::asio::awaitable<Expected<kelvo::Json, std::string>> check_now(UpdaterContext context) {
  const auto channel = read_channel_from_store(stores_of(context));
  auto checking = check_and_maybe_download(context, channel);
  auto outcome = co_await std::move(checking);
  switch (outcome.kind) {
    case CheckOutcome::Kind::Failure:
      co_return Unexpected(std::move(outcome.text));
    case CheckOutcome::Kind::Handled:
      co_return kelvo::Json(outcome.text);
    case CheckOutcome::Kind::NoUpdate:
      break;
  }
  co_return kelvo::Json(nullptr);
}

boost::asio::awaitable<void> apply_on_start(UpdaterContext context) {
  if (!read_sentinel(context.data_dir)) co_return;
  log_info(kLogSource, "app_updater: pending update sentinel found, applying on start...");
  // Deleted before the check, because the check writes a sentinel of its own when it installs;
  // deleting afterwards would remove that one.
  delete_sentinel(context.data_dir);
  const auto channel = read_channel_from_store(stores_of(context));
  std::optional<PendingUpdate> before;
  if (context.state) {
    if (auto held = context.state->pending.get()) before = *held;
  }
  auto checking = check_and_maybe_download(context, channel);
  const auto outcome = co_await std::move(checking);
  if (outcome.kind == CheckOutcome::Kind::Failure)
    log_error(kLogSource, "app_updater: apply_on_start failed: " + outcome.text);
  if (!context.state || !before) co_return;
  // Only what was pending before this check: an update it installed stays armed.
  const auto installed = context.state->installed_version();
  // With 2.0.0 pending before, a check that finds nothing leaves `installed` empty, so the entry
  // is cleared. If the check installed 2.0.0 the two are equal and it stays; a newer pending
  // version differs from `before` and also stays.
  static_cast<void>(context.state->pending.with([&](std::optional<PendingUpdate>& pending) {
    if (pending && pending->version == before->version && installed != before->version)
      pending.reset();
  }));
}

}  // namespace kelvo::app_updater
