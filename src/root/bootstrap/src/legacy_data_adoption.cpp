/*
 * Moves directories named kLegacyIdentifier over to their siblings named after the current
 * identifier, leaving entries found in the target as they are. adopt_legacy_data picks the pairs
 * and hands each to migrate_directory, which tries one rename of the whole directory and otherwise
 * goes entry by entry through move_entry. What cannot be moved stays in the legacy directory,
 * which is then renamed to a free archive name; an emptied one is deleted. An error in one
 * directory is logged and the next is still tried.
 */
#include "legacy_data_adoption.h"

#include "kelvo/base/debug_form.h"
#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"

namespace kelvo::bootstrap {
namespace fs = std::filesystem;
namespace {

void log_at(LogLevel level, const std::string& message) {
  log(level, kIdentityMigrationLogSource, "[identity_migration] " + message);
}

// "Exists" means the entry itself is there: a dangling link in the target is
// still the user's entry and must not be replaced.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Counts direct children only, for the report after a whole-directory rename. A directory that
// cannot be opened counts as 1, an empty one as 0.
std::uint64_t count_entries_or_one(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 1;
  std::uint64_t count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    ++count;
  }
  return count;
}

// Finds a free name beside the legacy directory, so earlier archives are kept: for old it tries
// old.migrated, then old.migrated.1, then old.migrated.2.
fs::path archive_name(const fs::path& legacy) {
  const fs::path parent = legacy.parent_path();
  const std::string base = utf8::lossy(legacy.filename().native()) + ".migrated";
  fs::path candidate = parent / base;
  for (std::uint64_t n = 1; entry_exists(candidate); ++n)
    candidate = parent / (base + "." + std::to_string(n));
  return candidate;
}

// Moves one entry that the target lacks; false when it ended as a conflict.
bool move_entry(const fs::path& source, const fs::path& destination, const std::string& name) {
  std::error_code ec;
  // A rename cannot cross file systems; the copy below covers that case and other rename failures.
  fs::rename(source, destination, ec);
  if (!ec) return true;
  log_at(LogLevel::Warn, "rename failed for " + debug_form(name) + " (" + ec.message() +
                             "); falling back to copy and remove");
  std::error_code type_ec;
  if (fs::is_directory(source, type_ec)) {
    // The source is removed only after a complete copy, so a failed one leaves it in the legacy
    // directory to be archived.
    if (auto copied = copy_dir_all(source, destination); !copied) {
      log_at(LogLevel::Error, "failed to copy dir " + debug_path(source) + " to " +
                                  debug_path(destination) + ": " + copied.error().message());
      return false;
    }
    // A failed removal still counts as moved. Whatever remains of the source keeps the legacy
    // directory from being empty, so it is archived instead of deleted.
    std::error_code ignored;
    fs::remove_all(source, ignored);
    return true;
  }
  // With no copy option set, an existing destination is an error and is not overwritten.
  fs::copy_file(source, destination, fs::copy_options::none, ec);
  if (ec) {
    log_at(LogLevel::Error, "failed to copy file " + debug_path(source) + " to " +
                                debug_path(destination) + ": " + ec.message());
    return false;
  }
  std::error_code ignored;
  fs::remove(source, ignored);
  return true;
}

}  // namespace

// Copies recursively and stops at the first error, leaving what was already copied. An existing
// destination directory is accepted, but an existing file in it makes the copy fail.
Expected<void, std::error_code> copy_dir_all(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return Unexpected(ec);
  fs::directory_iterator it(source, ec);
  if (ec) return Unexpected(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Unexpected(ec);
    const fs::path target = destination / it->path().filename();
    // The type is that of the entry itself, so the recursion does not descend through a link to a
    // directory.
    const auto type = it->symlink_status(ec).type();
    if (ec) return Unexpected(ec);
    if (type == fs::file_type::directory) {
      if (auto copied = copy_dir_all(it->path(), target); !copied) return copied;
    } else {
      fs::copy_file(it->path(), target, fs::copy_options::none, ec);
      if (ec) return Unexpected(ec);
    }
  }
  // A failed increment turns the iterator into the end iterator, which ends the loop; this check
  // keeps a partial listing from passing as a full copy.
  if (ec) return Unexpected(ec);
  return {};
}

