/*
 * Keeps this device's mirror of the account's encryption state in step with the service, and
 * derives from the mirror and the cached seed whether sync is Off, Locked or Unlocked. Requests
 * are awaited in the coroutines, while database and key store work goes to the blocking executor.
 * Reconciliation and first contact write the service's answer into the mirror and then derive the
 * mode again from what is stored. Enrolment stores a seed before it posts, and records the result
 * afterwards. The mirror's finalize_pending flag links these steps to finalization, which waits
 * until the journal has no dirty rows and clears the flag once the service has confirmed.
 */
#include "kelvo/sync/e2ee/e2ee_service.h"

#include <openssl/rand.h>

#include "kelvo/base/base64.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/log.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/storage/cloud_sync_e2ee_local.h"
#include "kelvo/storage/cloud_sync_state.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/pooled_connection.h"
#include "seed_slots.h"

namespace kelvo::sync::e2ee {

namespace {

namespace mirror = storage::cloud_sync_e2ee_local;
namespace journal = storage::cloud_sync_state;
using ServerState = sync_messages::E2eeStateResponse;
using storage::Connection;

constexpr std::string_view kDeviceKeyMode = "device-key";
constexpr std::string_view kPassphraseMode = "passphrase";

void info(const std::string& text) { log_info("kelvo::sync", text); }
void warn(const std::string& text) { log_warn("kelvo::sync", text); }

// Absent text and text that is not valid base64 both give nullopt, so a malformed KCV from the
// service compares like a missing one.
std::optional<std::vector<std::uint8_t>> decoded(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto bytes = base64_decode(*text);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// A negative clock reading is stored as 0, so the mirror gets no negative timestamp.
std::int64_t now_ms(const Clock& clock) { return std::max<std::int64_t>(0, clock.wall_millis()); }

// Builds a whole mirror row from the service's reply. default_mode fills in when the reply names
// no mode: passphrase where the state was simply read, device-key where an enrolment from here met
// another one.
mirror::E2eeLocalState adopted(const ServerState& state, std::string_view default_mode,
                               std::int64_t now) {
  mirror::E2eeLocalState row;
  row.enrolled = true;
  row.key_version = static_cast<std::int64_t>(state.key_version);
  row.wrapped_master_seed = state.wrapped_master_seed;
  row.kdf_salt = decoded(state.kdf_salt);
  // A cost the service did not send is left as the row's default, and unwrap_seed later reports it
  // as missing.
  if (state.kdf_m_cost) row.kdf_m_cost = *state.kdf_m_cost;
  if (state.kdf_t_cost) row.kdf_t_cost = *state.kdf_t_cost;
  if (state.kdf_p_cost) row.kdf_p_cost = *state.kdf_p_cost;
  row.updated_at_ms = now;
  row.mode = state.mode.value_or(std::string(default_mode));
  row.kcv = decoded(state.kcv);
  // A reply counting 3 plaintext rows sets the flag; a count of 0 or no count leaves it unset.
  row.finalize_pending = state.plaintext_rows.value_or(0) > 0;
  return row;
}

Expected<std::optional<mirror::E2eeLocalState>, AppError> read_mirror(
    const storage::DataStore& data) {
  return storage::on_connection(data, [](Connection& c) { return mirror::get(c); });
}

// The result is dropped on purpose of the callers' flow: a seed that could not be set aside does
// not stop the state change around it.
void set_aside_logged(const platform::KeyStore& keys) { static_cast<void>(set_seed_aside(keys)); }

// Tries the sources in order: no enrolled row means Off, a cached seed that fits the KCV means
// Unlocked, then an archived seed with that KCV is put back, and otherwise the answer is Locked.
// It blocks, and it can write the seed slot although it reads like a query.
Expected<E2eeMode, AppError> load_mode_now(const platform::KeyStore& keys,
                                           const storage::DataStore& data) {
  auto row = read_mirror(data);
  if (!row) return Unexpected(std::move(row).error());
  if (!*row || !(*row)->enrolled) return E2eeMode(Off{});
  const auto& state = **row;
  auto slot = keys.read_slot(platform::kSyncMasterSeedSlot);
  if (!slot) return Unexpected(std::move(slot).error());
  if (*slot) {
    if ((*slot)->size() != kSeedSize)
      return Unexpected(AppError::encryption("cached master_seed wrong length"));
    // Without a KCV in the mirror there is nothing to compare with, so a cached seed of the right
    // length is accepted.
    if (!state.kcv || verify_kcv((*slot)->bytes(), *state.kcv))
      return E2eeMode(Unlocked{state.key_version, std::move(**slot)});
    warn("[e2ee] cached master_seed does not match mirror KCV; locked");
  }
  // The archive is searched by KCV, so without one no archived seed can be chosen.
  if (!state.kcv) return E2eeMode(Locked{});
  auto archived = archived_seed_for(keys, *state.kcv);
  if (!archived) return Unexpected(std::move(archived).error());
  if (!*archived) return E2eeMode(Locked{});
  // The slot still holds a seed that did not match. It must be set aside before the archived one
  // overwrites it; if that fails, the device stays locked and the slot is left unwritten here.
  if (*slot) {
    if (auto aside = set_seed_aside(keys); !aside) return E2eeMode(Locked{});
  }
  // Unlocked is reported after the write has succeeded, so the mode does not promise a seed that a
  // later read of the slot would miss.
  if (auto written = platform::write_slot_with_read_back(keys, platform::kSyncMasterSeedSlot,
                                                         (*archived)->bytes());
      !written)
    return Unexpected(std::move(written).error());
  info("[e2ee] restored an archived master_seed that matches the mirror KCV");
  return E2eeMode(Unlocked{state.key_version, std::move(**archived)});
}

}  // namespace

Expected<E2eeMode, AppError> E2eeService::load_mode() const {
  return load_mode_now(*c_.keys, *c_.data);
}

// An empty optional means that the caller's mode still stands, because no check was due, nothing
// relevant changed or the service could not be asked. A value replaces that mode.
auth::ApiResult<std::optional<E2eeMode>> E2eeService::reconcile_server_state_if_due(
    std::string token) const {
  const auto now =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, c_.clock.wall_millis() / 1000));
  const auto last = c_.last_reconciliation.load();
  // The stored time starts at 0, which means that no check has completed yet. If the clock was set
  // back, say from 1000 to 900, the elapsed time counts as 0 where the unsigned subtraction would
  // wrap to a huge number.
  if (last != 0 && (now > last ? now - last : 0) < kReconcileIntervalSecs)
    co_return std::optional<E2eeMode>();
  auto reconciling = reconcile_inner(std::move(token));
  auto inner = co_await std::move(reconciling);
  if (!inner) co_return Unexpected(std::move(inner).error());
  // The time advances when the check was completed. After a transient failure it stays, so the
  // next call asks again without waiting out the interval.
  if (inner->second) c_.last_reconciliation.exchange(now);
  co_return std::move(inner->first);
}

