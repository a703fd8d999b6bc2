#pragma once
// Cloud sync's front door: one "sync_run" (settle the encryption state with
// the service, enrol an unencrypted account in device-key mode, run the
// round, finalize), the journal's maintenance, and the lock that serialises
// runs and resets. install() registers the SyncService.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/auth/api_client.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/sync/e2ee/e2ee_service.h"
#include "kelvo/sync/planning.h"
#include "kelvo/sync/round.h"

namespace kelvo {
class Clock;
}
namespace kelvo::auth {
class AuthSession;
}
namespace kelvo::host {
class ManagedState;
class TaskExecutor;
struct InstallEnv;
}  // namespace kelvo::host
namespace kelvo::platform {
class KeyStore;
}
namespace kelvo::storage {
class DataStore;
}

namespace kelvo::sync {
namespace e2ee {
class PairingSessionStore;
}

class RunLock;

class SyncService {
 public:
  SyncService(std::shared_ptr<const auth::ApiClient> client,
              std::shared_ptr<const auth::AuthSession> session,
              std::shared_ptr<platform::KeyStore> keys, std::shared_ptr<storage::DataStore> data,
              host::TaskExecutor& blocking, std::shared_ptr<const Clock> clock);
  ~SyncService();

  host::TaskExecutor& blocking() const { return blocking_; }

  // One whole sync; waits for a run or reset in progress.
  auth::ApiResult<SyncRunReport> run(std::vector<LocalItemSource> sources);
  // Forgets the journal and the cursor; waits like run().
  auth::ApiResult<void> reset();
  // Blocking.
  Expected<SyncStatus, AppError> status() const;
  Expected<void, AppError> mark_tombstone(const std::string& item_id,
                                          const std::string& category_id) const;

  // The encryption state's service over this application's client, key store and database.
  e2ee::E2eeService e2ee();
  // The encryption commands that change the account or the cached seed; each
  // waits for a run or reset in progress, and they need a session except
  // unlocking with the phrase.
  auth::ApiResult<SecretString> e2ee_enrol(SecretString passphrase);
  auth::ApiResult<void> e2ee_unlock(SecretString passphrase);
  auth::ApiResult<void> e2ee_unlock_with_phrase(SecretString phrase);
  auth::ApiResult<void> e2ee_recover(SecretString phrase, SecretString new_passphrase,
                                     std::optional<std::string> verify_with_payload);
  auth::ApiResult<void> e2ee_rotate(SecretString old_passphrase, SecretString new_passphrase);
  auth::ApiResult<void> e2ee_disable();
  auth::ApiResult<sync_messages::ResetResponse> e2ee_reset();
  // The opened seed of an awaiting pairing into the key store, then the mirror.
  auth::ApiResult<void> e2ee_pairing_confirm(e2ee::PairingSessionStore& store, std::string id);
  // The session's bearer token, or "Not logged in".
  Expected<std::string, AppError> session_token() const;

 private:
  auth::ApiResult<SyncRunReport> run_unlocked(std::vector<LocalItemSource> sources);

  // The sync lock held for an encryption command, with the session's token
  // when the command needs one.
  struct E2eeTurn;
  enum class E2eeLogin { Needed, NotNeeded };
  // The opening steps those commands share, in their order: the rule of the
  // passphrase the command sets (null when it sets none), the token, the lock.
  auth::ApiResult<E2eeTurn> e2ee_turn(const SecretString* new_passphrase, E2eeLogin login);

  std::shared_ptr<const auth::ApiClient> client_;
  std::shared_ptr<const auth::AuthSession> session_;
  std::shared_ptr<platform::KeyStore> keys_;
  std::shared_ptr<storage::DataStore> data_;
  host::TaskExecutor& blocking_;
  std::shared_ptr<const Clock> clock_;
  std::atomic<std::uint64_t> last_reconciliation_{0};
  std::unique_ptr<RunLock> lock_;
};

void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::sync
