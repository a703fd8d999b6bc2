#pragma once
// The operations on the account's encryption state that a sync run needs:
// the local mode, the daily reconciliation with the service, the first
// contact of a device, device-key enrolment and the finalize. Built for one
// call over the client, the key store and the main database; storage and the
// key store run on the blocking pool, and no connection is held across a
// request.
//
// No seed is destroyed on the service's word: where the service's state
// makes this device drop its seed, the seed first joins the archive slot, and
// load_mode brings back an archived seed that the mirror's key check value
// accepts.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "kelvo/auth/api_client.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/base/secret_string.h"
#include "kelvo/sync/e2ee/mode.h"

namespace kelvo {
class Clock;
}
namespace kelvo::host {
class TaskExecutor;
}
namespace kelvo::storage {
class DataStore;
}

namespace kelvo::sync::e2ee {

inline constexpr std::uint64_t kReconcileIntervalSecs = 86'400;
inline constexpr std::size_t kMinPassphraseChars = 12;
inline constexpr std::size_t kMaxPassphraseChars = 256;

// The reply of the status commands.
struct E2eeStatusReport {
  bool enabled = false;
  bool locked = false;
  std::optional<std::int64_t> key_version;
  std::optional<std::string> mode;
  bool keystore_is_os_backed = false;
  bool finalize_pending = false;
};
void to_json(kelvo::Json& out, const E2eeStatusReport& report);

// 12 to 256 Unicode scalar values, nothing trimmed.
Expected<void, AppError> check_passphrase_rule(std::string_view passphrase);

struct E2eeContext {
  const auth::ApiClient& client;
  std::shared_ptr<platform::KeyStore> keys;
  std::shared_ptr<storage::DataStore> data;
  host::TaskExecutor& blocking;
  const Clock& clock;
  // Unix seconds of the last completed reconciliation of this application; 0 before the first.
  std::atomic<std::uint64_t>& last_reconciliation;
};

class E2eeService {
 public:
  explicit E2eeService(E2eeContext context) : c_(context) {}

  // Blocking: Off without an enrolled row; Unlocked with a seed the row's key
  // check value accepts (restored from the archive when needed); else Locked.
  Expected<E2eeMode, AppError> load_mode() const;

  // Blocking. Errors of the mode count as locked.
  Expected<E2eeStatusReport, AppError> status() const;
  // The mirror row of a passphrase state the service accepted.
  Expected<void, AppError> persist_local(const sync_messages::E2eeStatePayload& payload,
                                         std::span<const std::uint8_t> salt,
                                         std::int64_t key_version) const;
  // The seed cached, then the row and every journal row dirty in one transaction.
  Expected<void, AppError> apply_local_state_after_enrol(
      std::span<const std::uint8_t> seed, const sync_messages::E2eeStatePayload& payload,
      std::span<const std::uint8_t> salt, std::int64_t key_version) const;
  // The seed slot emptied, then the row gone and every journal row dirty in one transaction.
  Expected<void, AppError> apply_local_state_after_disable() const;
  // Blocking, one derivation: the passphrase's seed into the slot, read back.
  Expected<void, AppError> unlock(std::string_view passphrase) const;
  Expected<void, AppError> unlock_with_recovery_phrase(std::string_view phrase) const;
  // The phrase of the seed the passphrase unwraps (one derivation).
  Expected<SecretString, AppError> show_recovery_phrase(std::string_view passphrase) const;
  Expected<SecretString, AppError> show_recovery_phrase_device_key() const;

  // The account-changing operations; their callers hold the sync lock.
  auth::ApiResult<SecretString> enrol(std::string token, SecretString passphrase) const;
  auth::ApiResult<void> recover_with_mnemonic(std::string token, SecretString phrase,
                                              SecretString new_passphrase,
                                              std::optional<std::string> verify_with_payload) const;
  auth::ApiResult<void> rotate(std::string token, SecretString old_passphrase,
                               SecretString new_passphrase) const;
  auth::ApiResult<void> disable(std::string token) const;
  // Also forgets the journal and the cursor, with the mirror row.
  auth::ApiResult<sync_messages::ResetResponse> reset(std::string token) const;

  auth::ApiResult<std::optional<E2eeMode>> reconcile_server_state_if_due(std::string token) const;
  // The mode it decided, if any, and whether the reconciliation counts as done.
  auth::ApiResult<std::pair<std::optional<E2eeMode>, bool>> reconcile_inner(
      std::string token) const;
  auth::ApiResult<E2eeMode> ensure_mirror_and_load_mode(std::string token) const;
  auth::ApiResult<void> auto_enrol(std::string token) const;
  // Only with finalize pending and no journal row left to re-send.
  auth::ApiResult<void> finalize_if_pending(std::string token, std::int64_t pulled_through) const;

 private:
  E2eeContext c_;
};

}  // namespace kelvo::sync::e2ee