// The pair holds the new mode, if there is one, and whether the check counts as completed for the
// interval.
auth::ApiResult<std::pair<std::optional<E2eeMode>, bool>> E2eeService::reconcile_inner(
    std::string token) const {
  using Outcome = std::pair<std::optional<E2eeMode>, bool>;
  auto reading = host::await_blocking(c_.blocking, [this] { return read_mirror(*c_.data); });
  auto row = co_await std::move(reading);
  if (!row) co_return Unexpected(std::move(row).error());
  // A device without an enrolled mirror has nothing to reconcile, so this completes without a
  // request.
  if (!*row || !(*row)->enrolled) co_return Outcome(std::nullopt, true);
  auto asking = c_.client.get_e2ee_state(std::move(token));
  auto state = co_await std::move(asking);
  if (!state) {
    // An authentication error ends the call, since later requests with this token would depend on
    // it too. Other errors leave the mirror in force and the check marked as not completed.
    if (state.error().variant() == AppError::Variant::Auth)
      co_return Unexpected(std::move(state).error());
    warn("[e2ee] server-state reconciliation transient error: " + state.error().message());
    co_return Outcome(std::nullopt, false);
  }
  if (!*state) {
    info(
        "[e2ee] reconciliation: server returned 404 not-enrolled while mirror was enrolled; "
        "resetting local mirror");
    // The mirror is cleared first, so if that fails the seed and the journal are untouched. The
    // journal is marked dirty because the rows have to be sent again now that the account is no
    // longer enrolled.
    auto resetting = host::await_blocking(c_.blocking, [this]() -> Expected<void, AppError> {
      return storage::on_connection(*c_.data,
                                    [this](Connection& c) -> Expected<void, storage::StorageError> {
                                      if (auto cleared = mirror::clear(c); !cleared) return cleared;
                                      set_aside_logged(*c_.keys);
                                      auto marked = journal::mark_all_dirty(c);
                                      if (!marked) return Unexpected(std::move(marked).error());
                                      return {};
                                    });
    });
    auto reset = co_await std::move(resetting);
    if (!reset) co_return Unexpected(std::move(reset).error());
    co_return Outcome(E2eeMode(Off{}), true);
  }
  const auto& server = **state;
  const auto& local = **row;
  // A reply without a mode counts as passphrase, so a device-key mirror facing such a reply is a
  // change, while a passphrase mirror is not.
  const bool mode_changed = local.mode != server.mode.value_or(std::string(kPassphraseMode));
  const auto server_kcv = decoded(server.kcv);
  // Compares optionals: two absent values are equal, and one absent value differs from any present
  // one.
  const bool kcv_changed = server_kcv != local.kcv;
  if (mode_changed || kcv_changed) {
    info(std::string("[e2ee] reconciliation: server state changed (mode_changed=") +
         (mode_changed ? "true" : "false") + ", kcv_changed=" + (kcv_changed ? "true" : "false") +
         "); updating mirror and locking");
    auto adopting =
        host::await_blocking(c_.blocking, [this, &server]() -> Expected<E2eeMode, AppError> {
          // The new state goes into the mirror before the seed is set aside; if the write fails,
          // the old row and its seed still belong together.
          auto written = storage::on_connection(*c_.data, [&](Connection& c) {
            return mirror::upsert(c, adopted(server, kPassphraseMode, now_ms(c_.clock)));
          });
          if (!written) return Unexpected(std::move(written).error());
          set_aside_logged(*c_.keys);
          // An archived seed of this state unlocks again: a service that changed and changed back.
          auto mode = load_mode_now(*c_.keys, *c_.data);
          // The mirror already holds the new state here, so a failure to load the seed is answered
          // as Locked and not as a failed reconciliation.
          if (!mode) return E2eeMode(Locked{});
          return mode;
        });
    auto mode = co_await std::move(adopting);
    if (!mode) co_return Unexpected(std::move(mode).error());
    co_return Outcome(std::move(*mode), true);
  }
  // This handles an otherwise unchanged state; the branch above gets the flag from adopted(). It
  // can set the flag but does not clear it, which is left to finalize_if_pending.
  if (server.plaintext_rows.value_or(0) > 0 && !local.finalize_pending) {
    info("[e2ee] reconciliation: plaintextRows > 0 detected; setting finalize_pending");
    auto setting = host::await_blocking(c_.blocking, [this] {
      return storage::on_connection(
          *c_.data, [](Connection& c) { return mirror::set_finalize_pending(c, true); });
    });
    auto set = co_await std::move(setting);
    if (!set) co_return Unexpected(std::move(set).error());
  }
  co_return Outcome(std::nullopt, true);
}

