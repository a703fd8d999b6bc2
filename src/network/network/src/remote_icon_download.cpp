/*
 * Downloads a remote icon on behalf of an extension. A caller is checked with check_caller, which
 * download does not repeat. download first builds the extension's LAN policy, then makes a scoped
 * fetch under it and passes on the status, the final URL and the body. The object shares ownership
 * of the services, the permissions and the store it works with.
 */
#include "remote_icon_download.h"

#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/network/lan_hosts.h"
#include "kelvo/network/network.h"
#include "kelvo/network/scoped_fetch.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::network {

namespace {

constexpr std::uint64_t kRemoteIconTimeoutMs = 10'000;

class RemoteIconDownload final : public remote_icons::IconDownload {
 public:
  RemoteIconDownload(
      std::shared_ptr<NetworkServices> services,
      std::shared_ptr<const extension_permissions::ExtensionPermissionRegistry> permissions,
      std::shared_ptr<const storage::DataStore> store)
      : services_(std::move(services)),
        permissions_(std::move(permissions)),
        store_(std::move(store)) {}

  kelvo::Expected<void, kelvo::AppError> check_caller(
      std::string_view extension_id) const override {
    return check_remote_icon_caller(*permissions_, extension_id);
  }

  boost::asio::awaitable<kelvo::Expected<remote_icons::FetchedIcon, kelvo::AppError>> download(
      std::string extension_id, std::string url) override {
    // Handed to the blocking executor so that building the policy does not stall the coroutine's
    // thread. The lambda borrows `this` and extension_id: the id lives in the coroutine frame, but
    // the object must outlive the wait.
    auto building = host::await_blocking(services_->blocking(), [this, &extension_id] {
      return build_lan_policy(*permissions_, *store_, extension_id);
    });
    auto policy = co_await std::move(building);
    // Without a policy nothing is sent, rather than going on as if the extension had none.
    if (!policy) co_return kelvo::Unexpected(std::move(policy).error());
    FetchRequest request;
    request.url = std::move(url);
    request.timeout_ms = kRemoteIconTimeoutMs;
    // The `true` demands https on each hop, redirects included. A body over the cap fails the
    // download instead of being cut.
    auto fetching = fetch_scoped_bytes(services_, std::move(request), std::move(*policy),
                                       extension_id, true, remote_icons::kRemoteIconBodyCap);
    auto fetched = co_await std::move(fetching);
    if (!fetched) co_return kelvo::Unexpected(std::move(fetched).error());
    co_return remote_icons::FetchedIcon{fetched->status, std::move(fetched->final_url),
                                        std::move(fetched->body)};
  }

 private:
  std::shared_ptr<NetworkServices> services_;
  std::shared_ptr<const extension_permissions::ExtensionPermissionRegistry> permissions_;
  std::shared_ptr<const storage::DataStore> store_;
};

}  // namespace

std::shared_ptr<remote_icons::IconDownload> remote_icon_download(
    std::shared_ptr<NetworkServices> services,
    std::shared_ptr<const extension_permissions::ExtensionPermissionRegistry> permissions,
    std::shared_ptr<const storage::DataStore> store) {
  return std::make_shared<RemoteIconDownload>(std::move(services), std::move(permissions),
                                              std::move(store));
}

}  // namespace kelvo::network
