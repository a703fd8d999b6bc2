/*
 * Forwards the lookup to the application service and returns its answer unchanged, an empty one
 * included.
 */
#include "source_app_icon.h"

#include "kelvo/applications/applications.h"

namespace kelvo::clipboard {

std::optional<std::string> source_app_icon(applications::ApplicationService& applications,
                                           const std::string& app_path) {
  return applications.icon_for_path(app_path);
}

}  // namespace kelvo::clipboard
