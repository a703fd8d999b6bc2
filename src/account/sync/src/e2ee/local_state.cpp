// The operations on this device's encryption state that need no request:
// the status report, the mirror writes after the service accepted a change,
// unlocking and showing the recovery phrase. All blocking.

#include <openssl/crypto.h>

#include "kelvo/base/base64.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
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
using Row = mirror::E2eeLocalState;

constexpr std::string_view kPassphrase = "passphrase";
constexpr std::string_view kDeviceKey = "device-key";

Expected<std::optional<Row>, AppError> read_row(const storage::DataStore& data) {
  return storage::on_connection(data, [](Connection& c) { return mirror::get(c); });
}

// Clamped like the timestamps of the service's other mirror writes, so a negative clock reading
// becomes 0.
std::int64_t now_millis(const Clock& clock) {
  return std::max<std::int64_t>(0, clock.wall_millis());
}

// The mirror row for a passphrase account whose change the service has accepted. The salt is taken
// as raw bytes, the form in which unwrap_seed later hands it to the key derivation.
Row passphrase_row(const sync_messages::E2eeStatePayload& payload,
                   std::span<const std::uint8_t> salt, std::int64_t key_version, std::int64_t now) {
  Row row;
  row.enrolled = true;
  row.key_version = key_version;
  row.wrapped_master_seed = payload.wrapped_master_seed;
  row.kdf_salt = std::vector<std::uint8_t>(salt.begin(), salt.end());
  if (payload.kdf_m_cost) row.kdf_m_cost = *payload.kdf_m_cost;
  if (payload.kdf_t_cost) row.kdf_t_cost = *payload.kdf_t_cost;
  if (payload.kdf_p_cost) row.kdf_p_cost = *payload.kdf_p_cost;
  row.updated_at_ms = now;
  row.mode = std::string(kPassphrase);
  row.finalize_pending = false;
  return row;
}

// A mirror cost as Argon2 takes it; a stored value outside 32 bits cannot
// come from a sound state.
Expected<std::uint32_t, AppError> cost_of(std::int64_t stored, std::string_view name) {
  // Checked before the cast, which would otherwise cut the value: 4294967296 would turn into 0
  // without an error.
  if (stored < 0 || stored > 0xFFFF'FFFFll)
    return Unexpected(AppError::validation("kdf " + std::string(name) + " out of range"));
  return static_cast<std::uint32_t>(stored);
}

// The seed the passphrase unwraps from a passphrase row: the missing values in
// their order, bounded costs, then one derivation.
Expected<platform::SecretBytes, AppError> unwrap_seed(const Row& row, std::string_view passphrase) {
  if (!row.wrapped_master_seed) return Unexpected(AppError::validation("missing wrapped seed"));
  if (!row.kdf_salt) return Unexpected(AppError::validation("missing kdf salt"));
  if (!row.kdf_m_cost) return Unexpected(AppError::validation("missing kdf m_cost"));
  if (!row.kdf_t_cost) return Unexpected(AppError::validation("missing kdf t_cost"));
  if (!row.kdf_p_cost) return Unexpected(AppError::validation("missing kdf p_cost"));
  auto m = cost_of(*row.kdf_m_cost, "m_cost");
  if (!m) return Unexpected(std::move(m).error());
  auto t = cost_of(*row.kdf_t_cost, "t_cost");
  if (!t) return Unexpected(std::move(t).error());
  auto p = cost_of(*row.kdf_p_cost, "p_cost");
  if (!p) return Unexpected(std::move(p).error());
  const kdf::Costs costs{*m, *t, *p};
  // The costs can come from the service and decide how much memory and time Argon2 takes, so they
  // are bounded before the derivation starts.
  if (auto bounded = kdf::check_service_costs(costs); !bounded)
    return Unexpected(std::move(bounded).error());
  auto key = kdf::derive_wrap_key(passphrase, *row.kdf_salt, costs);
  if (!key) return Unexpected(std::move(key).error());
  auto text = cipher::decrypt(*row.wrapped_master_seed, key->bytes());
  // There is no separate passphrase check. A wrong passphrase derives a wrong key and shows up as
  // a failed decryption, so every failure here gets this message.
  if (!text) return Unexpected(AppError::validation("incorrect passphrase"));
  // The decrypted text is the seed in base64 and as sensitive as the seed itself, hence the secret
  // type while it is decoded.
  SecretString seed_text = SecretString::take(std::move(*text));
  auto seed = base64_decode(seed_text.view());
  if (!seed) return Unexpected(AppError::encryption("decode seed: " + seed.error()));
  platform::SecretBytes bytes(std::move(*seed));
  // Callers rely on this length; show_recovery_phrase compares kSeedSize bytes without checking
  // this seed again.
  if (bytes.size() != kSeedSize)
    return Unexpected(AppError::encryption("decoded seed wrong length"));
  return bytes;
}

// The inverse of the decoding in unlock_with_recovery_phrase, so the words shown lead back to the
// same seed.
Expected<SecretString, AppError> phrase_of(std::span<const std::uint8_t> seed) {
  auto phrase = mnemonic::encode(seed);
  if (!phrase) return Unexpected(std::move(phrase).error());
  return SecretString::take(std::move(*phrase));
}

}  // namespace

