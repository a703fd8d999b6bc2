#include "kelvo/auth/auth.h"

#include <span>

#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/json_store.h"
#include "kelvo/platform/key_store.h"

namespace kelvo::auth {

namespace {

constexpr const char* kUserKey = "user";
constexpr const char* kLegacyTokenKey = "token";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

kelvo::Json signed_out_view() {
  kelvo::Json out;
  out["isLoggedIn"] = false;
  out["user"] = nullptr;
  return out;
}

kelvo::Json signed_in_view(const AuthUser& user) {
  kelvo::Json out;
  out["isLoggedIn"] = true;
  out["user"] = user;
  return out;
}

}  // namespace

Expected<SecretString, AppError> read_token(AuthState& state) {
  auto copied =
      state.token.with([](std::optional<SecretString>& token) -> std::optional<SecretString> {
        if (!token) return std::nullopt;
        return SecretString(token->view());
      });
  if (!copied) return Unexpected(AppError::lock());
  if (!*copied) return Unexpected(AppError::auth("Not logged in"));
  return std::move(**copied);
}

SessionStore::SessionStore(std::shared_ptr<host::JsonStore> file,
                           std::shared_ptr<platform::KeyStore> keys)
    : file_(std::move(file)), keys_(std::move(keys)) {}

Expected<void, AppError> SessionStore::save(const SecretString& token, const AuthUser& user) const {
  if (auto written = keys_->write_slot(platform::kSessionTokenSlot, bytes_of(token.view()));
      !written)
    return Unexpected(std::move(written).error());
  const auto previous = file_->get(kUserKey);
  file_->set(kUserKey, kelvo::Json(user));
  file_->remove(kLegacyTokenKey);
  if (auto saved = file_->save(); !saved) {
    if (previous) {
      file_->set(kUserKey, *previous);
    } else {
      file_->remove(kUserKey);
    }
    static_cast<void>(keys_->delete_slot(platform::kSessionTokenSlot));
    return Unexpected(AppError::other("Failed to save auth store: " + saved.error().message()));
  }
  return {};
}

Expected<std::optional<std::pair<SecretString, AuthUser>>, AppError> SessionStore::load() const {
  using Session = std::optional<std::pair<SecretString, AuthUser>>;
  // A token kept in the file is readable by anyone who can read the file.
  if (file_->remove(kLegacyTokenKey)) {
    log_warn("kelvo::auth", "[auth] Removed a session token from the auth store file");
    static_cast<void>(file_->save());
  }
  auto slot = keys_->read_slot(platform::kSessionTokenSlot);
  if (!slot) return Unexpected(std::move(slot).error());
  if (!*slot || (*slot)->size() == 0) return Session();
  const auto& bytes = (*slot)->bytes();
  SecretString token(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const auto stored_user = file_->get(kUserKey);
  auto user = stored_user ? read_auth_user(*stored_user)
                          : Expected<AuthUser, std::string>(Unexpected(std::string("missing")));
  if (!user) {
    log_warn("kelvo::auth", "[auth] Missing or invalid user in auth store, clearing auth store");
    static_cast<void>(clear());
    return Session();
  }
  return Session(std::in_place, std::move(token), std::move(*user));
}

Expected<void, AppError> SessionStore::clear() const {
  auto deleted = keys_->delete_slot(platform::kSessionTokenSlot);
  file_->remove(kUserKey);
  file_->remove(kLegacyTokenKey);
  if (auto saved = file_->save(); !saved)
    return Unexpected(AppError::other("Failed to save auth store: " + saved.error().message()));
  if (!deleted) return Unexpected(std::move(deleted).error());
  return {};
}

AuthSession::AuthSession(std::shared_ptr<AuthState> state, SessionStore store,
                         std::shared_ptr<host::EventBus> bus, host::TaskExecutor& blocking)
    : state_(std::move(state)),
      store_(std::move(store)),
      bus_(std::move(bus)),
      blocking_(blocking) {}

Expected<kelvo::Json, AppError> AuthSession::view() const {
  auto signed_in =
      state_->token.with([](std::optional<SecretString>& token) { return token.has_value(); });
  if (!signed_in) return Unexpected(AppError::lock());
  auto user = state_->user.get();
  if (!user) return Unexpected(AppError::lock());
  kelvo::Json out;
  out["isLoggedIn"] = *signed_in;
  out["user"] = *user ? kelvo::Json(**user) : kelvo::Json(nullptr);
  return out;
}

Expected<void, AppError> AuthSession::sign_in(SecretString token, const AuthUser& user) const {
  if (auto saved = store_.save(token, user); !saved) return saved;
  if (!state_->token.with([&](std::optional<SecretString>& held) { held = std::move(token); }))
    return Unexpected(AppError::lock());
  if (!state_->user.with([&](std::optional<AuthUser>& held) { held = user; }))
    return Unexpected(AppError::lock());
  emit(signed_in_view(user));
  return {};
}

Expected<void, AppError> AuthSession::sign_out() const {
  if (!state_->token.with([](std::optional<SecretString>& held) { held.reset(); }))
    return Unexpected(AppError::lock());
  if (!state_->user.with([](std::optional<AuthUser>& held) { held.reset(); }))
    return Unexpected(AppError::lock());
  static_cast<void>(store_.clear());
  emit(signed_out_view());
  return {};
}

Expected<kelvo::Json, AppError> AuthSession::load_cached() const {
  auto stored = store_.load();
  if (!stored) return Unexpected(std::move(stored).error());
  if (!*stored) return kelvo::Json(nullptr);
  auto& [token, user] = **stored;
  if (!state_->token.with([&](std::optional<SecretString>& held) { held = std::move(token); }))
    return Unexpected(AppError::lock());
  if (!state_->user.with([&](std::optional<AuthUser>& held) { held = user; }))
    return Unexpected(AppError::lock());
  return signed_in_view(user);
}

void AuthSession::purge_if_expired(const AppError& error) const {
  if (error.variant() != AppError::Variant::Auth) return;
  const std::string& text = error.text();
  if (text.find("Token expired") == std::string::npos &&
      text.find("Not logged in") == std::string::npos && text.find("401") == std::string::npos)
    return;
  log_warn("kelvo::auth", "[sync] auth token expired or invalid; purging local auth state");
  static_cast<void>(state_->token.with([](std::optional<SecretString>& held) { held.reset(); }));
  static_cast<void>(state_->user.with([](std::optional<AuthUser>& held) { held.reset(); }));
  static_cast<void>(store_.clear());
  emit(signed_out_view());
}

void AuthSession::emit(const kelvo::Json& payload) const {
  if (bus_) bus_->emit(kAuthChangedEvent, payload);
}

}  // namespace kelvo::auth
