#pragma once
// A 32-byte key (wrap key, master seed) that is overwritten with zeros when
// released, so no copy of it outlives its holder.

#include <array>
#include <cstdint>
#include <span>

namespace kelvo::storage::crypto {

class SecretKey32 {
 public:
  SecretKey32() = default;
  explicit SecretKey32(std::span<const std::uint8_t, 32> bytes);
  SecretKey32(const SecretKey32&) = delete;
  SecretKey32& operator=(const SecretKey32&) = delete;
  SecretKey32(SecretKey32&& other) noexcept;
  SecretKey32& operator=(SecretKey32&& other) noexcept;
  ~SecretKey32();

  std::span<const std::uint8_t, 32> bytes() const { return bytes_; }
  std::span<std::uint8_t, 32> writable() { return bytes_; }

 private:
  std::array<std::uint8_t, 32> bytes_{};
};

}  // namespace kelvo::storage::crypto