KELVO_FIELDS(E2eeStatusReport, enabled, locked, key_version, mode, keystore_is_os_backed,
             finalize_pending);
KELVO_FIELDS_TO_JSON(E2eeStatusReport);

// Counts code points and not bytes, so "é" written as one code point counts once although it takes
// two bytes in UTF-8. Both limits are themselves allowed.
Expected<void, AppError> check_passphrase_rule(std::string_view passphrase) {
  const auto count = utf8::code_point_count(passphrase);
  if (count < kMinPassphraseChars)
    return Unexpected(AppError::validation("passphrase must be at least " +
                                           std::to_string(kMinPassphraseChars) + " characters"));
  if (count > kMaxPassphraseChars)
    return Unexpected(AppError::validation("passphrase must be at most " +
                                           std::to_string(kMaxPassphraseChars) + " characters"));
  return {};
}

// Fails when the mirror cannot be read. Trouble with the seed is reported as locked, so the rest
// of the status still reaches the caller.
Expected<E2eeStatusReport, AppError> E2eeService::status() const {
  auto row = read_row(*c_.data);
  if (!row) return Unexpected(std::move(row).error());
  E2eeStatusReport report;
  // Set before the test for a row, because it describes the device and holds without an enrolment
  // too.
  report.keystore_is_os_backed = c_.keys->is_os_backed();
  if (!*row) return report;
  const Row& state = **row;
  report.enabled = state.enrolled;
  report.key_version = state.key_version;
  report.mode = state.mode;
  report.finalize_pending = state.finalize_pending;
  if (state.enrolled) {
    // load_mode can put a matching archived seed back into its slot, so asking for the status may
    // itself unlock the device. It is skipped for a row that is not enrolled, where locked keeps
    // its default.
    auto mode = load_mode();
    report.locked = !mode || !std::holds_alternative<Unlocked>(*mode);
  }
  return report;
}

// Replaces the mirror row and nothing else: the seed slot and the journal's dirty marks stay as
// they are. It therefore fits a change that keeps the seed, since rows already uploaded are not
// sent again.
Expected<void, AppError> E2eeService::persist_local(const sync_messages::E2eeStatePayload& payload,
                                                    std::span<const std::uint8_t> salt,
                                                    std::int64_t key_version) const {
  const Row row = passphrase_row(payload, salt, key_version, now_millis(c_.clock));
  return storage::on_connection(*c_.data, [&](Connection& c) { return mirror::upsert(c, row); });
}

// To be called once the service has accepted the enrolment, with the key version it assigned.
Expected<void, AppError> E2eeService::apply_local_state_after_enrol(
    std::span<const std::uint8_t> seed, const sync_messages::E2eeStatePayload& payload,
    std::span<const std::uint8_t> salt, std::int64_t key_version) const {
  // The seed is stored first. If this fails, the mirror does not yet claim an enrolment whose seed
  // is missing here.
  if (auto written = c_.keys->write_slot(platform::kSyncMasterSeedSlot, seed); !written)
    return written;
  const Row row = passphrase_row(payload, salt, key_version, now_millis(c_.clock));
  // The row and the dirty marks go in through one call, since an enrolled mirror without the marks
  // would leave earlier uploads as plaintext.
  auto marked = storage::on_connection(
      *c_.data, [&](Connection& c) { return mirror::upsert_and_mark_all_dirty(c, row); });
  if (!marked) return Unexpected(std::move(marked).error());
  log_info("kelvo::sync", "[e2ee] enrol: marked " + std::to_string(*marked) +
                              " journal rows dirty for re-upload as ciphertext");
  return {};
}

Expected<void, AppError> E2eeService::apply_local_state_after_disable() const {
  // The seed is removed first; if that fails, the mirror still shows the enrolment and no journal
  // row has been marked.
  if (auto deleted = c_.keys->delete_slot(platform::kSyncMasterSeedSlot); !deleted) return deleted;
  // Clearing the mirror goes together with marking the rows, because what was uploaded as
  // ciphertext has to be sent again in plain form.
  auto marked = storage::on_connection(
      *c_.data, [](Connection& c) { return mirror::clear_and_mark_all_dirty(c); });
  if (!marked) return Unexpected(std::move(marked).error());
  log_info("kelvo::sync", "[e2ee] disable: marked " + std::to_string(*marked) +
                              " journal rows dirty for re-upload as plaintext");
  return {};
}

