/*
 * Reads all pieces as one byte stream, feeds it into the state eight bytes at a time, and folds
 * the state into 64 bits.
 */
#include "siphash.h"

#include <bit>

namespace kelvo::search {

namespace {

struct State {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void compress(std::uint64_t word) {
    v3 ^= word;
    round();
    v0 ^= word;
  }
};

}  // namespace

std::uint64_t siphash13_zero_key(std::initializer_list<std::string_view> pieces) {
  State s;
  std::uint64_t word = 0;
  std::uint64_t length = 0;
  for (std::string_view piece : pieces) {
    for (char c : piece) {
      // Bytes fill the word from the low end and length runs on across pieces, so "ab", "c" hashes
      // like "abc".
      word |= std::uint64_t{static_cast<unsigned char>(c)} << (8 * (length % 8));
      if (++length % 8 == 0) {
        s.compress(word);
        word = 0;
      }
    }
  }
  // Holds the 0 to 7 left-over bytes, with the length modulo 256 in the top byte.
  s.compress(word | (length << 56));
  s.v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace kelvo::search
