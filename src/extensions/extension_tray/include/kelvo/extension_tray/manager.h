#pragma once
// The status-bar items of all extensions: which (extension id, item id) pairs
// have a live icon, each submitted item validated before the backend builds it.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/extension_tray/backend.h"
#include "kelvo/extension_tray/item.h"

namespace kelvo::extension_tray {

class ExtensionTrayManager {
 public:
  explicit ExtensionTrayManager(std::unique_ptr<TrayBackend> backend);

  // Registering a known pair updates its icon; updating an unknown one creates it.
  Expected<void, AppError> register_or_update(const StatusBarItem& item);
  // An unknown pair succeeds without effect.
  Expected<void, AppError> unregister(const std::string& extension_id, const std::string& item_id);
  // Every pair of the extension is forgotten and destroyed, even past a
  // failing destroy; the first failure is the answer, else the removed pairs.
  Expected<std::vector<ItemKey>, AppError> remove_all_for_extension(
      const std::string& extension_id);

 private:
  std::unique_ptr<TrayBackend> backend_;
  std::mutex registered_mutex_;  // never held during a backend call
  std::set<ItemKey> registered_;
};

}  // namespace kelvo::extension_tray
