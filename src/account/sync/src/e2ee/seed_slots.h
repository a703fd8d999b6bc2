#pragma once
// The seed slot and its archive, on the blocking pool. The archive holds the
// seeds this device set aside, 32 bytes each, one after the other.

#include <optional>
#include <span>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/platform/key_store.h"

namespace kelvo::sync::e2ee {

// Moves the cached seed into the archive; when the archive cannot be written
// the seed stays where it is.
Expected<void, AppError> set_seed_aside(const platform::KeyStore& keys);
// An archived seed whose key check value is `kcv`.
Expected<std::optional<platform::SecretBytes>, AppError> archived_seed_for(
    const platform::KeyStore& keys, std::span<const std::uint8_t> kcv);

}  // namespace kelvo::sync::e2ee