// Works from the mirror alone, without a request: the wrapped seed, salt and costs stored there
// are enough to test the passphrase.
Expected<void, AppError> E2eeService::unlock(std::string_view passphrase) const {
  auto row = read_row(*c_.data);
  if (!row) return Unexpected(std::move(row).error());
  if (!*row) return Unexpected(AppError::validation("not enrolled"));
  // Checked before unwrapping, because the row auto_enrol writes for device-key mode has no
  // wrapped seed; the caller gets a hint about the mode and not a missing-value error.
  if ((*row)->mode != kPassphrase)
    return Unexpected(AppError::sync_e2ee_wrong_mode(
        "account is in device-key mode; use recovery phrase or approval to unlock"));
  auto seed = unwrap_seed(**row, passphrase);
  if (!seed) return Unexpected(std::move(seed).error());
  // Storing the seed is the whole unlocking. No mode is kept in memory here; the next load_mode
  // finds the seed in the slot.
  return platform::write_slot_with_read_back(*c_.keys, platform::kSyncMasterSeedSlot,
                                             seed->bytes());
}

Expected<void, AppError> E2eeService::unlock_with_recovery_phrase(std::string_view phrase) const {
  // Decoded before any state is read, so a mistyped phrase is reported as such even on a device
  // that is not enrolled.
  auto seed = mnemonic::decode(phrase);
  if (!seed) return Unexpected(std::move(seed).error());
  auto row = read_row(*c_.data);
  if (!row) return Unexpected(std::move(row).error());
  if (!*row) return Unexpected(AppError::sync_e2ee_not_enrolled());
  const Row& state = **row;
  if (state.mode != kDeviceKey)
    return Unexpected(
        AppError::sync_e2ee_wrong_mode("account is in passphrase mode; use passphrase to unlock"));
  // The KCV is what ties a phrase to this account. A phrase from another account can decode just
  // as well, so without a KCV the unlock is refused.
  if (!state.kcv) return Unexpected(AppError::validation("missing KCV in local mirror"));
  // A stored value of another length points to a damaged mirror, and is reported apart from a
  // phrase that does not match.
  if (state.kcv->size() != 32)
    return Unexpected(AppError::validation("corrupt KCV in local mirror"));
  // Has to pass before the write below, or a foreign seed would replace the one in the slot.
  if (!verify_kcv(seed->bytes(), *state.kcv))
    return Unexpected(AppError::validation("recovery phrase doesn't match this account"));
  return platform::write_slot_with_read_back(*c_.keys, platform::kSyncMasterSeedSlot,
                                             seed->bytes());
}

// Takes the passphrase again even on an unlocked device, because the phrase is made from the seed
// it unwraps.
Expected<SecretString, AppError> E2eeService::show_recovery_phrase(
    std::string_view passphrase) const {
  auto row = read_row(*c_.data);
  if (!row) return Unexpected(std::move(row).error());
  if (!*row) return Unexpected(AppError::validation("not enrolled"));
  if ((*row)->mode != kPassphrase)
    return Unexpected(AppError::sync_e2ee_wrong_mode(
        "passphrase recovery is only available for passphrase accounts"));
  // The phrase shown must recover the account: that of the seed the
  // passphrase unwraps, whatever this device has cached.
  auto seed = unwrap_seed(**row, passphrase);
  if (!seed) return Unexpected(std::move(seed).error());
  auto cached = c_.keys->read_slot(platform::kSyncMasterSeedSlot);
  if (!cached) return Unexpected(std::move(cached).error());
  // The length is tested first, so that the comparison reads kSeedSize bytes from two buffers of
  // that size. CRYPTO_memcmp takes the same time wherever the bytes differ. A difference is logged
  // and does not hold back the phrase.
  if (*cached && ((*cached)->size() != kSeedSize ||
                  CRYPTO_memcmp((*cached)->bytes().data(), seed->bytes().data(), kSeedSize) != 0))
    log_warn("kelvo::sync",
             "[e2ee] cached master_seed differs from the seed the passphrase unwraps");
  return phrase_of(seed->bytes());
}

// A device-key account has no passphrase to unwrap a seed with, so the phrase comes from the
// cached one, and this works on an unlocked device.
Expected<SecretString, AppError> E2eeService::show_recovery_phrase_device_key() const {
  auto row = read_row(*c_.data);
  if (!row) return Unexpected(std::move(row).error());
  if (!*row) return Unexpected(AppError::sync_e2ee_not_enrolled());
  if ((*row)->mode != kDeviceKey)
    return Unexpected(AppError::sync_e2ee_wrong_mode(
        "account is in passphrase mode; use show_recovery_phrase with passphrase"));
  auto cached = c_.keys->read_slot(platform::kSyncMasterSeedSlot);
  if (!cached) return Unexpected(std::move(cached).error());
  // An empty slot is answered as locked. The archive is not searched here; load_mode does that.
  if (!*cached) return Unexpected(AppError::sync_e2ee_locked());
  // Tested before encoding, so a damaged slot gives an error and not a phrase that could not
  // restore the account.
  if ((*cached)->size() != kSeedSize)
    return Unexpected(AppError::encryption("cached master_seed wrong length"));
  return phrase_of((*cached)->bytes());
}

}  // namespace kelvo::sync::e2ee
