#include "kelvo/platform/key_store_fake.h"

namespace kelvo::platform {

void FakeKeyStore::fail(Operation operation, std::string reason) {
  std::lock_guard lock(mutex_);
  failures_[operation] = std::move(reason);
}

void FakeKeyStore::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

std::optional<std::string> FakeKeyStore::stored_text(std::string_view slot) const {
  std::lock_guard lock(mutex_);
  const auto it = slots_.find(slot);
  if (it == slots_.end()) return std::nullopt;
  return it->second;
}

void FakeKeyStore::set_stored_text(std::string_view slot, std::string text) {
  std::lock_guard lock(mutex_);
  slots_[std::string(slot)] = std::move(text);
}

std::vector<std::string> FakeKeyStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<std::string> FakeKeyStore::failure_for(Operation operation, std::string_view slot,
                                                     std::string_view verb) const {
  calls_.push_back(std::string(verb) + " " + std::string(slot));
  const auto it = failures_.find(operation);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

Expected<std::optional<std::string>, PlatformError> FakeKeyStore::read_text(
    std::string_view slot) const {
  std::lock_guard lock(mutex_);
  if (auto failure = failure_for(Operation::Read, slot, "read"))
    return Unexpected(PlatformError::os_api(*failure));
  const auto it = slots_.find(slot);
  if (it == slots_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Expected<void, PlatformError> FakeKeyStore::write_text(std::string_view slot,
                                                       const std::string& text) const {
  std::lock_guard lock(mutex_);
  if (auto failure = failure_for(Operation::Write, slot, "write"))
    return Unexpected(PlatformError::os_api(*failure));
  slots_[std::string(slot)] = text;
  return {};
}

Expected<void, PlatformError> FakeKeyStore::remove_text(std::string_view slot) const {
  std::lock_guard lock(mutex_);
  if (auto failure = failure_for(Operation::Delete, slot, "delete"))
    return Unexpected(PlatformError::os_api(*failure));
  const auto it = slots_.find(slot);
  if (it != slots_.end()) slots_.erase(it);
  return {};
}

}  // namespace kelvo::platform
