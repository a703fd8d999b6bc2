/*
 * Performs a factory reset across two runs of the program. request_factory_reset leaves a sentinel
 * file, and perform_pending_factory_reset_if_marked looks for it at a later start. If it is there,
 * the data directory is emptied first, then the local data directory, the key-store slots and the
 * browser tokens. A failure in the first step ends the attempt, while later failures are logged
 * and the remaining steps still run.
 */
#include "kelvo/factory_reset/factory_reset.h"

#include <fstream>

#include "kelvo/base/debug_form.h"
#include "kelvo/base/log.h"

namespace kelvo::factory_reset {
namespace fs = std::filesystem;
namespace {

void log_at(LogLevel level, const std::string& message) {
  log(level, kFactoryResetLogSource, "[factory_reset] " + message);
}

// Compares element by element, so "/x//data" equals "/x/data" although the strings differ. The
// file system is not consulted.
bool same_path(const fs::path& a, const fs::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The main database goes first and together with its journal files, so a wipe
// that stops half-way never leaves a stale write-ahead log beside a database
// that will be created afresh.
const WipeOrder& data_dir_order() {
  static const WipeOrder order{
      {"kelvo_data.db-wal", "kelvo_data.db-shm", "kelvo_data.db"},
      {std::string(kSentinelName)},
  };
  return order;
}

std::error_code remove_entry(const fs::path& path, EntryRemover& remover) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a directory is removed as a link and its
  // target keeps its contents.
  const auto type = fs::symlink_status(path, ec).type();
  // Tested before ec, because a missing file may set ec as well. A name listed in WipeOrder that
  // does not exist thus counts as removed.
  if (type == fs::file_type::not_found) return {};
  if (ec) return ec;
  switch (type) {
    case fs::file_type::symlink:
    case fs::file_type::regular:
      return remover.remove_file(path);
    case fs::file_type::directory:
      return remover.remove_tree(path);
    default:
      return {};  // pipes, sockets and devices stay
  }
}

}  // namespace

std::error_code EntryRemover::remove_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  return ec;
}

std::error_code EntryRemover::remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  return ec;
}

fs::path sentinel_path(const fs::path& data_dir) { return data_dir / std::string(kSentinelName); }

Expected<void, AppError> request_factory_reset(const fs::path& data_dir) {
  const fs::path sentinel = sentinel_path(data_dir);
  std::error_code ec;
  // The data directory may not exist yet, and opening the file would not create it.
  fs::create_directories(sentinel.parent_path(), ec);
  if (ec) return Unexpected(AppError::io(ec.message()));
  {
    // Opening with trunc is enough to create or empty the file. The block closes it before the log
    // line reports it.
    std::ofstream out(sentinel, std::ios::binary | std::ios::trunc);
    if (!out) return Unexpected(AppError::io("cannot write " + sentinel.string()));
  }
  log_at(LogLevel::Warn,
         "sentinel written at " + debug_path(sentinel) + "; exiting app — user must relaunch");
  return {};
}

Expected<void, std::error_code> wipe_dir_contents(const fs::path& dir, const WipeOrder& order,
                                                  EntryRemover* remover) {
  EntryRemover default_remover;
  EntryRemover& use = remover ? *remover : default_remover;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec)) || ec) return {};

  // These go before the directory is listed, so the listing below no longer contains them.
  for (const auto& name : order.first)
    if (auto failed = remove_entry(dir / name, use)) return Unexpected(failed);

  // The paths are collected before anything is deleted, since whether a directory_iterator notices
  // entries removed during the walk is unspecified.
  std::vector<fs::path> entries;
  fs::directory_iterator it(dir, ec);
  if (ec) return Unexpected(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Unexpected(ec);
    entries.push_back(it->path());
  }
  // A failing increment turns the iterator into the end iterator, so the loop finishes without
  // reaching its own check. Without this one, a partial listing would pass as complete.
  if (ec) return Unexpected(ec);
  const auto is_last = [&](const fs::path& entry) {
    return std::find(order.last.begin(), order.last.end(), entry.filename().string()) !=
           order.last.end();
  };
  for (const auto& entry : entries) {
    if (is_last(entry)) continue;
    if (auto failed = remove_entry(entry, use)) return Unexpected(failed);
  }
  for (const auto& name : order.last)
    if (auto failed = remove_entry(dir / name, use)) return Unexpected(failed);
  return {};
}

bool perform_pending_factory_reset_if_marked(const FactoryResetTargets& targets) {
  if (!targets.data_dir) {
    log_at(LogLevel::Error, "could not resolve app_data_dir: " + targets.data_dir.error());
    return false;
  }
  const fs::path& data_dir = *targets.data_dir;
  const fs::path sentinel = sentinel_path(data_dir);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(sentinel, ec)) || ec) return false;

  log_at(LogLevel::Warn,
         "sentinel detected at " + debug_path(sentinel) + "; wiping " + debug_path(data_dir));
  // The sentinel is last in data_dir_order, so an error on any earlier entry leaves it in place.
  // Returning here also leaves the key-store slots and browser tokens untouched until a later
  // start completes this wipe.
  if (auto wiped = wipe_dir_contents(data_dir, data_dir_order(), targets.remover); !wiped) {
    log_at(LogLevel::Error, "failed to wipe app_data_dir " + debug_path(data_dir) + ": " +
                                wiped.error().message() +
                                "; leaving sentinel in place so the next boot retries");
    return false;
  }

  // When both settings name the same directory it has just been emptied, so a second pass is
  // skipped. From here on the sentinel is gone, and a failure no longer changes the result.
  if (targets.local_data_dir && !same_path(*targets.local_data_dir, data_dir)) {
    if (auto wiped = wipe_dir_contents(*targets.local_data_dir, {}, targets.remover); !wiped)
      log_at(LogLevel::Error, "failed to wipe app_local_data_dir " +
                                  debug_path(*targets.local_data_dir) + ": " +
                                  wiped.error().message());
  }

  if (targets.key_store) {
    // Each slot is tried even if an earlier one could not be deleted.
    for (const auto slot : {platform::kDataKeySlot, platform::kSyncMasterSeedSlot,
                            platform::kSyncMasterSeedArchiveSlot, platform::kSessionTokenSlot}) {
      if (auto deleted = targets.key_store->delete_slot(slot); !deleted)
        log_at(LogLevel::Warn, "failed to clear keychain slot " + std::string(slot) + ": " +
                                   deleted.error().message());
    }
  }

  if (targets.browser_tokens) {
    auto paired = targets.browser_tokens->list_paired();
    if (!paired) {
      log_at(LogLevel::Warn, "failed to list paired browser bridge tokens: " + paired.error());
    } else {
      for (const auto& browser : *paired) {
        if (auto removed = targets.browser_tokens->remove(browser); !removed)
          log_at(LogLevel::Warn, "failed to clear browser bridge token " + debug_form(browser) +
                                     ": " + removed.error());
      }
    }
  }

  log_at(LogLevel::Warn, "wipe complete");
  return true;
}

}  // namespace kelvo::factory_reset
