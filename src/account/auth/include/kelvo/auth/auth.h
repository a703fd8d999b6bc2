#pragma once
// The account session: who is signed in and the bearer token of the account
// service. The token stays in the core: it lives in memory in AuthState and
// on disk only in the key store's slot "account-session-token-v1"; the
// session file "auth.dat" (0600, in the data directory) keeps the user.
// install() registers the ApiClient, the AuthState and the AuthSession.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kelvo/auth/api_client.h"
#include "kelvo/auth/login_messages.h"
#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/guarded.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/base/secret_string.h"

namespace kelvo::host {
class EventBus;
class JsonStore;
class ManagedState;
class TaskExecutor;
struct InstallEnv;
}  // namespace kelvo::host
namespace kelvo::platform {
class KeyStore;
}

namespace kelvo::auth {

inline constexpr const char* kSessionFile = "auth.dat";
inline constexpr const char* kAuthChangedEvent = "kelvo:auth-changed";

// The current session; signed in exactly when the token is present. Each value
// has its own lock, taken one at a time (token first).
struct AuthState {
  Guarded<std::optional<SecretString>> token;
  Guarded<std::optional<AuthUser>> user;
};

// A copy of the token; "Not logged in" without one, Lock when poisoned.
Expected<SecretString, AppError> read_token(AuthState& state);

// The stored session: the token's slot and the session file.
class SessionStore {
 public:
  SessionStore(std::shared_ptr<host::JsonStore> file, std::shared_ptr<platform::KeyStore> keys);

  // The slot, then the file; a failure leaves neither.
  Expected<void, AppError> save(const SecretString& token, const AuthUser& user) const;
  // Nothing without a stored token. A token the file holds never counts and is
  // removed; a missing or bad user clears the stored session.
  Expected<std::optional<std::pair<SecretString, AuthUser>>, AppError> load() const;
  Expected<void, AppError> clear() const;

 private:
  std::shared_ptr<host::JsonStore> file_;
  std::shared_ptr<platform::KeyStore> keys_;
};

// Sign-in, sign-out and restore over the state, the store and the windows'
// event "kelvo:auth-changed".
class AuthSession {
 public:
  AuthSession(std::shared_ptr<AuthState> state, SessionStore store,
              std::shared_ptr<host::EventBus> bus, host::TaskExecutor& blocking);

  AuthState& state() const { return *state_; }
  host::TaskExecutor& blocking() const { return blocking_; }

  // {"isLoggedIn": …, "user": …}
  Expected<kelvo::Json, AppError> view() const;
  // Stores, then sets the state, then tells the windows.
  Expected<void, AppError> sign_in(SecretString token, const AuthUser& user) const;
  // Clears the state and the stored session (its failure ignored) and tells the windows.
  Expected<void, AppError> sign_out() const;
  // The stored session into the state; null when there is none.
  Expected<kelvo::Json, AppError> load_cached() const;
  // Signs out when `error` shows the service refused the token.
  void purge_if_expired(const AppError& error) const;

 private:
  void emit(const kelvo::Json& payload) const;

  std::shared_ptr<AuthState> state_;
  SessionStore store_;
  std::shared_ptr<host::EventBus> bus_;
  host::TaskExecutor& blocking_;
};

void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::auth
