#pragma once
// The steps of a sync that work on the item list itself.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kelvo/search/item.h"

namespace kelvo::aliases {
class AliasState;
}

namespace kelvo::applications {

using ScannedApps = std::map<std::string, search::Application>;

// Items whose id begins "app_", whatever their kind, and are not scanned go;
// the rest keep their order. Returns the ids added and removed.
struct Reconciliation {
  std::vector<std::string> added;
  std::vector<std::string> removed;
};
Reconciliation reconcile(std::vector<search::SearchableItem>& items, const ScannedApps& scanned);

// Takes name, icon and exe name of scanned applications; the number of items
// whose name or icon changed. `exe_changed`, when given, is set if an exe
// name changed.
std::uint32_t refresh_display_names(std::vector<search::SearchableItem>& items,
                                    const ScannedApps& scanned, bool* exe_changed = nullptr);

// Re-keys entries written on another platform for Store apps
// ("shell:AppsFolder\..."), moving their aliases; the number re-keyed.
std::uint32_t migrate_uwp_app_ids(std::vector<search::SearchableItem>& items,
                                  aliases::AliasState* aliases);

bool is_application_id(const std::string& id);

}  // namespace kelvo::applications
