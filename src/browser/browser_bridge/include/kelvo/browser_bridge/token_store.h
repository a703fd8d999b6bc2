#pragma once
// The pairing tokens, one per browser build, kept by a secret backend so that
// a pairing outlives the run. The store answers from memory once a build has
// an answer, which keeps the backend out of the connection path.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/browser_types/records.h"

namespace kelvo::browser_bridge {

using browser_types::BrowserKey;

// The service the tokens are stored under.
inline constexpr std::string_view kTokenService = "kelvo-browser-bridge";

// Raw secret storage addressed by account name ("chromium:chrome").
class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  virtual Expected<std::optional<std::string>, std::string> read(
      std::string_view account) const = 0;
  virtual Expected<void, std::string> write(std::string_view account,
                                            std::string_view secret) const = 0;
  // Removing an account that holds nothing succeeds.
  virtual Expected<void, std::string> remove(std::string_view account) const = 0;
  // Every account that holds a secret, in no particular order.
  virtual Expected<std::vector<std::string>, std::string> accounts() const = 0;
};

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual Expected<void, std::string> set(const BrowserKey& key, const std::string& token) = 0;
  virtual Expected<std::optional<std::string>, std::string> get(const BrowserKey& key) = 0;
  virtual Expected<void, std::string> remove(const BrowserKey& key) = 0;
  virtual Expected<std::vector<BrowserKey>, std::string> list_paired() = 0;
};

// The builds looked for first when the stored tokens are loaded, in order.
extern const std::array<BrowserKey, 8> kProbedBuilds;

// "chromium:chrome": the family's wire value, a colon, the variant as it came.
std::string account_name(const BrowserKey& key);
// The key an account names, if its family is one of the three.
std::optional<BrowserKey> key_of_account(std::string_view account);

class KeyringTokenStore final : public TokenStore {
 public:
  explicit KeyringTokenStore(std::shared_ptr<const SecretBackend> backend)
      : backend_(std::move(backend)) {}

  Expected<void, std::string> set(const BrowserKey& key, const std::string& token) override;
  Expected<std::optional<std::string>, std::string> get(const BrowserKey& key) override;
  Expected<void, std::string> remove(const BrowserKey& key) override;
  Expected<std::vector<BrowserKey>, std::string> list_paired() override;

  // Reads every stored account (the probed builds first, in their order,
  // then the others by name) into the cache and the paired list. Answers
  // recorded meanwhile by set, get or remove are newer and stay; keys they
  // listed stay listed. Failures leave a build out, to be read on its next get.
  void load_paired_from_backend();

 private:
  void append_paired(const BrowserKey& key);

  std::shared_ptr<const SecretBackend> backend_;
  std::shared_mutex cache_mutex_;
  std::unordered_map<BrowserKey, std::optional<std::string>, browser_types::BrowserKeyHash> cache_;
  std::shared_mutex paired_mutex_;
  std::vector<BrowserKey> paired_;
};

// 32 random bytes from the system's generator as 43 characters of unpadded
// URL-safe Base64.
std::string generate_token();

// Compares in time independent of where the texts differ.
bool tokens_equal(std::string_view presented, std::string_view stored);

// Stores `token` for the build, then calls `deliver`. When delivery fails, the
// build's previous token is put back (or the new one removed), so a companion
// paired before keeps its access; delivery's error is the answer.
Expected<void, std::string> replace_token(
    TokenStore& store, const BrowserKey& key, const std::string& token,
    const std::function<Expected<void, std::string>()>& deliver);

}  // namespace kelvo::browser_bridge
