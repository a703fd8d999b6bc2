// The encryption commands that change the account or the cached seed, taken
// in turn with sync runs and resets: a round never sees a seed, a mirror row
// or a journal half changed under it. Each names its E2eeService: the
// coroutine it starts refers to it until it ends.

#include "e2ee/pairing_sessions.h"
#include "kelvo/auth/auth.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/sync/sync.h"
#include "run_lock.h"

namespace kelvo::sync {

// Nothing is kept between calls: a new service is assembled from this object's members and
// returned by value, so the caller has to own it.
e2ee::E2eeService SyncService::e2ee() {
  return e2ee::E2eeService({*client_, keys_, data_, blocking_, *clock_, last_reconciliation_});
}

// A failed read is passed on as it is, while a read that succeeds with an empty token becomes an
// auth error. The text is copied out, so the result does not depend on the token object read here.
Expected<std::string, AppError> SyncService::session_token() const {
  auto token = auth::read_token(session_->state());
  if (!token) return Unexpected(std::move(token).error());
  if (token->empty()) return Unexpected(AppError::auth("Not logged in"));
  return std::string(token->view());
}

// What a command holds while it runs. It stays in the command's `turn` local across every later
// co_await, even after `token` has been moved out of it.
struct SyncService::E2eeTurn {
  std::string token;  // empty when the command needs no session
  RunLockHeld held;
};

// Checks that can refuse a command come before the wait for the run lock, so a weak passphrase or
// a missing login is reported at once instead of after a running sync. The passphrase comes by
// pointer, with null for commands that set none; the caller must leave it in place until this
// coroutine has ended.
auth::ApiResult<SyncService::E2eeTurn> SyncService::e2ee_turn(const SecretString* new_passphrase,
                                                              E2eeLogin login) {
  if (new_passphrase != nullptr)
    if (auto rule = e2ee::check_passphrase_rule(new_passphrase->view()); !rule)
      co_return Unexpected(std::move(rule).error());
  std::string token;
  if (login == E2eeLogin::Needed) {
    auto read = session_token();
    if (!read) co_return Unexpected(std::move(read).error());
    token = std::move(*read);
  }
  auto locking = lock_->lock();
  co_await std::move(locking);
  // The holder is made after the wait has finished, so the early returns above have no lock to
  // give back.
  co_return E2eeTurn{std::move(token), RunLockHeld(*lock_)};
}

// The passphrase is lent to `e2ee_turn` for the rule check and moved into the service afterwards.
// Moving it earlier would leave the check with an emptied string.
auth::ApiResult<SecretString> SyncService::e2ee_enrol(SecretString passphrase) {
  auto opening = e2ee_turn(&passphrase, E2eeLogin::Needed);
  auto turn = co_await std::move(opening);
  if (!turn) co_return Unexpected(std::move(turn).error());
  const auto service = e2ee();
  auto enrolling = service.enrol(std::move(turn->token), std::move(passphrase));
  co_return co_await std::move(enrolling);
}

// The session token is required but not handed on: the login is purely a condition here. The
// lambda may capture by reference because `service` and `passphrase` live in this coroutine's
// frame, which waits for the blocking call.
auth::ApiResult<void> SyncService::e2ee_unlock(SecretString passphrase) {
  auto opening = e2ee_turn(nullptr, E2eeLogin::Needed);
  auto turn = co_await std::move(opening);
  if (!turn) co_return Unexpected(std::move(turn).error());
  const auto service = e2ee();
  auto unlocking =
      host::await_blocking(blocking_, [&] { return service.unlock(passphrase.view()); });
  co_return co_await std::move(unlocking);
}

// Works without a login, so `turn->token` is empty here and must not be used.
auth::ApiResult<void> SyncService::e2ee_unlock_with_phrase(SecretString phrase) {
  auto opening = e2ee_turn(nullptr, E2eeLogin::NotNeeded);
  auto turn = co_await std::move(opening);
  if (!turn) co_return Unexpected(std::move(turn).error());
  const auto service = e2ee();
  auto unlocking = host::await_blocking(
      blocking_, [&] { return service.unlock_with_recovery_phrase(phrase.view()); });
  co_return co_await std::move(unlocking);
}

// Just the new passphrase is held to the rule; the phrase and the optional payload go to the
// service unchecked.
auth::ApiResult<void> SyncService::e2ee_recover(SecretString phrase, SecretString new_passphrase,
                                                std::optional<std::string> verify_with_payload) {
  auto opening = e2ee_turn(&new_passphrase, E2eeLogin::Needed);
  auto turn = co_await std::move(opening);
  if (!turn) co_return Unexpected(std::move(turn).error());
  const auto service = e2ee();
  auto recovering =
      service.recover_with_mnemonic(std::move(turn->token), std::move(phrase),
                                    std::move(new_passphrase), std::move(verify_with_payload));
  co_return co_await std::move(recovering);
}

// The old passphrase skips the rule check, since it is not being set here.
auth::ApiResult<void> SyncService::e2ee_rotate(SecretString old_passphrase,
                                               SecretString new_passphrase) {
  auto opening = e2ee_turn(&new_passphrase, E2eeLogin::Needed);
  auto turn = co_await std::move(opening);
  if (!turn) co_return Unexpected(std::move(turn).error());
  const auto service = e2ee();
  auto rotating =
      service.rotate(std::move(turn->token), std::move(old_passphrase), std::move(new_passphrase));
  co_return co_await std::move(rotating);
}

auth::ApiResult<void> SyncService::e2ee_disable() {
  auto opening = e2ee_turn(nullptr, E2eeLogin::Needed);
  auto turn = co_await std::move(opening);
  if (!turn) co_return Unexpected(std::move(turn).error());
  const auto service = e2ee();
  auto disabling = service.disable(std::move(turn->token));
  co_return co_await std::move(disabling);
}

auth::ApiResult<sync_messages::ResetResponse> SyncService::e2ee_reset() {
  auto opening = e2ee_turn(nullptr, E2eeLogin::Needed);
  auto turn = co_await std::move(opening);
  if (!turn) co_return Unexpected(std::move(turn).error());
  const auto service = e2ee();
  auto resetting = service.reset(std::move(turn->token));
  co_return co_await std::move(resetting);
}

// `store` is held by reference and must outlive the coroutine. The session is taken after the turn
// is granted, so a missing login leaves the store untouched.
auth::ApiResult<void> SyncService::e2ee_pairing_confirm(e2ee::PairingSessionStore& store,
                                                        std::string id) {
  auto opening = e2ee_turn(nullptr, E2eeLogin::Needed);
  auto turn = co_await std::move(opening);
  if (!turn) co_return Unexpected(std::move(turn).error());
  auto seed = store.take_awaiting_confirmation(id);
  if (!seed)
    co_return Unexpected(
        AppError::validation("pairing session expired or not awaiting confirmation"));
  // The seed is written before the mirror step, and a failed write ends the command there. An
  // error from the mirror step is returned with the seed already written.
  auto storing = host::await_blocking(blocking_, [&] {
    return platform::write_slot_with_read_back(*keys_, platform::kSyncMasterSeedSlot,
                                               seed->bytes());
  });
  auto stored = co_await std::move(storing);
  if (!stored) co_return Unexpected(std::move(stored).error());
  const auto service = e2ee();
  auto ensuring = service.ensure_mirror_and_load_mode(std::move(turn->token));
  auto mode = co_await std::move(ensuring);
  if (!mode) co_return Unexpected(std::move(mode).error());
  // The loaded mode is dropped: the caller learns just that the steps succeeded.
  co_return Expected<void, AppError>();
}

}  // namespace kelvo::sync
