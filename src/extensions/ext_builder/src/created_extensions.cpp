/*
 * Lists the folders under a base by looking at each one's manifest, and sorts what could be read
 * by lower-cased name. The scanning function reads every manifest on each call, whereas
 * CreatedExtensions keeps its readings in a map and reads again when a file's stamp differs. Its
 * list and search both lock, refresh that map and copy summaries out through the pointers that
 * refresh returns. Those pointers lead into the map, so they must not be used after the lock is
 * released.
 */
#include "created_extensions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/lower_case.h"
#include "kelvo/base/utf8.h"
#include "kelvo/extension_discovery/discovery.h"

namespace kelvo::ext_builder {

namespace {

using Remembered = CreatedExtensions::Remembered;

// Two seconds and 5 nanoseconds become 2'000'000'005, so times within the same second still
// differ.
std::int64_t nanoseconds_of(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The manifest's stamp when the entry `name` of the listed folder is a
// folder (links followed) holding a manifest file; none otherwise.
std::optional<CreatedExtensions::FileStamp> manifest_stamp(int listed, const std::string& name) {
  // One look: a path through the entry resolves only when the entry is a folder.
  struct stat info {};
  if (::fstatat(listed, (name + "/manifest.json").c_str(), &info, 0) != 0) return std::nullopt;
  // The change time is part of the stamp because a rewrite can keep the size and put the
  // modification time back, yet still moves the change time.
  return CreatedExtensions::FileStamp{static_cast<std::uint64_t>(info.st_dev),
                                      static_cast<std::uint64_t>(info.st_ino),
                                      static_cast<std::int64_t>(info.st_size),
                                      nanoseconds_of(info.st_mtim), nanoseconds_of(info.st_ctim)};
}

Remembered read_created_extension(const std::filesystem::path& folder,
                                  CreatedExtensions::FileStamp stamp) {
  // A refused manifest is returned with its stamp and no summary, so refresh can remember the
  // refusal and not read the same file again.
  Remembered out{stamp, std::nullopt, {}, {}, {}, 0};
  auto manifest = extension_discovery::read_manifest(folder / "manifest.json");
  if (!manifest) return out;
  // The keys must be made before the summary, which moves the strings out of the manifest.
  out.name_key = lower_case(manifest->name);
  out.id_key = lower_case(manifest->id);
  out.description_key = lower_case(manifest->description);
  out.summary = CreatedExtensionSummary{
      std::move(manifest->id),          std::move(manifest->name), std::move(manifest->version),
      std::move(manifest->description), std::move(manifest->icon), utf8::lossy(folder.string())};
  return out;
}

struct ListingDirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Each entry of the base, one level, in listing order, with its manifest's
// stamp; nothing when the base cannot be listed.
template <class OnFolder>
void each_listed_folder(const std::filesystem::path& base, OnFolder&& on_folder) {
  std::unique_ptr<DIR, ListingDirCloser> dir(::opendir(base.c_str()));
  if (!dir) return;
  const std::string prefix = base.string() + "/";
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The descriptor belongs to the open listing and is closed with it, so it may be used only
    // inside this loop.
    if (const auto stamp = manifest_stamp(::dirfd(dir.get()), name))
      on_folder(std::filesystem::path(prefix + name), *stamp);
  }
}

// Keys compare byte by byte. Folders whose names differ only in case have equal keys and keep
// their listing order.
void sort_by_name_key(std::vector<const Remembered*>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Remembered* a, const Remembered* b) {
    return a->name_key < b->name_key;
  });
}

// A query of " Foo " becomes "foo"; one of white space alone becomes empty, which callers take as
// matching everything.
std::string query_key(std::string_view query) { return lower_case(utf8::trim_white_space(query)); }

bool matches_query(const Remembered& entry, const std::string& key) {
  return entry.name_key.find(key) != std::string::npos ||
         entry.id_key.find(key) != std::string::npos ||
         entry.description_key.find(key) != std::string::npos;
}

// Each entry must have a summary, since it is dereferenced unchecked; both callers leave out
// refused manifests first.
std::vector<CreatedExtensionSummary> summaries_of(const std::vector<const Remembered*>& entries,
                                                  const std::string& key) {
  std::vector<CreatedExtensionSummary> out;
  for (const Remembered* entry : entries)
    if (key.empty() || matches_query(*entry, key)) out.push_back(*entry->summary);
  return out;
}

}  // namespace

KELVO_FIELDS_TO_JSON(CreatedExtensionSummary);

Expected<std::filesystem::path, AppError> home_extensions_base(
    const std::optional<std::filesystem::path>& home) {
  if (!home || home->empty())
    return Unexpected(AppError::other("could not resolve home dir: the home folder is not known"));
  return *home / "KelvoExtensions";
}

std::vector<CreatedExtensionSummary> scan_created_extensions(const std::filesystem::path& base) {
  std::vector<Remembered> read;
  each_listed_folder(base,
                     [&](const std::filesystem::path& folder, CreatedExtensions::FileStamp stamp) {
                       auto entry = read_created_extension(folder, stamp);
                       if (entry.summary) read.push_back(std::move(entry));
                     });
  // Pointers are taken only once the vector is complete, because a push_back that reallocates
  // would leave earlier ones dangling.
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
    // The summaries carry no prepared keys, so the three fields are lowered again on every call.
    if (lower_case(summary.name).find(key) != std::string::npos ||
        lower_case(summary.id).find(key) != std::string::npos ||
        lower_case(summary.description).find(key) != std::string::npos)
      out.push_back(summary);
  }
  return out;
}

std::vector<const Remembered*> CreatedExtensions::refresh(const std::filesystem::path& base) {
  // Each refresh gets a new number, and the entries seen during it are marked with that number.
  ++listing_;
  std::vector<const Remembered*> entries;
  each_listed_folder(base, [&](const std::filesystem::path& folder, FileStamp stamp) {
    // References into an unordered_map survive later insertions, so the pointers gathered here
    // stay good while the map grows. A new entry is always read, whatever its stamp.
    auto [known, added] = by_folder_.try_emplace(folder.string());
    Remembered& entry = known->second;
    if (added || entry.stamp != stamp) entry = read_created_extension(folder, stamp);
    entry.listing = listing_;
    if (entry.summary) entries.push_back(&entry);
  });
  // In listing 7, an entry still marked 6 was not seen and is dropped. Refreshing another base, or
  // one that cannot be opened, thus forgets the earlier folders. No pointer in `entries` is
  // affected, as those were all marked above.
  std::erase_if(by_folder_, [&](const auto& known) { return known.second.listing != listing_; });
  sort_by_name_key(entries);
  return entries;
}

std::vector<CreatedExtensionSummary> CreatedExtensions::list(const std::filesystem::path& base) {
  // The lock is held until the summaries are copied, as another call's refresh could change or
  // erase the entries.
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
