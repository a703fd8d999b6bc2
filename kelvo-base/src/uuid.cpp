/*
 * Makes a random version 4 UUID as lower-case hex text, from 16 bytes of the kernel's random
 * generator.
 */
#include "kelvo/base/uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace kelvo {

std::string new_uuid_v4() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    // A signal may interrupt the call before it yields bytes: ask again.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("the random generator failed");
    filled += static_cast<std::size_t>(got);
  }
  // Version and variant bits: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF below.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  // 32 hex digits, 4 hyphens and the final NUL.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

}  // namespace kelvo
