#include <algorithm>
#include <map>

#include "kelvo/base/utf8.h"
#include "kelvo/process_manager/process_manager.h"
#include "kelvo/search/fuzzy_matcher.h"
#include "kelvo/search/text.h"

namespace kelvo::process_manager::grouping {

std::string app_name_for(ProcessPlatform platform, const RawProcess& row) {
  if (platform != ProcessPlatform::MacOs) return row.name;
  // The first ".app/" decides, so nested bundles take the outermost name.
  const auto bundle = row.path.find(".app/");
  if (bundle == std::string::npos) return row.name;
  const auto slash = row.path.rfind('/', bundle == 0 ? 0 : bundle - 1);
  if (bundle == 0 || slash == std::string::npos) return row.name;
  return row.path.substr(slash + 1, bundle - slash - 1);
}

std::vector<AppGroup> group(ProcessPlatform platform, const std::vector<RawProcess>& rows) {
  std::map<std::string, std::vector<const RawProcess*>> by_name;  // byte order
  for (const auto& row : rows) by_name[app_name_for(platform, row)].push_back(&row);
  std::vector<AppGroup> groups;
  groups.reserve(by_name.size());
  for (auto& [name, members] : by_name) {
    AppGroup group;
    group.app_name = name;
    group.owner = members.front()->owner;
    for (const RawProcess* row : members) {
      const bool is_protected = protection::classify(platform, *row);
      group.children.push_back({row->pid, row->name, row->cpu_percent, row->memory_bytes, row->path,
                                row->owner, is_protected});
      group.total_cpu += row->cpu_percent;
      group.total_memory_bytes += row->memory_bytes;
      group.is_protected = group.is_protected || is_protected;
    }
    group.process_count = static_cast<std::uint32_t>(group.children.size());
    groups.push_back(std::move(group));
  }
  return groups;
}

std::vector<AppGroup> filter_groups(std::vector<AppGroup> groups, std::string_view query) {
  const auto trimmed = utf8::trim_white_space(query);
  if (trimmed.empty()) return groups;
  search::FuzzyMatcher matcher;
  std::erase_if(groups,
                [&](const AppGroup& group) { return !matcher.is_match(group.app_name, trimmed); });
  return groups;
}

void sort_groups(std::vector<AppGroup>& groups, SortBy sort) {
  switch (sort) {
    case SortBy::Cpu:
      // NaN compares false both ways, so such groups keep their place.
      std::stable_sort(groups.begin(), groups.end(),
                       [](const auto& a, const auto& b) { return a.total_cpu > b.total_cpu; });
      return;
    case SortBy::Memory:
      std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        return a.total_memory_bytes > b.total_memory_bytes;
      });
      return;
    case SortBy::Name: {
      std::vector<std::pair<std::string, AppGroup>> keyed;
      for (auto& group : groups)
        keyed.emplace_back(search::to_lower(group.app_name), std::move(group));
      std::stable_sort(keyed.begin(), keyed.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (std::size_t i = 0; i < keyed.size(); ++i) groups[i] = std::move(keyed[i].second);
      return;
    }
  }
}

}  // namespace kelvo::process_manager::grouping

namespace kelvo::process_manager {

std::vector<AppGroup> list_from_raw(const std::vector<RawProcess>& rows, ProcessPlatform platform,
                                    std::string_view query, SortBy sort) {
  auto groups = grouping::filter_groups(grouping::group(platform, rows), query);
  grouping::sort_groups(groups, sort);
  return groups;
}

}  // namespace kelvo::process_manager
