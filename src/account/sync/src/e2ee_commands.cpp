// End-to-end encryption of sync: enrolment with a passphrase, unlocking,
// recovery with the phrase, showing the phrase, the status, rotation,
// disabling, reset and device pairing. Passphrases and phrases are wiped once taken from the
// arguments and never logged.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <memory>
#include <optional>

#include "kelvo/base/json.h"
#include "kelvo/base/secret_string.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/sync/commands.h"
#include "kelvo/sync/e2ee/pairing.h"
#include "kelvo/sync/sync.h"

namespace kelvo::sync {

namespace {

// What the coroutine handlers return. Those that answer directly return a plain Expected and are
// listed as Blocking in the table at the end.
template <class T>
using E2eeAnswer = boost::asio::awaitable<Expected<T, AppError>>;

// Shared by enrolment, unlocking and showing the phrase, so a field added here becomes an argument
// of all three commands.
struct E2eePassphraseArgs {
  std::string passphrase;
};
KELVO_FIELDS(E2eePassphraseArgs, passphrase);

struct E2eePhraseArgs {
  std::string phrase;
};
KELVO_FIELDS(E2eePhraseArgs, phrase);

// The payload is optional; when given, it is something encrypted under the account's seed, and
// recovery goes ahead only if the phrase's seed decrypts it.
struct E2eeRecoverArgs {
  std::string phrase;
  std::string new_passphrase;
  std::optional<std::string> verify_with_payload;
};
KELVO_FIELDS(E2eeRecoverArgs, phrase, new_passphrase, verify_with_payload);

struct E2eeRotateArgs {
  std::string old_passphrase;
  std::string new_passphrase;
};
KELVO_FIELDS(E2eeRotateArgs, old_passphrase, new_passphrase);

struct PairingDeviceArgs {
  std::string device_name;
};
KELVO_FIELDS(PairingDeviceArgs, device_name);

// Names one pairing for polling, confirming, rejecting and cancelling.
struct PairingIdArgs {
  std::string id;
};
KELVO_FIELDS(PairingIdArgs, id);

// The fingerprint travels with the id to the approval step, so the approval names the key it
// expects and not just the request.
struct PairingApproveArgs {
  std::string id;
  std::string expected_fingerprint;
};
KELVO_FIELDS(PairingApproveArgs, id, expected_fingerprint);

using PairingStore = std::shared_ptr<sync::e2ee::PairingSessionStore>;

// The answer of commands that have nothing to report but success; their failures travel as the
// AppError instead.
kelvo::Json null_reply() { return kelvo::Json(nullptr); }

// Moves the passphrase out of the arguments and into a SecretString before the first suspension,
// so the waiting coroutine holds it in that form. The other handlers that take a passphrase or a
// phrase do the same.
E2eeAnswer<kelvo::Json> sync_e2ee_enrol(E2eePassphraseArgs args,
                                        std::shared_ptr<sync::SyncService> service) {
  auto enrolling = service->e2ee_enrol(SecretString::take(std::move(args.passphrase)));
  auto phrase = co_await std::move(enrolling);
  if (!phrase) co_return Unexpected(std::move(phrase).error());
  kelvo::Json reply = kelvo::Json::object();
  // The phrase sits under a key of an object here, while the two commands that show it later
  // answer with a bare string; callers have to read the two forms differently.
  reply["recoveryPhrase"] = std::string(phrase->view());
  co_return reply;
}

// Success is a bare null; the unlocked seed itself is not part of the answer.
E2eeAnswer<kelvo::Json> sync_e2ee_unlock(E2eePassphraseArgs args,
                                         std::shared_ptr<sync::SyncService> service) {
  auto unlocking = service->e2ee_unlock(SecretString::take(std::move(args.passphrase)));
  auto unlocked = co_await std::move(unlocking);
  if (!unlocked) co_return Unexpected(std::move(unlocked).error());
  co_return null_reply();
}

// Differs from sync_e2ee_unlock only in what opens the account: the recovery phrase in place of
// the passphrase.
E2eeAnswer<kelvo::Json> sync_e2ee_unlock_with_phrase(E2eePhraseArgs args,
                                                     std::shared_ptr<sync::SyncService> service) {
  auto unlocking = service->e2ee_unlock_with_phrase(SecretString::take(std::move(args.phrase)));
  auto unlocked = co_await std::move(unlocking);
  if (!unlocked) co_return Unexpected(std::move(unlocked).error());
  co_return null_reply();
}

E2eeAnswer<kelvo::Json> sync_e2ee_recover_with_mnemonic(
    E2eeRecoverArgs args, std::shared_ptr<sync::SyncService> service) {
  // Both secrets have the same type, so swapping them would compile; the phrase comes first, then
  // the new passphrase. The payload is moved as a plain string because it is ciphertext.
  auto recovering = service->e2ee_recover(SecretString::take(std::move(args.phrase)),
                                          SecretString::take(std::move(args.new_passphrase)),
                                          std::move(args.verify_with_payload));
  auto recovered = co_await std::move(recovering);
  if (!recovered) co_return Unexpected(std::move(recovered).error());
  co_return null_reply();
}

// No coroutine: it calls the end-to-end encryption service directly and holds its thread until the
// phrase is ready, which is why it is registered as Blocking.
Expected<kelvo::Json, AppError> sync_e2ee_show_recovery_phrase(
    E2eePassphraseArgs args, std::shared_ptr<sync::SyncService> service) {
  // Kept in a named local because the call receives only a view of it, which must stay valid until
  // the call returns.
  const auto passphrase = SecretString::take(std::move(args.passphrase));
  auto phrase = service->e2ee().show_recovery_phrase(passphrase.view());
  if (!phrase) return Unexpected(std::move(phrase).error());
  return kelvo::Json(std::string(phrase->view()));
}

// The variant without a passphrase. It has no argument struct, since the phrase is asked for on
// the strength of this device's own key.
Expected<kelvo::Json, AppError> sync_e2ee_show_recovery_phrase_device(
    std::shared_ptr<sync::SyncService> service) {
  auto phrase = service->e2ee().show_recovery_phrase_device_key();
  if (!phrase) return Unexpected(std::move(phrase).error());
  return kelvo::Json(std::string(phrase->view()));
}

// Registered under two command names, so a change to the report reaches the callers of both.
Expected<kelvo::Json, AppError> sync_e2ee_status(std::shared_ptr<sync::SyncService> service) {
  auto report = service->e2ee().status();
  if (!report) return Unexpected(std::move(report).error());
  return kelvo::Json(*report);
}

E2eeAnswer<kelvo::Json> sync_e2ee_rotate(E2eeRotateArgs args,
                                         std::shared_ptr<sync::SyncService> service) {
  // The old passphrase goes first; exchanged arguments would still compile, and the rotation would
  // then check the new one as if it were the old.
  auto rotating = service->e2ee_rotate(SecretString::take(std::move(args.old_passphrase)),
                                       SecretString::take(std::move(args.new_passphrase)));
  auto rotated = co_await std::move(rotating);
  if (!rotated) co_return Unexpected(std::move(rotated).error());
  co_return null_reply();
}

// Takes no arguments. An account in device-key mode gets an error here that points to reset.
E2eeAnswer<kelvo::Json> sync_e2ee_disable(std::shared_ptr<sync::SyncService> service) {
  auto disabling = service->e2ee_disable();
  auto disabled = co_await std::move(disabling);
  if (!disabled) co_return Unexpected(std::move(disabled).error());
  co_return null_reply();
}

// Unlike disabling, it passes the service's own reply on to the caller, converted to JSON.
E2eeAnswer<kelvo::Json> sync_e2ee_reset(std::shared_ptr<sync::SyncService> service) {
  auto resetting = service->e2ee_reset();
  auto reset = co_await std::move(resetting);
  if (!reset) co_return Unexpected(std::move(reset).error());
  co_return sync_messages::to_json(*reset);
}

// The first step on the device that wants the seed. The store passed here must be the one that
// polling, confirming and cancelling receive, since the session is looked up there by id.
E2eeAnswer<kelvo::Json> sync_e2ee_pairing_request(PairingDeviceArgs args,
                                                  std::shared_ptr<sync::SyncService> service,
                                                  std::shared_ptr<auth::ApiClient> client,
                                                  PairingStore store) {
  // The token is fetched before anything else, so without a session the command fails with neither
  // a request sent nor a pairing stored.
  auto token = service->session_token();
  if (!token) co_return Unexpected(std::move(token).error());
  // The pairing function is handed the client and the store by reference. The shared pointers
  // taken by value live in this coroutine's frame and keep both objects alive until the await
  // below has finished.
  auto requesting =
      sync::e2ee::pairing_request(*client, *store, std::move(*token), std::move(args.device_name));
  auto requested = co_await std::move(requesting);
  if (!requested) co_return Unexpected(std::move(requested).error());
  co_return kelvo::Json(*requested);
}

// Asks once for the progress of one pairing and returns; repeating the question is up to the
// caller. A session that was cancelled or expired in the meantime is not revived by a late answer.
E2eeAnswer<kelvo::Json> sync_e2ee_pairing_poll(PairingIdArgs args,
                                               std::shared_ptr<sync::SyncService> service,
                                               std::shared_ptr<auth::ApiClient> client,
                                               PairingStore store) {
  auto token = service->session_token();
  if (!token) co_return Unexpected(std::move(token).error());
  auto polling =
      sync::e2ee::pairing_poll_inner(*client, *store, std::move(*token), std::move(args.id));
  auto polled = co_await std::move(polling);
  if (!polled) co_return Unexpected(std::move(polled).error());
  co_return kelvo::Json(*polled);
}

// Belongs to the other device, the one that already has the seed: it lists requests and needs no
// session store, because the store holds only the requester's side.
E2eeAnswer<kelvo::Json> sync_e2ee_pairing_incoming(std::shared_ptr<sync::SyncService> service,
                                                   std::shared_ptr<auth::ApiClient> client) {
  auto token = service->session_token();
  if (!token) co_return Unexpected(std::move(token).error());
  auto listing = sync::e2ee::pairing_incoming(*client, std::move(*token));
  auto listed = co_await std::move(listing);
  if (!listed) co_return Unexpected(std::move(listed).error());
  co_return kelvo::Json(*listed);
}

// Also runs on the device that holds the seed, so it takes the key store in place of the session
// store. The service's blocking pool goes along for the work that must not hold up the coroutine's
// thread.
E2eeAnswer<kelvo::Json> sync_e2ee_pairing_approve(PairingApproveArgs args,
                                                  std::shared_ptr<sync::SyncService> service,
                                                  std::shared_ptr<auth::ApiClient> client,
                                                  std::shared_ptr<platform::KeyStore> keys) {
  auto token = service->session_token();
  if (!token) co_return Unexpected(std::move(token).error());
  auto approving =
      sync::e2ee::pairing_approve_inner(*client, *keys, service->blocking(), std::move(*token),
                                        std::move(args.id), std::move(args.expected_fingerprint));
  auto words = co_await std::move(approving);
  if (!words) co_return Unexpected(std::move(words).error());
  kelvo::Json reply = kelvo::Json::object();
  // These words are for the user to compare with those on the requesting device before confirming
  // there.
  reply["confirmationWords"] = std::move(*words);
  co_return reply;
}

// The last step on the requesting device. It goes through SyncService, not straight to the pairing
// functions, and so needs no token or client of its own here.
E2eeAnswer<kelvo::Json> sync_e2ee_pairing_confirm(PairingIdArgs args,
                                                  std::shared_ptr<sync::SyncService> service,
                                                  PairingStore store) {
  auto confirming = service->e2ee_pairing_confirm(*store, std::move(args.id));
  auto confirmed = co_await std::move(confirming);
  if (!confirmed) co_return Unexpected(std::move(confirmed).error());
  co_return null_reply();
}

// Makes the same pairing_cancel call as sync_e2ee_pairing_cancel but answers null even when that
// call fails. The only error it reports is a missing session token, which is checked before the
// call.
E2eeAnswer<kelvo::Json> sync_e2ee_pairing_reject(PairingIdArgs args,
                                                 std::shared_ptr<sync::SyncService> service,
                                                 std::shared_ptr<auth::ApiClient> client,
                                                 PairingStore store) {
  auto token = service->session_token();
  if (!token) co_return Unexpected(std::move(token).error());
  // The service's answer does not matter: the local session is gone either way.
  auto rejecting =
      sync::e2ee::pairing_cancel(*client, *store, std::move(*token), std::move(args.id));
  auto rejected = co_await std::move(rejecting);
  static_cast<void>(rejected);
  co_return null_reply();
}

// Here a failed call is returned to the caller, which is the whole difference from rejecting.
E2eeAnswer<kelvo::Json> sync_e2ee_pairing_cancel(PairingIdArgs args,
                                                 std::shared_ptr<sync::SyncService> service,
                                                 std::shared_ptr<auth::ApiClient> client,
                                                 PairingStore store) {
  auto token = service->session_token();
  if (!token) co_return Unexpected(std::move(token).error());
  auto cancelling =
      sync::e2ee::pairing_cancel(*client, *store, std::move(*token), std::move(args.id));
  auto cancelled = co_await std::move(cancelling);
  if (!cancelled) co_return Unexpected(std::move(cancelled).error());
  co_return null_reply();
}

}  // namespace

// Maps each command name to its handler. The middle entry has to fit the handler's return type:
// Async for those returning an awaitable, Blocking for the three functions that answer directly.
// Callers depend on the quoted names, not on the function names, as the two entries for
// sync_e2ee_status show. A new handler cannot be called until it has a row here.
const ipc::CommandSet kSyncE2eeCommands = {
    {"sync_e2ee_enrol", ipc::Async, ipc::bind<&sync_e2ee_enrol>},
    {"sync_e2ee_unlock", ipc::Async, ipc::bind<&sync_e2ee_unlock>},
    {"sync_e2ee_unlock_with_phrase", ipc::Async, ipc::bind<&sync_e2ee_unlock_with_phrase>},
    {"sync_e2ee_recover_with_mnemonic", ipc::Async, ipc::bind<&sync_e2ee_recover_with_mnemonic>},
    {"sync_e2ee_show_recovery_phrase", ipc::Blocking, ipc::bind<&sync_e2ee_show_recovery_phrase>},
    {"sync_e2ee_show_recovery_phrase_device", ipc::Blocking,
     ipc::bind<&sync_e2ee_show_recovery_phrase_device>},
    {"sync_e2ee_get_status", ipc::Blocking, ipc::bind<&sync_e2ee_status>},
    {"sync_e2ee_status", ipc::Blocking, ipc::bind<&sync_e2ee_status>},
    {"sync_e2ee_rotate", ipc::Async, ipc::bind<&sync_e2ee_rotate>},
    {"sync_e2ee_disable", ipc::Async, ipc::bind<&sync_e2ee_disable>},
    {"sync_e2ee_reset", ipc::Async, ipc::bind<&sync_e2ee_reset>},
    {"sync_e2ee_pairing_request", ipc::Async, ipc::bind<&sync_e2ee_pairing_request>},
    {"sync_e2ee_pairing_poll", ipc::Async, ipc::bind<&sync_e2ee_pairing_poll>},
    {"sync_e2ee_pairing_incoming", ipc::Async, ipc::bind<&sync_e2ee_pairing_incoming>},
    {"sync_e2ee_pairing_approve", ipc::Async, ipc::bind<&sync_e2ee_pairing_approve>},
    {"sync_e2ee_pairing_confirm", ipc::Async, ipc::bind<&sync_e2ee_pairing_confirm>},
    {"sync_e2ee_pairing_reject", ipc::Async, ipc::bind<&sync_e2ee_pairing_reject>},
    {"sync_e2ee_pairing_cancel", ipc::Async, ipc::bind<&sync_e2ee_pairing_cancel>},
};

}  // namespace kelvo::sync
