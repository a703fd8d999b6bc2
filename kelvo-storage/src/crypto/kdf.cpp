/*
 * Turns a passphrase and a salt into a 32-byte key with Argon2id, and separately tests cost
 * settings against upper limits. The derivation rejects a short salt and unusable costs first,
 * then fills an Argon2 context that writes straight into the result key. It does not call the
 * limit check, so a caller that wants those limits has to run check_service_costs beforehand.
 */
#include "kelvo/storage/crypto/kdf.h"

#include <argon2.h>

#include <string>

namespace kelvo::storage::crypto::kdf {

namespace {

constexpr std::uint32_t kMaxArgon2Lanes = 16'777'215;  // 2^24 - 1

AppError argon2_params_error(std::string_view reason) {
  return AppError::encryption("argon2 params: " + std::string(reason));
}

}  // namespace

Expected<SecretKey32, AppError> derive_wrap_key(std::string_view passphrase,
                                                std::span<const std::uint8_t> salt, Costs costs) {
  if (salt.size() < 8) return Unexpected(AppError::validation("salt must be at least 8 bytes"));
  // Argon2 needs 8 KiB for each lane. Dividing the memory avoids the overflow that 8 * lanes could
  // bring: 64 KiB gives 64 / 8 = 8, so 8 lanes pass and 9 fail.
  if (costs.memory_kib < 8 || costs.memory_kib / 8 < costs.lanes)
    return Unexpected(argon2_params_error("memory cost is too small"));
  if (costs.passes == 0) return Unexpected(argon2_params_error("time cost is too small"));
  if (costs.lanes == 0) return Unexpected(argon2_params_error("not enough threads"));
  if (costs.lanes > kMaxArgon2Lanes) return Unexpected(argon2_params_error("too many threads"));

  SecretKey32 key;
  argon2_context context{};
  context.out = key.writable().data();
  context.outlen = static_cast<std::uint32_t>(key.bytes().size());
  // Argon2 reads the password through a non-const pointer but does not change
  // it without ARGON2_FLAG_CLEAR_PASSWORD.
  context.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(passphrase.data()));
  context.pwdlen = static_cast<std::uint32_t>(passphrase.size());
  context.salt = const_cast<std::uint8_t*>(salt.data());
  context.saltlen = static_cast<std::uint32_t>(salt.size());
  context.t_cost = costs.passes;
  context.m_cost = costs.memory_kib;
  context.lanes = costs.lanes;
  // The lane count changes the derived key but the thread count does not, so one thread works
  // through the lanes.
  context.threads = 1;
  context.version = ARGON2_VERSION_13;
  context.flags = ARGON2_DEFAULT_FLAGS;
  // The lengths were narrowed to 32 bits above, so this test has to come before argon2_ctx, or an
  // oversized input would be hashed under a cut-down length.
  if (passphrase.size() > ARGON2_MAX_PWD_LENGTH || salt.size() > ARGON2_MAX_SALT_LENGTH)
    return Unexpected(AppError::encryption("argon2 derive: input too long"));
  const int result = argon2_ctx(&context, Argon2_id);
  if (result != ARGON2_OK) {
    // `key` is zeroed as it goes out of scope.
    return Unexpected(
        AppError::encryption(std::string("argon2 derive: ") + argon2_error_message(result)));
  }
  return key;
}

// The limits are inclusive. Zero costs pass here and are refused by derive_wrap_key.
Expected<void, AppError> check_service_costs(Costs costs) {
  if (costs.memory_kib > kMaxMemoryCostKib)
    return Unexpected(
        AppError::validation("kdf m_cost above " + std::to_string(kMaxMemoryCostKib) + " KiB"));
  if (costs.passes > kMaxPasses)
    return Unexpected(AppError::validation("kdf t_cost above " + std::to_string(kMaxPasses)));
  if (costs.lanes > kMaxLanes)
    return Unexpected(AppError::validation("kdf p_cost above " + std::to_string(kMaxLanes)));
  return {};
}

}  // namespace kelvo::storage::crypto::kdf
