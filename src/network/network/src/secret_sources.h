#pragma once
// Where secret values come from: a string inside a JSON file under home, or
// an item of the system keychain. Values are read afresh for every request,
// held only in wiping buffers, and errors carry no path, service or data.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/base/secret_string.h"
#include "kelvo/network_rules/secret_refs.h"
#include "kelvo/platform/key_store.h"

namespace kelvo::network {

using network_rules::SecretError;
using SecretValue = kelvo::Expected<SecretString, SecretError>;

inline constexpr std::size_t kSecretSourceLimit = 1'048'576;

// The string at an RFC 6901 pointer of a JSON document, or InvalidValue. The
// document is walked once and only the string pointed at is kept.
SecretValue extract_json_secret(std::string_view data, std::string_view pointer);

// Blocks. `path` begins with "~/"; the file is judged again where it resolves.
SecretValue read_json_file_secret(std::string_view path, std::string_view pointer,
                                  const std::filesystem::path& home,
                                  const std::vector<std::filesystem::path>& extra_denied_roots);

class KeychainReader {
 public:
  virtual ~KeychainReader() = default;
  // Blocks: the item's data, or why not.
  virtual kelvo::Expected<platform::SecretBytes, SecretError> read(
      const std::string& service, const std::optional<std::string>& account) = 0;
};

// This platform's keychain: none that keeps one program's items from another,
// so every read is unsupported.
std::shared_ptr<KeychainReader> system_keychain_reader();

// One per process. Reads of one lookup key (extension id ":" reference name)
// reach the reader one after another, and a user's refusal sticks for the run.
class KeychainSession {
 public:
  // Blocks at most `limit`, the wait for the key's turn included; the reader
  // call goes on past it in the background, holding the turn until it returns.
  kelvo::Expected<platform::SecretBytes, SecretError> read(
      const std::string& lookup_key, std::shared_ptr<KeychainReader> reader,
      const std::string& service, const std::optional<std::string>& account,
      std::chrono::milliseconds limit);

 private:
  struct Entry;
  std::shared_ptr<Entry> entry(const std::string& lookup_key);

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
};

// Keychain data as the secret: UTF-8 text untrimmed, or the string at `pointer`.
SecretValue keychain_secret(const platform::SecretBytes& data,
                            const std::optional<std::string>& pointer);

}  // namespace kelvo::network
