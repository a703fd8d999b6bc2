/*
 * Syncs local items with the account, one run at a time. A run reads the session's token, settles
 * the encryption mode through E2eeService, hands sources and mode to sync_run_inner, and after a
 * clean round tries a pending finalize. Runs and resets wait on the same RunLock, so a reset
 * cannot clear the journal in the middle of a run; status and mark_tombstone go to the journal
 * without that lock.
 */
#include "kelvo/sync/sync.h"

#include "e2ee/pairing_sessions.h"
#include "kelvo/auth/auth.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/log.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/storage/cloud_sync_state.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/pooled_connection.h"
#include "kelvo/sync/e2ee/e2ee_service.h"
#include "run_lock.h"

namespace kelvo::sync {

namespace {

namespace journal = storage::cloud_sync_state;
using storage::Connection;

}  // namespace

SyncService::SyncService(std::shared_ptr<const auth::ApiClient> client,
                         std::shared_ptr<const auth::AuthSession> session,
                         std::shared_ptr<platform::KeyStore> keys,
                         std::shared_ptr<storage::DataStore> data, host::TaskExecutor& blocking,
                         std::shared_ptr<const Clock> clock)
    : client_(std::move(client)),
      session_(std::move(session)),
      keys_(std::move(keys)),
      data_(std::move(data)),
      blocking_(blocking),
      clock_(std::move(clock)),
      lock_(std::make_unique<RunLock>()) {}

// Defined here, where run_lock.h is included, because deleting the RunLock needs its complete
// type.
SyncService::~SyncService() = default;

auth::ApiResult<SyncRunReport> SyncService::run(std::vector<LocalItemSource> sources) {
  auto locking = lock_->lock();
  co_await std::move(locking);
  // Built only once the wait is over: its destructor frees the slot, so an earlier guard could
  // release another run's hold. It covers every way out below, exceptions included.
  RunLockHeld held(*lock_);
  auto running = run_unlocked(std::move(sources));
  co_return co_await std::move(running);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
// Takes no lock itself, so the caller must hold lock_ until the returned awaitable has finished.
auth::ApiResult<SyncRunReport> SyncService::run_unlocked(std::vector<LocalItemSource> sources) {
  auto token_copy = auth::read_token(session_->state());
  if (!token_copy) co_return Unexpected(std::move(token_copy).error());
  if (token_copy->empty()) co_return Unexpected(AppError::auth("Not logged in"));
  const std::string token(token_copy->view());
  const e2ee::E2eeService service(
      {*client_, keys_, data_, blocking_, *clock_, last_reconciliation_});
  // For failures once the token is known: the session sees the error before it is moved into the
  // result, and can drop an expired login.
  auto failed = [&](AppError error) -> Expected<SyncRunReport, AppError> {
    session_->purge_if_expired(error);
    return Unexpected(std::move(error));
  };

  auto reconciling = service.reconcile_server_state_if_due(token);
  auto reconciled = co_await std::move(reconciling);
  if (!reconciled) co_return failed(std::move(reconciled).error());
  e2ee::E2eeMode mode;
  // The outer value is the Expected, the inner an optional mode. When reconciliation gives no
  // mode, it comes from ensure_mirror_and_load_mode instead.
  if (*reconciled) {
    mode = std::move(**reconciled);
  } else {
    auto ensuring = service.ensure_mirror_and_load_mode(token);
    auto ensured = co_await std::move(ensuring);
    if (!ensured) co_return failed(std::move(ensured).error());
    mode = std::move(*ensured);
  }
  if (e2ee::is_locked(mode)) co_return Unexpected(AppError::sync_e2ee_locked());
  if (std::holds_alternative<e2ee::Off>(mode)) {
    auto enrolling = service.auto_enrol(token);
    auto enrolled = co_await std::move(enrolling);
    if (!enrolled) co_return failed(std::move(enrolled).error());
    // Enrolment may have changed the stored mode, so it is read again, off this coroutine's
    // thread, and checked again for being locked. Keeping the old value would start the round as
    // Off.
    auto loading = host::await_blocking(blocking_, [&] { return service.load_mode(); });
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return failed(std::move(loaded).error());
    mode = std::move(*loaded);
    if (e2ee::is_locked(mode)) co_return Unexpected(AppError::sync_e2ee_locked());
  }

  const ApiSyncClient sync_client(*client_);
  auto rounding =
      sync_run_inner({sync_client, token, data_, blocking_, *clock_}, std::move(sources), mode);
  auto report = co_await std::move(rounding);
  if (!report) co_return failed(std::move(report).error());
  // A push failure travels inside a successful report and so has not passed through failed; the
  // session is told of it here.
  if (report->push_failure) session_->purge_if_expired(*report->push_failure);
  // One failed entry or a push failure is enough to skip the finalize. Its own outcome is dropped,
  // so a finalize that fails still leaves the run successful, and the next clean run calls it
  // again.
  if (report->failed.empty() && !report->push_failure) {
    auto finalizing = service.finalize_if_pending(token, report->server_version);
    auto finalized = co_await std::move(finalizing);
    static_cast<void>(finalized);
  }
  co_return std::move(report);
}
#pragma GCC diagnostic pop

auth::ApiResult<void> SyncService::reset() {
  auto locking = lock_->lock();
  co_await std::move(locking);
  RunLockHeld held(*lock_);
  log_info("kelvo::sync", "[sync] sync_reset: clearing journal and resetting cursor to 0");
  auto clearing = host::await_blocking(blocking_, [this] {
    return storage::on_connection(*data_, [](Connection& c) { return journal::clear_all(c); });
  });
  co_return co_await std::move(clearing);
}

Expected<SyncStatus, AppError> SyncService::status() const {
  return storage::on_connection(
      *data_, [](Connection& c) -> Expected<SyncStatus, storage::StorageError> {
        auto cursor = journal::get_cursor(c);
        if (!cursor) return Unexpected(std::move(cursor).error());
        auto dirty = journal::get_dirty(c);
        if (!dirty) return Unexpected(std::move(dirty).error());
        // Tombstones are counted among the dirty rows, not beside them: five dirty rows with two
        // tombstones give 5 and 2, not 3 and 2.
        const auto tombstones = static_cast<std::uint64_t>(std::count_if(
            dirty->begin(), dirty->end(), [](const auto& row) { return row.is_tombstone; }));
        return build_sync_status(*cursor, dirty->size(), tombstones);
      });
}

Expected<void, AppError> SyncService::mark_tombstone(const std::string& item_id,
                                                     const std::string& category_id) const {
  log_info("kelvo::sync", "[sync] mark_tombstone: id=" + item_id + " category=" + category_id);
  auto connection = data_->conn();
  if (!connection) return Unexpected(connection.error().to_app_error());
  auto marked = journal::mark_tombstone(**connection, item_id, category_id);
  // Logged before the error check, so a failed mark leaves a line too; without a connection only
  // the first line appears.
  log_info("kelvo::sync",
           "[sync] mark_tombstone done: id=" + item_id + " ok=" + (marked ? "true" : "false"));
  if (!marked) return Unexpected(marked.error().to_app_error());
  return {};
}

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  registry.manage(std::make_shared<e2ee::PairingSessionStore>(env.clock));
  auto client = registry.try_get<auth::ApiClient>();
  auto session = registry.try_get<auth::AuthSession>();
  auto keys = registry.try_get<platform::KeyStore>();
  auto data = registry.try_get<storage::DataStore>();
  // The pairing store is already registered by now, whatever happens here. If one of the four is
  // absent, no SyncService is registered and nothing is reported, so they must be in the registry
  // before install runs.
  if (!client || !session || !keys || !data) return;
  registry.manage(std::make_shared<SyncService>(std::move(client), std::move(session),
                                                std::move(keys), std::move(data), env.blocking,
                                                env.clock));
}

}  // namespace kelvo::sync
