#pragma once
// Requests that carry a credential the extension never sees: the request is
// matched against the extension's declared secret references, the values are
// read by the host and put into their declared headers, and every form of
// them is redacted from the reply. At most four such requests of one
// extension run at once; each uses a client of its own that follows no
// redirect and reaches only public addresses.

#include <utility>  // before Boost: Asio uses std::exchange without including it

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/network/scoped_fetch.h"
#include "kelvo/network_rules/secret_refs.h"
#include "secret_sources.h"

namespace kelvo::extension_permissions {
class ExtensionPermissionRegistry;
}

namespace kelvo::network {

inline constexpr std::size_t kSecretPermits = 4;

// The process-wide state of secret requests: the keychain session and the
// parallel-request permits per extension, kept for the run.
class SecretRuntime {
 public:
  explicit SecretRuntime(std::shared_ptr<KeychainReader> reader,
                         std::chrono::milliseconds keychain_limit = std::chrono::seconds(60))
      : reader_(std::move(reader)), keychain_limit_(keychain_limit) {}

  class Permit {
   public:
    explicit Permit(std::shared_ptr<std::atomic<std::size_t>> taken) : taken_(std::move(taken)) {}
    Permit(Permit&& other) noexcept = default;
    Permit& operator=(Permit&&) = delete;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() {
      if (taken_) --*taken_;
    }

   private:
    std::shared_ptr<std::atomic<std::size_t>> taken_;
  };

  // One of the extension's four permits, or TooManyParallel without waiting.
  kelvo::Expected<Permit, SecretError> acquire(const std::string& extension_id);

  // Blocks: the keychain item, one read of a lookup key at a time.
  kelvo::Expected<platform::SecretBytes, SecretError> read_keychain(
      const std::string& lookup_key, const std::string& service,
      const std::optional<std::string>& account);

  // The keychain reader and read limit; the network tests put a fake here.
  void replace_keychain(std::shared_ptr<KeychainReader> reader, std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<std::atomic<std::size_t>>> limits_;
  std::shared_ptr<KeychainReader> reader_;
  std::chrono::milliseconds keychain_limit_;
  KeychainSession keychain_;
};

// The extension's validated declarations; "Invalid secret reference
// declaration" when it registered none.
kelvo::Expected<std::vector<network_rules::SecretRefDecl>, kelvo::AppError> secret_refs(
    const extension_permissions::ExtensionPermissionRegistry& registry,
    const std::string& extension_id);

struct SecretFetch {
  FetchRequest request;
  std::vector<std::string> secret_refs;
  std::optional<std::string> caller;
  std::filesystem::path home;
  std::vector<std::filesystem::path> deny_roots;  // the application's own directories
};

// The "fetch_url" reply shape, redacted; every failure is a permission error.
boost::asio::awaitable<kelvo::Expected<kelvo::Json, kelvo::AppError>> fetch_url_with_secrets(
    std::shared_ptr<NetworkServices> services, std::shared_ptr<SecretRuntime> runtime,
    std::shared_ptr<const extension_permissions::ExtensionPermissionRegistry> registry,
    SecretFetch fetch);

}  // namespace kelvo::network
