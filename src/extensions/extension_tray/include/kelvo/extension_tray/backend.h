#pragma once
// Between the manager and the platform: the icon of one (extension id, item
// id) pair is created, updated and destroyed here. `DesktopTrayBackend` does
// it over the platform's status-bar icons and routes their clicks back as
// "kelvo:tray-item-click".

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/extension_tray/item.h"

namespace kelvo::platform {
class TrayBackend;
}

namespace kelvo::extension_tray {

class ExtensionDirLookup;
struct ClickRouter;

// (extension id, item id), the id untrimmed.
using ItemKey = std::pair<std::string, std::string>;

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  virtual Expected<void, AppError> create(const ItemKey& key, const StatusBarItem& item) = 0;
  virtual Expected<void, AppError> update(const ItemKey& key, const StatusBarItem& item) = 0;
  virtual Expected<void, AppError> destroy(const ItemKey& key) = 0;
};

// Sends one event to the front end (bridge_emit in the application).
using ClickEmitter = std::function<void(std::string_view event, const kelvo::Json& payload)>;

class DesktopTrayBackend final : public TrayBackend {
 public:
  DesktopTrayBackend(std::shared_ptr<platform::TrayBackend> platform,
                     std::shared_ptr<const ExtensionDirLookup> dir_lookup, ClickEmitter emit);
  ~DesktopTrayBackend() override;

  Expected<void, AppError> create(const ItemKey& key, const StatusBarItem& item) override;
  Expected<void, AppError> update(const ItemKey& key, const StatusBarItem& item) override;
  Expected<void, AppError> destroy(const ItemKey& key) override;

 private:
  struct Applied {
    StatusBarItem item;
    bool has_image = false;
  };

  std::shared_ptr<platform::TrayBackend> platform_;
  std::shared_ptr<const ExtensionDirLookup> dir_lookup_;
  std::shared_ptr<ClickRouter> router_;
  std::mutex items_mutex_;  // taken before the router's
  std::map<std::string, Applied> items_;
};

}  // namespace kelvo::extension_tray
