/*
 * Keeps secrets in a map and fails on demand. Each interface operation takes the mutex, looks for
 * an injected failure and only then touches the map, so a failed write or remove changes nothing.
 * Failures are set through fail and fail_reads_of, while reads and secrets let a caller inspect
 * what happened.
 */
#include "secret_backends.h"

namespace kelvo::browser_bridge {

// Expects the caller to hold the mutex, which is not recursive; locking here again would deadlock.
std::optional<std::string> MemorySecretBackend::failure(Operation operation) const {
  if (auto found = failures_.find(operation); found != failures_.end()) return found->second;
  return std::nullopt;
}

Expected<std::optional<std::string>, std::string> MemorySecretBackend::read(
    std::string_view account) const {
  std::lock_guard lock(mutex_);
  // Counted before the failure checks, so failed reads count too.
  ++reads_;
  if (auto text = failure(Operation::Read)) return Unexpected(*text);
  // An operation-wide failure has already won over this per-account one.
  if (auto found = failing_reads_.find(std::string(account)); found != failing_reads_.end())
    return Unexpected(found->second);
  if (auto found = secrets_.find(std::string(account)); found != secrets_.end())
    return std::optional<std::string>(found->second);
  // A missing account is a success holding nullopt, distinct from an error.
  return std::optional<std::string>();
}

Expected<void, std::string> MemorySecretBackend::write(std::string_view account,
                                                       std::string_view secret) const {
  std::lock_guard lock(mutex_);
  if (auto text = failure(Operation::Write)) return Unexpected(*text);
  secrets_[std::string(account)] = std::string(secret);
  return {};
}

Expected<void, std::string> MemorySecretBackend::remove(std::string_view account) const {
  std::lock_guard lock(mutex_);
  if (auto text = failure(Operation::Remove)) return Unexpected(*text);
  // Removing an absent account succeeds as well.
  secrets_.erase(std::string(account));
  return {};
}

Expected<std::vector<std::string>, std::string> MemorySecretBackend::accounts() const {
  std::lock_guard lock(mutex_);
  if (auto text = failure(Operation::Accounts)) return Unexpected(*text);
  std::vector<std::string> out;
  for (const auto& [account, secret] : secrets_) out.push_back(account);
  return out;
}

void MemorySecretBackend::fail(Operation operation, std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  if (text)
    failures_[operation] = std::move(*text);
  else
    failures_.erase(operation);
}

void MemorySecretBackend::fail_reads_of(std::string account, std::string text) {
  std::lock_guard lock(mutex_);
  failing_reads_[std::move(account)] = std::move(text);
}

std::size_t MemorySecretBackend::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

// Returns a copy and ignores injected failures, so it works even while reads are made to fail.
std::map<std::string, std::string> MemorySecretBackend::secrets() const {
  std::lock_guard lock(mutex_);
  return secrets_;
}

}  // namespace kelvo::browser_bridge
