#pragma once
// An in-memory key store for tests: slots are kept as the same Base64 text the
// real store writes, every call is recorded, and any operation can be told to
// fail with a given description.

#include <map>
#include <mutex>
#include <vector>

#include "kelvo/platform/text_slot_key_store.h"

namespace kelvo::platform {

class FakeKeyStore final : public TextSlotKeyStore {
 public:
  enum class Operation { Read, Write, Delete };

  explicit FakeKeyStore(bool os_backed = false) : os_backed_(os_backed) {}

  bool is_os_backed() const override { return os_backed_; }

  // Every later call of `operation` fails with `reason` until cleared.
  void fail(Operation operation, std::string reason);
  void clear_failures();
  // The stored text of a slot, exactly as kept.
  std::optional<std::string> stored_text(std::string_view slot) const;
  void set_stored_text(std::string_view slot, std::string text);
  // "read <slot>", "write <slot>", "delete <slot>", in call order.
  std::vector<std::string> calls() const;

 protected:
  std::optional<std::string> check_slot(std::string_view) const override { return std::nullopt; }
  Expected<std::optional<std::string>, PlatformError> read_text(
      std::string_view slot) const override;
  Expected<void, PlatformError> write_text(std::string_view slot,
                                           const std::string& text) const override;
  Expected<void, PlatformError> remove_text(std::string_view slot) const override;

 private:
  std::optional<std::string> failure_for(Operation operation, std::string_view slot,
                                         std::string_view verb) const;

  const bool os_backed_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::string, std::less<>> slots_;
  std::map<Operation, std::string> failures_;
  mutable std::vector<std::string> calls_;
};

}  // namespace kelvo::platform
