#pragma once
// The encryption state a sync round runs under, the payload transform it
// applies and the key check value that proves a master seed. Payloads are
// AES-256-GCM under the seed itself ("enc:v1:" text, no associated data):
// the form the service and the other devices read.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/sync/planning.h"
#include "kelvo/sync_messages/item_messages.h"

namespace kelvo::sync::e2ee {

inline constexpr std::size_t kSeedSize = 32;
// The message of the key check value's HMAC; every device must use the same one.
inline constexpr std::string_view kKcvLabel = "kelvo-sync-kcv-v1";
static_assert(kKcvLabel.size() == 17);
// The pairing's fixed labels, the same on every device for the same reason.
inline constexpr std::string_view kPairingKeyLabel = "kelvo-pairing-hkdf-v1";
inline constexpr std::string_view kFingerprintLabel = "kelvo-fprt-v1";
inline constexpr std::string_view kConfirmationLabel = "kelvo-pairing-conf-v1";
static_assert(kPairingKeyLabel.size() == 21 && kConfirmationLabel.size() == 21 &&
              kFingerprintLabel.size() == 13 && kPairingKeyLabel != kConfirmationLabel);

struct Off {};
struct Locked {};
struct Unlocked {
  std::int64_t key_version = 0;
  platform::SecretBytes seed;  // 32 bytes
};
using E2eeMode = std::variant<Off, Locked, Unlocked>;

inline bool is_locked(const E2eeMode& mode) { return std::holds_alternative<Locked>(mode); }
// A second holder of the same seed.
E2eeMode copy_mode(const E2eeMode& mode);

std::array<std::uint8_t, 32> compute_kcv(std::span<const std::uint8_t> seed);
// Constant time; a value that is not 32 bytes never matches.
bool verify_kcv(std::span<const std::uint8_t> seed, std::span<const std::uint8_t> kcv);

// Every Push payload encrypted under Unlocked; Locked fails; Off changes nothing.
Expected<std::vector<UploadDecision>, AppError> encrypt_decisions(
    const E2eeMode& mode, std::vector<UploadDecision> decisions);

// A pulled page after decryption, with the records that could not be decrypted
// taken out (their ids and why, in page order).
struct DecryptedPage {
  sync_messages::ItemPullPage page;
  std::vector<std::pair<std::string, std::string>> undecryptable;
};
// Under Unlocked every "enc:v1:" payload is decrypted; one that fails does not
// stop the page. Locked fails; Off changes nothing.
Expected<DecryptedPage, AppError> decrypt_pull_page(const E2eeMode& mode,
                                                    sync_messages::ItemPullPage page);

}  // namespace kelvo::sync::e2ee
