/*
 * Retires the cached master seed into an append-only archive slot and finds an archived seed again
 * by its key check value. The archive has no header or count: entries are found by stepping 32
 * bytes at a time, so only values of exactly that size may be added. set_seed_aside() deletes the
 * cached seed last, after the archive is known to hold it.
 */
#include "seed_slots.h"

#include <algorithm>
#include <vector>

#include "kelvo/base/log.h"
#include "kelvo/sync/e2ee/mode.h"

namespace kelvo::sync::e2ee {

namespace {

// Zeroed when released, like every other copy of key material.
struct Buffer {
  std::vector<std::uint8_t> bytes;
  ~Buffer() { std::fill(bytes.begin(), bytes.end(), std::uint8_t{0}); }
};

}  // namespace

Expected<void, AppError> set_seed_aside(const platform::KeyStore& keys) {
  auto seed = keys.read_slot(platform::kSyncMasterSeedSlot);
  if (!seed) return Unexpected(std::move(seed).error());
  // An empty slot is a success, so a repeated call does nothing.
  if (!*seed) return {};
  // A value of another size would shift every later entry off its boundary, so it skips the
  // archive and goes straight to the deletion.
  if ((*seed)->size() == kSeedSize) {
    auto archive = keys.read_slot(platform::kSyncMasterSeedArchiveSlot);
    if (!archive) return Unexpected(std::move(archive).error());
    // The slot is rewritten whole, so the seeds already held are copied in first and the new one
    // goes behind them.
    Buffer joined;
    if (*archive) {
      const auto held = (*archive)->bytes();
      joined.bytes.assign(held.begin(), held.end());
    }
    const auto bytes = (*seed)->bytes();
    bool kept = false;
    // Compares on entry boundaries only, so that a seed set aside twice is stored once. With 64
    // bytes held, it looks at offsets 0 and 32 and stops at 64.
    for (std::size_t at = 0; at + kSeedSize <= joined.bytes.size() && !kept; at += kSeedSize)
      kept = std::equal(bytes.begin(), bytes.end(), joined.bytes.begin() + static_cast<long>(at));
    if (!kept) {
      joined.bytes.insert(joined.bytes.end(), bytes.begin(), bytes.end());
      if (auto written = platform::write_slot_with_read_back(
              keys, platform::kSyncMasterSeedArchiveSlot, joined.bytes);
          !written) {
        log_warn("kelvo::sync", "[e2ee] could not archive the cached master_seed; keeping it: " +
                                    written.error().message());
        return Unexpected(std::move(written).error());
      }
    }
  }
  static_cast<void>(keys.delete_slot(platform::kSyncMasterSeedSlot));
  return {};
}

// Tries the entries from the oldest on and returns a copy of the first match. No archive and no
// match both give an empty optional; an error means the slot could not be read.
Expected<std::optional<platform::SecretBytes>, AppError> archived_seed_for(
    const platform::KeyStore& keys, std::span<const std::uint8_t> kcv) {
  auto archive = keys.read_slot(platform::kSyncMasterSeedArchiveSlot);
  if (!archive) return Unexpected(std::move(archive).error());
  if (!*archive) return std::optional<platform::SecretBytes>();
  const auto bytes = (*archive)->bytes();
  for (std::size_t at = 0; at + kSeedSize <= bytes.size(); at += kSeedSize) {
    const auto candidate = bytes.subspan(at, kSeedSize);
    if (verify_kcv(candidate, kcv))
      return std::optional<platform::SecretBytes>(
          platform::SecretBytes(std::vector<std::uint8_t>(candidate.begin(), candidate.end())));
  }
  return std::optional<platform::SecretBytes>();
}

}  // namespace kelvo::sync::e2ee