// An existing row answers without a request, even if it says not enrolled. The service is asked
// when this device has no row at all.
auth::ApiResult<E2eeMode> E2eeService::ensure_mirror_and_load_mode(std::string token) const {
  auto reading = host::await_blocking(c_.blocking, [this] { return read_mirror(*c_.data); });
  auto row = co_await std::move(reading);
  if (!row) co_return Unexpected(std::move(row).error());
  if (*row) {
    auto loading = host::await_blocking(c_.blocking, [this] { return load_mode(); });
    co_return co_await std::move(loading);
  }
  auto asking = c_.client.get_e2ee_state(std::move(token));
  auto state = co_await std::move(asking);
  if (!state) {
    if (state.error().variant() == AppError::Variant::Auth)
      co_return Unexpected(std::move(state).error());
    warn("[sync] failed to check remote e2ee state: " + std::string(state.error().kind()) + ": " +
         state.error().message());
    // A failed question must not pass for Off: an account encrypted by another device would then
    // be treated as unencrypted. The run stops with an error instead.
    co_return Unexpected(
        AppError::sync_server_unavailable("cannot verify E2EE state: " + state.error().message()));
  }
  // No row is written for an unenrolled account, so the next call asks the service again.
  if (!*state) co_return E2eeMode(Off{});
  auto adopting =
      host::await_blocking(c_.blocking, [this, &state]() -> Expected<E2eeMode, AppError> {
        auto written = storage::on_connection(*c_.data, [&](Connection& c) {
          return mirror::upsert(c, adopted(**state, kPassphraseMode, now_ms(c_.clock)));
        });
        if (!written) return Unexpected(std::move(written).error());
        // The seed slot may already hold the right seed, or the archive may, so adopting a state
        // does not have to end in Locked.
        return load_mode_now(*c_.keys, *c_.data);
      });
  co_return co_await std::move(adopting);
}

