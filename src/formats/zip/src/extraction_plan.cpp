/*
 * Decides whether a ZIP archive may be extracted, and where each entry goes, before anything is
 * written under the destination. plan_extraction runs in stages: names become paths, the paths are
 * checked against each other, the start of each entry's data is located, and sizes and data ranges
 * are checked last because they need those starts. Each stage covers all entries before the next
 * begins, and the first refusal ends the plan. The result keeps the order of the central
 * directory.
 */
#include "extraction_plan.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "kelvo/base/debug_form.h"

namespace kelvo::zip {
namespace {

AppError name_refused(const std::string& name, const std::string& reason) {
  return AppError::validation("Zip entry '" + name + "' " + reason + " and was rejected");
}

// Refuses two entries with one key, whatever their kinds: "a/./b" and "a//b" clash, and so do the
// file "a" and the directory "a/". The directory "d/" listed twice is refused too.
Expected<void, AppError> check_targets(const std::vector<PlannedEntry>& planned) {
  std::unordered_map<std::string, std::size_t> by_key;
  std::unordered_set<std::string> file_keys;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    std::string key = planned[i].safe.key();
    // Must come before the key is moved into by_key on the next step.
    if (!planned[i].safe.is_directory) file_keys.insert(key);
    const auto [earlier, inserted] = by_key.emplace(std::move(key), i);
    if (!inserted)
      return Unexpected(name_refused(
          planned[i].name, "names the same target as '" + planned[earlier->second].name + "'"));
  }
  // A file may not stand where another entry needs a directory: "link" then
  // "link/x" is the classic attempt to write through a symbolic link entry,
  // and refusing it here keeps the refusal before the first write.
  for (const PlannedEntry& entry : planned) {
    // Builds each proper parent path in turn: for a/b/c it tests "a" and "a/b", but not the
    // entry's own key. This second pass runs once file_keys is complete, so "link/x" is caught
    // even when it is listed before "link".
    std::string prefix;
    // Written as i + 1 < size because size() - 1 would wrap for an entry with no pieces, such as
    // "./".
    for (std::size_t i = 0; i + 1 < entry.safe.pieces.size(); ++i) {
      if (i > 0) prefix += '/';
      prefix += entry.safe.pieces[i];
      if (file_keys.count(prefix) != 0)
        return Unexpected(name_refused(entry.name, "lies under the file entry '" + prefix + "'"));
    }
  }
  return {};
}

Expected<void, AppError> check_sizes(const std::filesystem::path& archive,
                                     const CentralDirectory& directory,
                                     const std::vector<PlannedEntry>& planned,
                                     const ExtractLimits& limits) {
  std::uint64_t total = 0;
  for (const PlannedEntry& entry : planned) {
    const CentralEntry& central = directory.entries[entry.index];
    const std::uint64_t size = central.uncompressed_size;
    // Compares with what is left of the limit, since total + size could overflow: with a limit of
    // 100 and 70 used, a size of 40 exceeds the remaining 30. The sizes are the declared ones;
    // EntryStream later holds the data to them.
    if (size > limits.max_written_bytes - std::min(total, limits.max_written_bytes))
      return Unexpected(archive_error(archive, "entries declare more than the limit of " +
                                                   std::to_string(limits.max_written_bytes) +
                                                   " bytes"));
    total += size;
    // The product is taken in 128 bits because a 64-bit one could wrap to a small number. A
    // compressed size of 0 allows 0 bytes, so such an entry passes only up to ratio_floor_bytes.
    const unsigned __int128 allowed =
        static_cast<unsigned __int128>(central.compressed_size) * limits.max_ratio;
    if (size > limits.ratio_floor_bytes && size > allowed)
      return Unexpected(archive_error(archive, "entry " + std::to_string(entry.index) +
                                                   " expands more than " +
                                                   std::to_string(limits.max_ratio) + " times"));
  }
  // Each entry's local header and data must have bytes of their own: entries
  // sharing data are how small archives pretend to hold many large files.
  std::vector<std::pair<std::uint64_t, std::size_t>> spans;
  spans.reserve(planned.size());
  for (std::size_t i = 0; i < planned.size(); ++i)
    spans.emplace_back(directory.entries[planned[i].index].local_header_offset, i);
  // Sorted by header offset, neighbours are enough to compare: if each entry ends before the next
  // begins, no two overlap.
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) {
    const PlannedEntry& before = planned[spans[i - 1].second];
    // An entry occupies the range from its local header to the end of its compressed data. With
    // data at 40 and 60 compressed bytes it ends at 100, so a next header at 99 is refused and one
    // at 100 is accepted.
    const std::uint64_t before_end =
        before.data_start + directory.entries[before.index].compressed_size;
    if (spans[i].first < before_end)
      return Unexpected(archive_error(archive, "entries " + std::to_string(before.index) + " and " +
                                                   std::to_string(planned[spans[i].second].index) +
                                                   " share data"));
  }
  return {};
}

}  // namespace

AppError archive_error(const std::filesystem::path& archive, const std::string& reason) {
  return AppError::extension("Failed to read zip archive " + debug_path(archive) + ": " + reason);
}

Expected<std::vector<PlannedEntry>, AppError> plan_extraction(const std::filesystem::path& archive,
                                                              const ArchiveFile& file,
                                                              const CentralDirectory& directory,
                                                              const ExtractLimits& limits) {
  std::vector<PlannedEntry> planned;
  planned.reserve(directory.entries.size());
  for (std::size_t index = 0; index < directory.entries.size(); ++index) {
    auto name = entry_name_text(directory.entries[index], index);
    if (!name)
      return Unexpected(AppError::extension("Invalid filename encoding in zip: " + name.error()));
    // A fault is only recorded by make_safe_path, so it has to be turned into a refusal here,
    // before the pieces are used.
    SafePath safe = make_safe_path(*name);
    if (safe.fault == NameFault::DrivePrefix)
      return Unexpected(name_refused(*name, "contains a drive prefix or alternate data stream"));
    if (safe.fault == NameFault::PathTraversal)
      return Unexpected(name_refused(*name, "contains a path traversal sequence"));
    // A file entry whose target is the destination itself cannot be written.
    if (!safe.is_directory && safe.pieces.empty())
      return Unexpected(AppError::io(std::make_error_code(std::errc::is_a_directory)));
    // The 0 is a placeholder for data_start until the loop below fills it in.
    planned.push_back({index, std::move(*name), std::move(safe), 0});
  }
  // Needs only the names, so clashes are refused before any local header is read.
  KELVO_TRY(check_targets(planned));
  for (PlannedEntry& entry : planned) {
    auto data_start = locate_entry_data(file, directory.entries[entry.index], directory.offset);
    if (!data_start)
      return Unexpected(AppError::extension("Failed to get reader for zip entry index " +
                                            std::to_string(entry.index) + ": " +
                                            data_start.error()));
    entry.data_start = *data_start;
  }
  // Must follow the loop above: with data_start still 0, the computed ends would be too low and
  // overlaps would go unnoticed.
  KELVO_TRY(check_sizes(archive, directory, planned, limits));
  return planned;
}

}  // namespace kelvo::zip
