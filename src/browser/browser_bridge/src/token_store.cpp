#include "kelvo/browser_bridge/token_store.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "kelvo/base/base64.h"

namespace kelvo::browser_bridge {

using browser_types::BrowserFamily;

const std::array<BrowserKey, 8> kProbedBuilds = {{
    {BrowserFamily::Chromium, "chrome"},
    {BrowserFamily::Chromium, "brave"},
    {BrowserFamily::Chromium, "arc"},
    {BrowserFamily::Chromium, "edge"},
    {BrowserFamily::Chromium, "vivaldi"},
    {BrowserFamily::Firefox, "firefox"},
    {BrowserFamily::Firefox, "librewolf"},
    {BrowserFamily::Safari, "safari"},
}};

std::string account_name(const BrowserKey& key) {
  std::string account(browser_types::wire_value(key.family));
  account += ':';
  account += key.variant;
  return account;
}

std::optional<BrowserKey> key_of_account(std::string_view account) {
  const auto colon = account.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto family = account.substr(0, colon);
  for (const auto candidate :
       {BrowserFamily::Chromium, BrowserFamily::Firefox, BrowserFamily::Safari})
    if (browser_types::wire_value(candidate) == family)
      return BrowserKey{candidate, std::string(account.substr(colon + 1))};
  return std::nullopt;
}

Expected<void, std::string> KeyringTokenStore::set(const BrowserKey& key,
                                                   const std::string& token) {
  if (auto written = backend_->write(account_name(key), token); !written)
    return Unexpected(written.error());
  {
    std::unique_lock lock(cache_mutex_);
    cache_[key] = token;
  }
  append_paired(key);
  return {};
}

Expected<std::optional<std::string>, std::string> KeyringTokenStore::get(const BrowserKey& key) {
  {
    std::shared_lock lock(cache_mutex_);
    if (auto found = cache_.find(key); found != cache_.end()) return found->second;
  }
  auto read = backend_->read(account_name(key));
  if (!read) return Unexpected(read.error());
  {
    std::unique_lock lock(cache_mutex_);
    cache_[key] = *read;
  }
  if (*read) append_paired(key);
  return *read;
}

Expected<void, std::string> KeyringTokenStore::remove(const BrowserKey& key) {
  if (auto removed = backend_->remove(account_name(key)); !removed)
    return Unexpected(removed.error());
  {
    std::unique_lock lock(cache_mutex_);
    cache_[key] = std::nullopt;
  }
  std::unique_lock lock(paired_mutex_);
  std::erase(paired_, key);
  return {};
}

Expected<std::vector<BrowserKey>, std::string> KeyringTokenStore::list_paired() {
  std::shared_lock lock(paired_mutex_);
  return paired_;
}

void KeyringTokenStore::append_paired(const BrowserKey& key) {
  std::unique_lock lock(paired_mutex_);
  if (std::find(paired_.begin(), paired_.end(), key) == paired_.end()) paired_.push_back(key);
}

void KeyringTokenStore::load_paired_from_backend() {
  std::vector<BrowserKey> candidates(kProbedBuilds.begin(), kProbedBuilds.end());
  if (auto stored = backend_->accounts()) {
    std::sort(stored->begin(), stored->end());
    for (const auto& account : *stored) {
      auto key = key_of_account(account);
      if (key && std::find(candidates.begin(), candidates.end(), *key) == candidates.end())
        candidates.push_back(std::move(*key));
    }
  }
  std::vector<std::pair<BrowserKey, std::string>> found;
  for (const auto& key : candidates) {
    auto read = backend_->read(account_name(key));
    if (read && *read) found.emplace_back(key, std::move(**read));
  }
  // Only keys whose answer is (still) a token are listed: one removed while
  // the load read it keeps its newer answer.
  std::vector<BrowserKey> listed;
  {
    std::unique_lock lock(cache_mutex_);
    for (auto& [key, token] : found) {
      auto [entry, inserted] = cache_.try_emplace(key, std::move(token));
      if (entry->second) listed.push_back(key);
    }
  }
  std::unique_lock lock(paired_mutex_);
  for (const auto& key : paired_)
    if (std::find(listed.begin(), listed.end(), key) == listed.end()) listed.push_back(key);
  paired_ = std::move(listed);
}

std::string generate_token() {
  std::array<std::uint8_t, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("the system's random generator failed");
  auto token = base64url_encode(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return token;
}

bool tokens_equal(std::string_view presented, std::string_view stored) {
  // Tokens have one length, so the length tells nothing worth hiding.
  if (presented.size() != stored.size()) return false;
  return CRYPTO_memcmp(presented.data(), stored.data(), stored.size()) == 0;
}

Expected<void, std::string> replace_token(
    TokenStore& store, const BrowserKey& key, const std::string& token,
    const std::function<Expected<void, std::string>()>& deliver) {
  auto previous = store.get(key);
  if (!previous) return Unexpected(std::move(previous).error());
  if (auto stored = store.set(key, token); !stored) return stored;
  auto delivered = deliver();
  if (!delivered) {
    if (*previous)
      static_cast<void>(store.set(key, **previous));
    else
      static_cast<void>(store.remove(key));
  }
  return delivered;
}

}  // namespace kelvo::browser_bridge
