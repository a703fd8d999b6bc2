#pragma once
// The secret backends of the token store: files of the key store, one per
// account, and an in-memory one whose operations tests can make fail.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kelvo/browser_bridge/token_store.h"

namespace kelvo::platform {
class FileKeyStore;
}

namespace kelvo::browser_bridge {

// Each account is a slot named by the unpadded URL-safe Base64 of its bytes,
// so no variant ("../../x") names a path; the slots sit in a 0700 folder of
// 0600 files outside the data directory.
class FileSecretBackend final : public SecretBackend {
 public:
  explicit FileSecretBackend(std::filesystem::path directory);
  ~FileSecretBackend() override;

  Expected<std::optional<std::string>, std::string> read(std::string_view account) const override;
  Expected<void, std::string> write(std::string_view account,
                                    std::string_view secret) const override;
  Expected<void, std::string> remove(std::string_view account) const override;
  Expected<std::vector<std::string>, std::string> accounts() const override;

 private:
  std::unique_ptr<platform::FileKeyStore> store_;
};

class MemorySecretBackend final : public SecretBackend {
 public:
  enum class Operation { Read, Write, Remove, Accounts };

  Expected<std::optional<std::string>, std::string> read(std::string_view account) const override;
  Expected<void, std::string> write(std::string_view account,
                                    std::string_view secret) const override;
  Expected<void, std::string> remove(std::string_view account) const override;
  Expected<std::vector<std::string>, std::string> accounts() const override;

  // Makes every later call of the operation fail with `text`; nullopt heals it.
  void fail(Operation operation, std::optional<std::string> text);
  // Makes reads of one account fail with `text`.
  void fail_reads_of(std::string account, std::string text);
  std::size_t reads() const;
  std::map<std::string, std::string> secrets() const;

 private:
  std::optional<std::string> failure(Operation operation) const;

  mutable std::mutex mutex_;
  mutable std::size_t reads_ = 0;
  // The backend interface is const, as a keychain holds no state of ours.
  mutable std::map<std::string, std::string> secrets_;
  std::map<Operation, std::string> failures_;
  std::map<std::string, std::string> failing_reads_;
};

}  // namespace kelvo::browser_bridge
