/*
 * Extracts a ZIP archive in two phases: the whole archive is planned first, then the planned
 * entries are written in order. The destination is opened before the archive, so it may be created
 * even when the archive cannot be read. During writing, each entry's data goes from its
 * EntryStream through a fixed buffer to a descriptor from the DestinationTree, and one byte count
 * runs across all entries. The first error ends the run, and files already written stay.
 */
#include "kelvo/zip/extract.h"

#include <sys/stat.h>

#include <array>
#include <cstring>

#include "archive_file.h"
#include "central_directory.h"
#include "destination_tree.h"
#include "entry_stream.h"
#include "extraction_plan.h"
#include "kelvo/base/debug_form.h"
#include "kelvo/base/log.h"

namespace kelvo::zip {
namespace {

constexpr std::string_view kLogSource = "kelvo::zip";
constexpr std::size_t kCopyBufferSize = 8 * 1024;

AppError copy_error(const std::filesystem::path& target, const std::string& reason) {
  return AppError::extension("Failed to copy content to " + debug_path(target) + ": " + reason);
}

// Streams one entry into its file; `written` counts bytes across all entries.
Expected<void, AppError> copy_entry(EntryStream& stream, int fd,
                                    const std::filesystem::path& target, std::uint64_t& written,
                                    const ExtractLimits& limits) {
  std::array<std::uint8_t, kCopyBufferSize> buffer{};
  for (;;) {
    // The read that returns 0 is also the one that checks length and CRC, so the loop must run to
    // it. On a mismatch the bytes are already in the file.
    auto produced = stream.read(buffer);
    if (!produced) return Unexpected(copy_error(target, produced.error()));
    if (*produced == 0) return {};
    // Counting before writing means the chunk that crosses the limit is not stored. This counts
    // bytes actually produced, where the plan used declared sizes.
    written += *produced;
    if (written > limits.max_written_bytes)
      return Unexpected(copy_error(
          target, "more than " + std::to_string(limits.max_written_bytes) + " bytes extracted"));
    if (auto stored = write_all(fd, buffer.data(), *produced); !stored)
      return Unexpected(copy_error(target, stored.error().message()));
  }
}

void apply_permissions(int fd, std::uint32_t external_attributes,
                       const std::filesystem::path& target) {
  // Only the rwx bits of the Unix mode; never set-id, sticky or type bits.
  const mode_t bits = (external_attributes >> 16) & 0777;
  // Zero bits are taken as no mode recorded; applying them would leave a file nobody may open. For
  // example, 0x81A40000 shifts to octal 100644 and is masked to 0644.
  if (bits == 0) return;
  if (::fchmod(fd, bits) != 0)
    log_warn(kLogSource,
             "Failed to set permissions on " + debug_path(target) + ": " + std::strerror(errno));
}

}  // namespace

Expected<void, AppError> extract_zip(const std::filesystem::path& archive,
                                     const std::filesystem::path& destination,
                                     const ExtractLimits& limits) {
  auto tree = DestinationTree::open(destination);
  if (!tree) return Unexpected(AppError::io(tree.error()));
  auto file = ArchiveFile::open(archive);
  if (!file) return Unexpected(AppError::io(file.error()));
  auto directory = read_central_directory(*file, limits.max_entries);
  if (!directory) return Unexpected(archive_error(archive, directory.error()));
  KELVO_TRY(const std::vector<PlannedEntry> planned,
            plan_extraction(archive, *file, *directory, limits));

  std::uint64_t written = 0;
  for (const PlannedEntry& entry : planned) {
    const CentralEntry& central = directory->entries[entry.index];
    const std::filesystem::path target = destination / entry.safe.path;
    log_debug(kLogSource, "Extracting entry: Original='" + entry.name + "', Safe='" +
                              entry.safe.path + "', Dest='" + debug_path(target) + "'");
    if (entry.safe.is_directory) {
      auto made = tree->directory(entry.safe.pieces);
      if (!made) return Unexpected(AppError::io(made.error()));
      continue;
    }
    // Opened before the output file, so an entry without a usable decoder does not create or
    // truncate its target.
    auto stream = EntryStream::open(*file, central, entry.data_start);
    if (!stream)
      return Unexpected(AppError::extension("Failed to get reader for zip entry index " +
                                            std::to_string(entry.index) + ": " + stream.error()));
    auto output = tree->create_file(entry.safe.pieces);
    if (!output) return Unexpected(AppError::io(output.error()));
    KELVO_TRY(copy_entry(**stream, output->get(), target, written, limits));
    // Done through the open descriptor after the copy, and a failure is only logged.
    apply_permissions(output->get(), central.external_attributes, target);
  }
  return {};
}

}  // namespace kelvo::zip