// Enrols in three steps whose order matters: a seed is stored in the key store, its mode and KCV
// are posted, and the mirror and journal are updated. The seed itself is not part of the payload.
// Each failure after the post decides whether the stored seed is kept, recorded or set aside.
auth::ApiResult<void> E2eeService::auto_enrol(std::string token) const {
  auto seeding =
      host::await_blocking(c_.blocking, [this]() -> Expected<platform::SecretBytes, AppError> {
        auto cached = c_.keys->read_slot(platform::kSyncMasterSeedSlot);
        if (!cached) return Unexpected(std::move(cached).error());
        // A seed left by an earlier attempt is used again, so a retry posts the same KCV and can
        // recognise its own enrolment.
        if (*cached && (*cached)->size() == kSeedSize) return std::move(**cached);
        std::vector<std::uint8_t> fresh(kSeedSize);
        if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1)
          return Unexpected(AppError::encryption("the secure random source failed"));
        platform::SecretBytes seed(std::move(fresh));
        // The seed has to be stored before the post. If the service accepted a KCV whose seed was
        // then lost, nothing could unlock the account.
        if (auto written = platform::write_slot_with_read_back(
                *c_.keys, platform::kSyncMasterSeedSlot, seed.bytes());
            !written)
          return Unexpected(std::move(written).error());
        return seed;
      });
  auto seed = co_await std::move(seeding);
  if (!seed) co_return Unexpected(std::move(seed).error());
  const auto kcv = compute_kcv(seed->bytes());
  const std::string kcv_text = base64_encode(kcv);
  sync_messages::E2eeStatePayload payload;
  payload.mode = std::string(kDeviceKeyMode);
  payload.kcv = kcv_text;
  auto posting = c_.client.post_e2ee_device_key(token, std::move(payload));
  auto posted = co_await std::move(posting);

  // Shared by the two success paths, a direct reply and a state read afterwards. It borrows kcv
  // from the coroutine frame, which outlives the awaited blocking call.
  auto record_enrolment = [this, &kcv](const ServerState& reply) -> Expected<void, AppError> {
    return storage::on_connection(
        *c_.data, [&](Connection& c) -> Expected<void, storage::StorageError> {
          mirror::E2eeLocalState row;
          row.enrolled = true;
          row.key_version = static_cast<std::int64_t>(reply.key_version);
          row.updated_at_ms = now_ms(c_.clock);
          row.mode = std::string(kDeviceKeyMode);
          row.kcv = std::vector<std::uint8_t>(kcv.begin(), kcv.end());
          // Plaintext copies may still lie on the service, and they can go once the rows marked
          // dirty below have been sent as ciphertext.
          row.finalize_pending = true;
          if (auto written = mirror::upsert(c, row); !written) return written;
          auto marked = journal::mark_all_dirty(c);
          if (!marked) return Unexpected(std::move(marked).error());
          info("[e2ee] auto_enrol complete: marked " + std::to_string(*marked) +
               " rows dirty for initial ciphertext upload");
          return {};
        });
  };
  // For an account enrolled with another seed: the local one is set aside and the service's state
  // is taken over. The mirror write may fail without changing the outcome, since both callers
  // answer locked anyway.
  auto adopt_foreign = [this](const ServerState& reply) {
    set_aside_logged(*c_.keys);
    static_cast<void>(storage::on_connection(*c_.data, [&](Connection& c) {
      return mirror::upsert(c, adopted(reply, kDeviceKeyMode, now_ms(c_.clock)));
    }));
  };

  if (posted) {
    auto recording = host::await_blocking(c_.blocking, [&] { return record_enrolment(*posted); });
    co_return co_await std::move(recording);
  }
  const auto variant = posted.error().variant();
  // Another enrolment came first, so this seed is not the account's. It is set aside even when the
  // state cannot be read, and the answer is locked in either case.
  if (variant == AppError::Variant::SyncE2eeAlreadyEnrolled) {
    auto reading = c_.client.get_e2ee_state(token);
    auto state = co_await std::move(reading);
    auto settling = host::await_blocking(c_.blocking, [&]() -> Expected<void, AppError> {
      if (state && *state) {
        adopt_foreign(**state);
      } else {
        set_aside_logged(*c_.keys);
      }
      return {};
    });
    auto settled = co_await std::move(settling);
    static_cast<void>(settled);
    co_return Unexpected(AppError::sync_e2ee_locked());
  }
  // These errors leave open whether the service took the post, for example when the reply was lost
  // on the way. Reading the state settles it.
  if (variant == AppError::Variant::Network || variant == AppError::Variant::Other) {
    auto reading = c_.client.get_e2ee_state(token);
    auto state = co_await std::move(reading);
    // Still unknown, so the seed stays in its slot; a later attempt posts the same KCV.
    if (!state) co_return Unexpected(std::move(posted).error());
    // The service holds exactly the KCV posted here, so the enrolment did succeed and is recorded
    // as such.
    if (*state && (*state)->kcv == kcv_text) {
      auto recording = host::await_blocking(c_.blocking, [&] { return record_enrolment(**state); });
      co_return co_await std::move(recording);
    }
    // A state with a different KCV is someone else's enrolment and ends in locked. No state at all
    // means the post did not take effect, and its own error is returned.
    const bool foreign = state->has_value();
    auto settling = host::await_blocking(c_.blocking, [&]() -> Expected<void, AppError> {
      if (foreign) {
        adopt_foreign(**state);
      } else {
        set_aside_logged(*c_.keys);
      }
      return {};
    });
    auto settled = co_await std::move(settling);
    static_cast<void>(settled);
    if (foreign) co_return Unexpected(AppError::sync_e2ee_locked());
    co_return Unexpected(std::move(posted).error());
  }
  // The remaining errors are treated as a refusal, so the seed must not stay cached as if it
  // belonged to an enrolment.
  auto dropping = host::await_blocking(c_.blocking, [this]() -> Expected<void, AppError> {
    set_aside_logged(*c_.keys);
    return {};
  });
  auto dropped = co_await std::move(dropping);
  static_cast<void>(dropped);
  co_return Unexpected(std::move(posted).error());
}

