// The icon resolution of the icon services, in the icon types search rows carry.

#include "kelvo/icons/icon_model.h"
#include "kelvo/icons/icon_resolution.h"
#include "search_rows.h"

namespace kelvo::search_engine {

std::optional<search::ResolvedIcon> command_icon(const search::Command& command) {
  if (!command.icon) return std::nullopt;
  return command.icon->resolve(command.extension, command.is_dynamic);
}

std::optional<search::ResolvedIcon> application_icon(const search::Application& application) {
  if (!application.icon) return std::nullopt;
  return icons::resolve_icon(*application.icon, std::nullopt, false);
}

std::optional<search::ResolvedIcon> external_icon(std::string_view icon,
                                                  const std::optional<std::string>& extension_id) {
  std::optional<std::string_view> extension;
  if (extension_id) extension = *extension_id;
  return icons::resolve_icon(icon, extension, true);
}

}  // namespace kelvo::search_engine
