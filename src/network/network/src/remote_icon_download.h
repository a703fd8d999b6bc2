#pragma once
// The remote icons' download, made by the network for an extension.

#include <memory>

#include "kelvo/remote_icons/icon_download.h"

namespace kelvo::extension_permissions {
class ExtensionPermissionRegistry;
}
namespace kelvo::storage {
class DataStore;
}

namespace kelvo::network {

class NetworkServices;

std::shared_ptr<remote_icons::IconDownload> remote_icon_download(
    std::shared_ptr<NetworkServices> services,
    std::shared_ptr<const extension_permissions::ExtensionPermissionRegistry> permissions,
    std::shared_ptr<const storage::DataStore> store);

}  // namespace kelvo::network