// Fails only when the target cannot be created or the legacy directory cannot be opened for
// listing. Trouble with single entries goes into conflicts, and a failed removal or archiving only
// leaves its flag unset.
Expected<MigrationReport, std::error_code> migrate_directory(const fs::path& legacy,
                                                             const fs::path& target) {
  MigrationReport report;
  std::error_code ec;
  // Equal paths, or a legacy path that is not a directory, give an empty report and no error.
  if (legacy == target || !fs::is_directory(legacy, ec)) return report;

  if (!entry_exists(target)) {
    // Ignored because a missing parent makes the rename below fail, which leads to the per-entry
    // path.
    std::error_code ignored;
    fs::create_directories(target.parent_path(), ignored);
    fs::rename(legacy, target, ec);
    if (!ec) {
      report.moved = count_entries_or_one(target);
      return report;
    }
    log_at(LogLevel::Warn, "atomic rename " + debug_path(legacy) + " -> " + debug_path(target) +
                               " failed (" + ec.message() +
                               "); falling back to per-entry migration");
  }

  ec.clear();
  fs::create_directories(target, ec);
  if (ec) return Unexpected(ec);
  fs::directory_iterator it(legacy, ec);
  if (ec) {
    log_at(LogLevel::Error,
           "failed to read legacy dir " + debug_path(legacy) + ": " + ec.message());
    return Unexpected(ec);
  }
  // Collect first: renaming while iterating would disturb the listing.
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      log_at(LogLevel::Warn, "error reading entry in legacy dir: " + ec.message());
      break;
    }
    entries.push_back(it->path());
  }
  // If the legacy directory holds a and b and the target already has a, then b moves, moved is 1,
  // conflicts is [a], and the legacy directory is archived with a inside.
  for (const auto& entry : entries) {
    const std::string name = utf8::lossy(entry.filename().native());
    const fs::path destination = target / entry.filename();
    if (entry_exists(destination)) {
      log_at(LogLevel::Info, "entry " + debug_form(name) +
                                 " already exists in target; skipping to preserve target data");
      report.conflicts.push_back(name);
      continue;
    }
    if (move_entry(entry, destination, name))
      ++report.moved;
    else
      report.conflicts.push_back(name);
  }

  std::error_code read_ec;
  // A directory that cannot be read is treated like one with entries left: it is archived, not
  // deleted.
  const bool empty = fs::is_empty(legacy, read_ec);
  if (!read_ec && empty) {
    std::error_code remove_ec;
    fs::remove(legacy, remove_ec);
    if (!remove_ec) {
      log_at(LogLevel::Info, "removed empty legacy dir " + debug_path(legacy));
      report.removed = true;
    } else {
      log_at(LogLevel::Warn, "failed to remove empty legacy dir " + debug_path(legacy) + ": " +
                                 remove_ec.message());
    }
  } else {
    const fs::path archive = archive_name(legacy);
    std::error_code rename_ec;
    fs::rename(legacy, archive, rename_ec);
    if (!rename_ec) {
      log_at(LogLevel::Info, "archived remaining legacy entries to " + debug_path(archive));
      report.archived = true;
      report.archive_path = archive;
    } else {
      log_at(LogLevel::Error, "failed to archive legacy dir " + debug_path(legacy) + " to " +
                                  debug_path(archive) + ": " + rename_ec.message());
    }
  }
  return report;
}

void adopt_legacy_data(const std::vector<LabelledDirectory>& directories,
                       std::string_view identifier,
                       const std::optional<fs::path>& legacy_launch_agent) {
  for (const auto& [label, resolved] : directories) {
    if (!resolved) {
      log_at(LogLevel::Debug, "could not resolve " + label + ": " + resolved.error());
      continue;
    }
    const fs::path& directory = *resolved;
    const std::string name = directory.filename().native();
    if (name.empty() || !utf8::is_valid(name)) continue;
    // The legacy path is derived by swapping the last path component, so the directory must end in
    // the identifier itself.
    if (name != identifier) {
      log_at(LogLevel::Debug, label + " directory name " + debug_form(name) +
                                  " does not match identifier " + debug_form(identifier) +
                                  "; skipping derivation");
      continue;
    }
    // With the legacy identifier still in use, the derived sibling would be this very directory.
    if (!directory.has_parent_path() || identifier == kLegacyIdentifier) continue;
    const fs::path legacy = directory.parent_path() / std::string(kLegacyIdentifier);
    std::error_code ec;
    if (!fs::exists(legacy, ec)) continue;

    log_at(LogLevel::Info, "found legacy " + label + " at " + debug_path(legacy) +
                               ", migrating to canonical " + debug_path(directory));
    auto report = migrate_directory(legacy, directory);
    if (report) {
      log_at(LogLevel::Info, "migrated " + label + ": " + std::to_string(report->moved) +
                                 " entries moved, " + std::to_string(report->conflicts.size()) +
                                 " conflicts, removed: " + (report->removed ? "true" : "false") +
                                 ", archived: " + (report->archived ? "true" : "false"));
    } else {
      log_at(LogLevel::Error, "error migrating legacy " + label + " from " + debug_path(legacy) +
                                  " to " + debug_path(directory) + ": " + report.error().message());
    }
  }

  // Reached whatever became of the directories above; without a path there is no launch agent to
  // remove.
  if (!legacy_launch_agent) return;
  std::error_code ec;
  if (!fs::exists(*legacy_launch_agent, ec)) return;
  if (fs::remove(*legacy_launch_agent, ec); !ec)
    log_at(LogLevel::Info, "removed legacy launch agent " + debug_path(*legacy_launch_agent));
  else
    log_at(LogLevel::Warn, "could not remove legacy launch agent " +
                               debug_path(*legacy_launch_agent) + ": " + ec.message());
}

// Only builds the path; adopt_legacy_data checks that the file exists. Without a home directory
// the result is empty and that step is skipped.
std::optional<fs::path> legacy_launch_agent_path(const std::optional<fs::path>& home) {
  if (!home) return std::nullopt;
  return *home / "Library" / "LaunchAgents" / (std::string(kLegacyIdentifier) + ".plist");
}

}  // namespace kelvo::bootstrap
