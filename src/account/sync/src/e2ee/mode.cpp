/*
 * Applies the end-to-end encryption mode to sync traffic: payloads are sealed before upload and
 * opened after a pull, both under the seed carried by Unlocked. Off lets data through unchanged,
 * while Locked turns both directions into an error, so a locked device can't upload plain text by
 * mistake. The key check value functions derive 32 bytes from a seed, so that a candidate seed can
 * be tested against a value kept elsewhere.
 */
#include "kelvo/sync/e2ee/mode.h"

#include <openssl/crypto.h>

#include "kelvo/storage/crypto/cipher.h"
#include "kelvo/storage/crypto/hmac.h"

namespace kelvo::sync::e2ee {

namespace {

namespace cipher = storage::crypto::cipher;

// Points into the seed held by `unlocked`, so that mode must outlive the view, and its seed must
// hold at least kKeySize bytes.
cipher::DataKeyView key_of(const Unlocked& unlocked) {
  return cipher::DataKeyView(unlocked.seed.bytes().data(), cipher::kKeySize);
}

}  // namespace

// The seed bytes go into a fresh vector, so the two modes own separate buffers.
E2eeMode copy_mode(const E2eeMode& mode) {
  if (const auto* unlocked = std::get_if<Unlocked>(&mode)) {
    const auto bytes = unlocked->seed.bytes();
    return Unlocked{unlocked->key_version,
                    platform::SecretBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))};
  }
  if (std::holds_alternative<Locked>(mode)) return Locked{};
  return Off{};
}

std::array<std::uint8_t, 32> compute_kcv(std::span<const std::uint8_t> seed) {
  return storage::crypto::hmac::hmac_sha256(
      seed, std::span(reinterpret_cast<const std::uint8_t*>(kKcvLabel.data()), kKcvLabel.size()));
}

bool verify_kcv(std::span<const std::uint8_t> seed, std::span<const std::uint8_t> kcv) {
  // Must come before the comparison, which reads 32 bytes from both sides; an empty value is
  // refused here.
  if (kcv.size() != 32) return false;
  const auto expected = compute_kcv(seed);
  // CRYPTO_memcmp takes the same time wherever the first difference lies.
  return CRYPTO_memcmp(expected.data(), kcv.data(), expected.size()) == 0;
}

Expected<std::vector<UploadDecision>, AppError> encrypt_decisions(
    const E2eeMode& mode, std::vector<UploadDecision> decisions) {
  if (std::holds_alternative<Locked>(mode)) return Unexpected(AppError::sync_e2ee_locked());
  const auto* unlocked = std::get_if<Unlocked>(&mode);
  if (unlocked == nullptr) return decisions;
  cipher::Sealer sealer(key_of(*unlocked));
  for (auto& decision : decisions) {
    auto* push = std::get_if<upload::Push>(&decision);
    if (push == nullptr) continue;
    auto sealed = sealer.seal(push->payload);
    // One failure drops the whole batch, so a partly sealed list is never returned.
    if (!sealed) return Unexpected(sealed.error().to_app_error());
    push->payload = std::move(*sealed);
  }
  return decisions;
}

Expected<DecryptedPage, AppError> decrypt_pull_page(const E2eeMode& mode,
                                                    sync_messages::ItemPullPage page) {
  if (std::holds_alternative<Locked>(mode)) return Unexpected(AppError::sync_e2ee_locked());
  DecryptedPage out;
  const auto* unlocked = std::get_if<Unlocked>(&mode);
  if (unlocked == nullptr) {
    out.page = std::move(page);
    return out;
  }
  out.page.has_more = page.has_more;
  out.page.server_version = page.server_version;
  out.page.items.reserve(page.items.size());
  for (auto& record : page.items) {
    // Records without a payload, or whose payload lacks the prefix, are passed on as they came.
    if (record.payload && record.payload->starts_with(cipher::kPrefix)) {
      auto opened = cipher::decrypt(*record.payload, key_of(*unlocked));
      if (!opened) {
        // A record that fails to open is left out of the page and reported by id, and the rest
        // goes on: three records with one failure give two items and one undecryptable entry.
        out.undecryptable.emplace_back(record.id, opened.error().to_app_error().message());
        continue;
      }
      record.payload = std::move(*opened);
    }
    out.page.items.push_back(std::move(record));
  }
  return out;
}

}  // namespace kelvo::sync::e2ee