// A finalize request that fails does not fail the sync: the flag stays set and a later call tries
// again. Errors from the local database are returned.
auth::ApiResult<void> E2eeService::finalize_if_pending(std::string token,
                                                       std::int64_t pulled_through) const {
  struct Pending {
    bool due = false;
    std::size_t waiting = 0;
  };
  auto checking = host::await_blocking(c_.blocking, [this]() -> Expected<Pending, AppError> {
    // Dirty rows are read when an enrolled mirror has the flag set; otherwise the default Pending
    // says that nothing is due.
    return storage::on_connection(*c_.data,
                                  [](Connection& c) -> Expected<Pending, storage::StorageError> {
                                    auto row = mirror::get(c);
                                    if (!row) return Unexpected(std::move(row).error());
                                    if (!*row || !(*row)->enrolled || !(*row)->finalize_pending)
                                      return Pending{};
                                    auto dirty = journal::get_dirty(c);
                                    if (!dirty) return Unexpected(std::move(dirty).error());
                                    return Pending{true, dirty->size()};
                                  });
  });
  auto pending = co_await std::move(checking);
  if (!pending) co_return Unexpected(std::move(pending).error());
  if (!pending->due) co_return Expected<void, AppError>();
  // Deleting the plaintext copies before this device re-sent its rows would lose them.
  if (pending->waiting > 0) {
    info("[e2ee] finalize waits for " + std::to_string(pending->waiting) +
         " journal rows to be sent again; retaining finalize_pending");
    co_return Expected<void, AppError>();
  }
  auto finalizing = c_.client.finalize_e2ee(std::move(token), pulled_through);
  auto finalized = co_await std::move(finalizing);
  if (finalized) {
    info("[e2ee] finalized: deleted " + std::to_string(finalized->deleted_rows) +
         " plaintext rows");
    // The flag is cleared after the service confirmed the deletion. If this write fails, the flag
    // remains and the next call sends the request again.
    auto clearing = host::await_blocking(c_.blocking, [this] {
      return storage::on_connection(
          *c_.data, [](Connection& c) { return mirror::set_finalize_pending(c, false); });
    });
    co_return co_await std::move(clearing);
  }
  if (finalized.error().variant() == AppError::Variant::SyncFinalizeBehind) {
    info("[e2ee] finalize-behind (plaintext max version " +
         finalized.error().context()["plaintextMaxVersion"] + "); retaining finalize_pending");
  } else {
    warn("[e2ee] finalize call failed: " + std::string(finalized.error().kind()) + ": " +
         finalized.error().message() + "; retaining finalize_pending");
  }
  co_return Expected<void, AppError>();
}

}  // namespace kelvo::sync::e2ee
