#include "kelvo/app_config/permission_table.h"

#include <algorithm>

namespace kelvo::app_config {

std::vector<CommandGrant> CommandPermissionTable::grants_for(std::string_view command,
                                                             std::string_view window_label,
                                                             bool page_is_local) const {
  std::vector<CommandGrant> grants;
  if (!page_is_local) return grants;
  auto row = rows_.find(command);
  if (row == rows_.end()) return grants;
  for (const CommandGrant& grant : row->second) {
    if (std::find(grant.windows.begin(), grant.windows.end(), window_label) !=
        grant.windows.end()) {
      grants.push_back(grant);
    }
  }
  return grants;
}

}  // namespace kelvo::app_config
