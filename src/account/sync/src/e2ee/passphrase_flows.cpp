// Enrolment, recovery, rotation, disabling and reset: each asks the service
// first and changes this device only once the service accepted. Derivations
// and storage run on the blocking pool.

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "kelvo/base/base64.h"
#include "kelvo/base/log.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/storage/cloud_sync_e2ee_local.h"
#include "kelvo/storage/crypto/cipher.h"
#include "kelvo/storage/crypto/kdf.h"
#include "kelvo/storage/crypto/mnemonic.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/pooled_connection.h"
#include "kelvo/sync/e2ee/e2ee_service.h"

namespace kelvo::sync::e2ee {

namespace {

namespace mirror = storage::cloud_sync_e2ee_local;
namespace cipher = storage::crypto::cipher;
namespace kdf = storage::crypto::kdf;
namespace mnemonic = storage::crypto::mnemonic;
using storage::Connection;
using storage::crypto::SecretKey32;
using sync_messages::E2eeStatePayload;

// The label wrap_seed() stores beside the costs and the salt; a change of derivation there needs a
// different label here.
constexpr std::string_view kArgon2id = "argon2id";

// 32 bytes from OpenSSL's generator, used both for a new master seed and for each salt. RAND_bytes
// reports success with 1 only, so any other result ends the flow before a key is built from a
// buffer that may still be zero.
Expected<SecretKey32, AppError> random_key() {
  std::array<std::uint8_t, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    return Unexpected(AppError::encryption("the secure random source failed"));
  SecretKey32 key(bytes);
  // Clears the stack array once the key has been built from it; OPENSSL_cleanse is a wipe the
  // optimizer does not drop.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

// The state the service keeps for a passphrase account: the seed's Base64
// text under a wrap key from the passphrase, a fresh salt and the fixed costs.
struct WrappedState {
  E2eeStatePayload payload;
  // The same salt as payload.kdf_salt, but as raw bytes, which is the form the local storing steps
  // take; it saves them decoding the Base64 text again.
  SecretKey32 salt;
};

// Derives a wrap key from the passphrase and encrypts the seed with it. Each call draws its own
// salt, so wrapping one seed twice under the same passphrase still gives two different wrap keys.
// Nothing is stored or sent here: the callers decide when the result takes effect.
Expected<WrappedState, AppError> wrap_seed(std::span<const std::uint8_t, 32> seed,
                                           std::string_view passphrase) {
  auto salt = random_key();
  if (!salt) return Unexpected(std::move(salt).error());
  // One object feeds both the derivation and the three cost fields below, so the payload records
  // exactly the costs the key was made with.
  const kdf::Costs costs;
  auto key = kdf::derive_wrap_key(passphrase, salt->bytes(), costs);
  if (!key) return Unexpected(std::move(key).error());
  std::string seed_text = base64_encode(seed);
  auto wrapped = cipher::encrypt(seed_text, key->bytes());
  // Wiped before the result is checked, so the seed's text is cleared on the failing path too.
  // What was encrypted is this text, not the 32 raw bytes, so whoever unwraps it has to decode
  // Base64 afterwards.
  wipe(seed_text);
  if (!wrapped) return Unexpected(wrapped.error().to_app_error());
  // The salt moves into the state here; from this line on it must be read from state.salt, as the
  // kdf_salt line does.
  WrappedState state{{}, std::move(*salt)};
  state.payload.wrapped_master_seed = std::move(*wrapped);
  state.payload.kdf_salt = base64_encode(state.salt.bytes());
  state.payload.kdf_algorithm = std::string(kArgon2id);
  state.payload.kdf_m_cost = costs.memory_kib;
  state.payload.kdf_t_cost = costs.passes;
  state.payload.kdf_p_cost = costs.lanes;
  return state;
}

// The service's key version in the signed 64-bit form that the local storing steps take.
std::int64_t version_of(const sync_messages::E2eeStateResponse& reply) {
  return static_cast<std::int64_t>(reply.key_version);
}

}  // namespace

// Draws a new seed, posts it wrapped, stores it locally and returns its recovery phrase. When the
// post fails, the seed is discarded with the coroutine and no phrase is shown; another attempt
// starts from a different seed.
auth::ApiResult<SecretString> E2eeService::enrol(std::string token, SecretString passphrase) const {
  struct Drawn {
    SecretKey32 seed;
    WrappedState state;
  };
  // The lambda refers to the passphrase in the coroutine's frame, which stays alive because the
  // work is awaited before the function can return. The later steps lean on the same rule for
  // drawn and reply.
  auto drawing = host::await_blocking(c_.blocking, [&]() -> Expected<Drawn, AppError> {
    auto seed = random_key();
    if (!seed) return Unexpected(std::move(seed).error());
    auto state = wrap_seed(seed->bytes(), passphrase.view());
    if (!state) return Unexpected(std::move(state).error());
    return Drawn{std::move(*seed), std::move(*state)};
  });
  auto drawn = co_await std::move(drawing);
  if (!drawn) co_return Unexpected(std::move(drawn).error());
  auto posting = c_.client.post_e2ee_device_key(std::move(token), drawn->state.payload);
  auto reply = co_await std::move(posting);
  if (!reply) co_return Unexpected(std::move(reply).error());
  auto applying = host::await_blocking(c_.blocking, [&]() -> Expected<SecretString, AppError> {
    // Stored before the phrase is made, so the user is not given a phrase for a seed this device
    // failed to keep.
    if (auto applied = apply_local_state_after_enrol(drawn->seed.bytes(), drawn->state.payload,
                                                     drawn->state.salt.bytes(), version_of(*reply));
        !applied)
      return Unexpected(std::move(applied).error());
    auto phrase = mnemonic::encode(drawn->seed.bytes());
    if (!phrase) return Unexpected(std::move(phrase).error());
    return SecretString::take(std::move(*phrase));
  });
  co_return co_await std::move(applying);
}

// Decodes the phrase back into the seed and wraps that same seed under a new passphrase, so the
// old passphrase is not needed. The service's state is replaced first, then the seed slot and the
// local record.
auth::ApiResult<void> E2eeService::recover_with_mnemonic(
    std::string token, SecretString phrase, SecretString new_passphrase,
    std::optional<std::string> verify_with_payload) const {
  struct Recovered {
    SecretKey32 seed;
    WrappedState state;
  };
  auto preparing = host::await_blocking(c_.blocking, [&]() -> Expected<Recovered, AppError> {
    auto seed = mnemonic::decode(phrase.view());
    if (!seed) return Unexpected(std::move(seed).error());
    // A phrase from another account can decode without error, and only a trial decryption under
    // its seed shows the mismatch. Without a payload, a phrase that decodes is accepted.
    if (verify_with_payload) {
      auto opened = cipher::decrypt(*verify_with_payload, seed->bytes());
      if (!opened)
        return Unexpected(AppError::validation("recovery phrase doesn't match your account"));
      // Only the success of the decryption counts; the text itself is not used, so it is wiped at
      // once.
      wipe(*opened);
    }
    auto state = wrap_seed(seed->bytes(), new_passphrase.view());
    if (!state) return Unexpected(std::move(state).error());
    return Recovered{std::move(*seed), std::move(*state)};
  });
  auto recovered = co_await std::move(preparing);
  if (!recovered) co_return Unexpected(std::move(recovered).error());
  auto putting = c_.client.put_e2ee_state(std::move(token), recovered->state.payload);
  auto reply = co_await std::move(putting);
  if (!reply) co_return Unexpected(std::move(reply).error());
  auto storing = host::await_blocking(c_.blocking, [&]() -> Expected<void, AppError> {
    // The seed goes in first: if the slot cannot be written, the local record is left as it was
    // and does not describe a state whose seed is absent from the slot.
    if (auto written = c_.keys->write_slot(platform::kSyncMasterSeedSlot, recovered->seed.bytes());
        !written)
      return written;
    return persist_local(recovered->state.payload, recovered->state.salt.bytes(),
                         version_of(*reply));
  });
  co_return co_await std::move(storing);
}

// Changes the wrapping and not the seed, so the recovery phrase, which encodes the seed, stays
// valid. The old passphrase has to pass unlock() before anything is wrapped or sent.
auth::ApiResult<void> E2eeService::rotate(std::string token, SecretString old_passphrase,
                                          SecretString new_passphrase) const {
  auto rewrapping = host::await_blocking(c_.blocking, [&]() -> Expected<WrappedState, AppError> {
    if (auto unlocked = unlock(old_passphrase.view()); !unlocked)
      return Unexpected(std::move(unlocked).error());
    // Two layers of failure: the outer one is a storage error, the inner one means there is no row
    // and so no enrolment. The row's own salt and costs are not used below.
    auto row = storage::on_connection(*c_.data, [](Connection& c) { return mirror::get(c); });
    if (!row) return Unexpected(std::move(row).error());
    if (!*row) return Unexpected(AppError::validation("not enrolled"));
    // The seed to wrap comes from the key slot, not from what unlock() returned, hence the
    // separate checks for a read error, an empty slot and a wrong size.
    auto cached = c_.keys->read_slot(platform::kSyncMasterSeedSlot);
    if (!cached) return Unexpected(std::move(cached).error());
    if (!*cached) return Unexpected(AppError::encryption("master_seed missing"));
    // The fixed-size span below is built from a bare pointer, so a shorter value would be read
    // past its end without this check.
    if ((*cached)->size() != kSeedSize)
      return Unexpected(AppError::encryption("cached master_seed wrong length"));
    // A fresh salt and the fixed costs: a service cannot have the passphrase
    // re-wrapped under costs it chose.
    return wrap_seed(std::span<const std::uint8_t, 32>((*cached)->bytes().data(), kSeedSize),
                     new_passphrase.view());
  });
  auto state = co_await std::move(rewrapping);
  if (!state) co_return Unexpected(std::move(state).error());
  auto putting = c_.client.put_e2ee_state(std::move(token), state->payload);
  auto reply = co_await std::move(putting);
  if (!reply) co_return Unexpected(std::move(reply).error());
  auto storing = host::await_blocking(c_.blocking, [&]() -> Expected<void, AppError> {
    // The seed slot is left alone because the seed is unchanged; only the payload, the salt and
    // the version the service answered with are stored.
    return persist_local(state->payload, state->salt.bytes(), version_of(*reply));
  });
  co_return co_await std::move(storing);
}

// Runs in three steps: the local mode is checked, the service deletes its state, then this device
// applies the change. A refusal in either of the first two leaves the local state untouched.
auth::ApiResult<void> E2eeService::disable(std::string token) const {
  auto reading = host::await_blocking(c_.blocking, [this]() -> Expected<void, AppError> {
    auto row = storage::on_connection(*c_.data, [](Connection& c) { return mirror::get(c); });
    if (!row) return Unexpected(std::move(row).error());
    // Only a row in device-key mode is refused, and before the service is asked. A device with no
    // row passes, so the deletion is still sent.
    if (*row && (*row)->mode == "device-key")
      return Unexpected(AppError::sync_e2ee_wrong_mode(
          "disable is not allowed for device-key accounts; use reset instead"));
    return {};
  });
  auto allowed = co_await std::move(reading);
  if (!allowed) co_return Unexpected(std::move(allowed).error());
  auto deleting = c_.client.delete_e2ee_state(std::move(token));
  auto deleted = co_await std::move(deleting);
  if (!deleted) co_return Unexpected(std::move(deleted).error());
  auto applying =
      host::await_blocking(c_.blocking, [this] { return apply_local_state_after_disable(); });
  co_return co_await std::move(applying);
}

// Needs neither a passphrase nor a local row, so it also works when the seed can no longer be
// unlocked.
auth::ApiResult<sync_messages::ResetResponse> E2eeService::reset(std::string token) const {
  auto resetting = c_.client.reset_sync(std::move(token));
  auto reply = co_await std::move(resetting);
  if (!reply) co_return Unexpected(std::move(reply).error());
  auto clearing = host::await_blocking(c_.blocking, [this]() -> Expected<void, AppError> {
    // A slot that cannot be cleared is only logged: the service has already reset by now, so the
    // mirror, journal and cursor must be cleared regardless.
    if (auto deleted = c_.keys->delete_slot(platform::kSyncMasterSeedSlot); !deleted)
      log_warn("kelvo::sync",
               "[e2ee] reset: could not clear the master_seed slot: " + deleted.error().message());
    log_info("kelvo::sync", "[e2ee] reset: clearing mirror, journal and cursor");
    return storage::on_connection(*c_.data,
                                  [](Connection& c) { return mirror::clear_with_journal(c); });
  });
  auto cleared = co_await std::move(clearing);
  if (!cleared) co_return Unexpected(std::move(cleared).error());
  // The service's reply reaches the caller only once the local clearing has succeeded as well.
  co_return std::move(*reply);
}

}  // namespace kelvo::sync::e2ee
