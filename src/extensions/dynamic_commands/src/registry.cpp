#include "kelvo/dynamic_commands/registry.h"

#include <algorithm>

namespace kelvo::dynamic_commands {

std::optional<std::pair<std::string, std::string>> parse_dynamic_object_id(
    std::string_view object_id) {
  constexpr std::string_view kPrefix = "cmd_";
  constexpr std::string_view kSeparator = "_dyn_";
  if (!object_id.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = object_id.substr(kPrefix.size());
  const auto at = rest.rfind(kSeparator);
  if (at == std::string_view::npos) return std::nullopt;
  std::string extension(rest.substr(0, at));
  std::string command(rest.substr(at + kSeparator.size()));
  if (extension.empty() || command.empty()) return std::nullopt;
  return std::pair{std::move(extension), std::move(command)};
}

ReplaceDiff DynamicCommandRegistry::replace_for_extension(const std::string& extension_id,
                                                          std::vector<RegisteredCommand> commands) {
  std::map<std::string, RegisteredCommand> next;
  for (auto& command : commands) {
    std::string id = command.id;
    next.insert_or_assign(std::move(id), std::move(command));
  }
  ReplaceDiff diff;
  std::lock_guard lock(mutex_);
  auto previous = commands_.find(extension_id);
  // Both maps iterate in byte order, so the lists come out sorted.
  for (const auto& [id, _] : next) {
    const bool had = previous != commands_.end() && previous->second.contains(id);
    (had ? diff.kept : diff.added).push_back(id);
  }
  if (previous != commands_.end()) {
    for (const auto& [id, _] : previous->second) {
      if (!next.contains(id)) diff.removed.push_back(id);
    }
  }
  if (next.empty()) {
    if (previous != commands_.end()) commands_.erase(previous);
  } else {
    commands_.insert_or_assign(extension_id, std::move(next));
  }
  return diff;
}

std::vector<std::string> DynamicCommandRegistry::clear_for_extension(
    const std::string& extension_id) {
  std::vector<std::string> ids;
  std::lock_guard lock(mutex_);
  auto entry = commands_.find(extension_id);
  if (entry == commands_.end()) return ids;
  for (const auto& [id, _] : entry->second) ids.push_back(id);
  commands_.erase(entry);
  return ids;
}

std::optional<RegisteredCommand> DynamicCommandRegistry::get_meta(
    const std::string& extension_id, const std::string& command_id) const {
  std::lock_guard lock(mutex_);
  auto entry = commands_.find(extension_id);
  if (entry == commands_.end()) return std::nullopt;
  auto command = entry->second.find(command_id);
  if (command == entry->second.end()) return std::nullopt;
  return command->second;
}

}  // namespace kelvo::dynamic_commands
