#include "kelvo/ext_builder/created_extensions.h"

#include <sys/stat.h>

#include <algorithm>

#include "kelvo/base/json.h"
#include "kelvo/base/lower_case.h"
#include "kelvo/base/utf8.h"
#include "kelvo/extension_discovery/discovery.h"

namespace kelvo::ext_builder {

namespace {

using Remembered = CreatedExtensions::Remembered;

std::int64_t nanoseconds_of(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The manifest's stamp when the folder is one (links followed) and holds a
// manifest file; none otherwise.
std::optional<CreatedExtensions::FileStamp> manifest_stamp(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  if (::stat((folder / "manifest.json").c_str(), &info) != 0) return std::nullopt;
  return CreatedExtensions::FileStamp{static_cast<std::uint64_t>(info.st_dev),
                                      static_cast<std::uint64_t>(info.st_ino),
                                      static_cast<std::int64_t>(info.st_size),
                                      nanoseconds_of(info.st_mtim), nanoseconds_of(info.st_ctim)};
}

Remembered read_created_extension(const std::filesystem::path& folder,
                                  CreatedExtensions::FileStamp stamp) {
  Remembered out{stamp, std::nullopt, {}, {}, {}};
  auto manifest = extension_discovery::read_manifest(folder / "manifest.json");
  if (!manifest) return out;
  out.name_key = lower_case(manifest->name);
  out.id_key = lower_case(manifest->id);
  out.description_key = lower_case(manifest->description);
  out.summary = CreatedExtensionSummary{
      std::move(manifest->id),          std::move(manifest->name), std::move(manifest->version),
      std::move(manifest->description), std::move(manifest->icon), utf8::lossy(folder.string())};
  return out;
}

// The base's entries, one level, in listing order; nothing when it cannot be listed.
std::vector<std::filesystem::path> listed_folders(const std::filesystem::path& base) {
  std::vector<std::filesystem::path> out;
  std::error_code error;
  std::filesystem::directory_iterator entries(base, error);
  if (error) return out;
  for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) break;
    out.push_back(entries->path());
  }
  return out;
}

void sort_by_name_key(std::vector<const Remembered*>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Remembered* a, const Remembered* b) {
    return a->name_key < b->name_key;
  });
}

std::string query_key(std::string_view query) { return lower_case(utf8::trim_white_space(query)); }

bool matches_query(const Remembered& entry, const std::string& key) {
  return entry.name_key.find(key) != std::string::npos ||
         entry.id_key.find(key) != std::string::npos ||
         entry.description_key.find(key) != std::string::npos;
}

std::vector<CreatedExtensionSummary> summaries_of(const std::vector<const Remembered*>& entries,
                                                  const std::string& key) {
  std::vector<CreatedExtensionSummary> out;
  for (const Remembered* entry : entries)
    if (key.empty() || matches_query(*entry, key)) out.push_back(*entry->summary);
  return out;
}

}  // namespace

void to_json(kelvo::Json& out, const CreatedExtensionSummary& summary) {
  kelvo::Json icon = nullptr;
  if (summary.icon) icons::to_json(icon, *summary.icon);
  out = kelvo::Json{{"id", summary.id},           {"name", summary.name},
                    {"version", summary.version}, {"description", summary.description},
                    {"icon", std::move(icon)},    {"path", summary.path}};
}

Expected<std::filesystem::path, AppError> home_extensions_base(
    const std::optional<std::filesystem::path>& home) {
  if (!home || home->empty())
    return Unexpected(AppError::other("could not resolve home dir: the home folder is not known"));
  return *home / "KelvoExtensions";
}

std::vector<CreatedExtensionSummary> scan_created_extensions(const std::filesystem::path& base) {
  std::vector<Remembered> read;
  for (const auto& folder : listed_folders(base)) {
    const auto stamp = manifest_stamp(folder);
    if (!stamp) continue;
    auto entry = read_created_extension(folder, *stamp);
    if (entry.summary) read.push_back(std::move(entry));
  }
  std::vector<const Remembered*> entries;
  for (const auto& entry : read) entries.push_back(&entry);
  sort_by_name_key(entries);
  return summaries_of(entries, {});
}

std::vector<CreatedExtensionSummary> filter_created_extensions(
    const std::vector<CreatedExtensionSummary>& summaries, std::string_view query) {
  const std::string key = query_key(query);
  if (key.empty()) return summaries;
  std::vector<CreatedExtensionSummary> out;
  for (const auto& summary : summaries) {
    if (lower_case(summary.name).find(key) != std::string::npos ||
        lower_case(summary.id).find(key) != std::string::npos ||
        lower_case(summary.description).find(key) != std::string::npos)
      out.push_back(summary);
  }
  return out;
}

std::vector<const Remembered*> CreatedExtensions::refresh(const std::filesystem::path& base) {
  std::map<std::string, Remembered> kept;
  std::vector<std::string> order;
  for (const auto& folder : listed_folders(base)) {
    const auto stamp = manifest_stamp(folder);
    if (!stamp) continue;
    std::string key = folder.string();
    auto known = by_folder_.find(key);
    if (known != by_folder_.end() && known->second.stamp == *stamp) {
      kept.emplace(key, std::move(known->second));
    } else {
      kept.emplace(key, read_created_extension(folder, *stamp));
    }
    order.push_back(std::move(key));
  }
  by_folder_ = std::move(kept);
  std::vector<const Remembered*> entries;
  for (const auto& key : order) {
    const Remembered& entry = by_folder_.at(key);
    if (entry.summary) entries.push_back(&entry);
  }
  sort_by_name_key(entries);
  return entries;
}

std::vector<CreatedExtensionSummary> CreatedExtensions::list(const std::filesystem::path& base) {
  std::lock_guard lock(mutex_);
  return summaries_of(refresh(base), {});
}

std::vector<CreatedExtensionSummary> CreatedExtensions::search(const std::filesystem::path& base,
                                                               std::string_view query) {
  const std::string key = query_key(query);
  std::lock_guard lock(mutex_);
  return summaries_of(refresh(base), key);
}

}  // namespace kelvo::ext_builder
