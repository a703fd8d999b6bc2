/*
 * Converts 32 bytes of entropy into a phrase of English words and back. Both directions go through
 * PhraseBits, a 33-byte buffer of entropy plus checksum that is read or written in 11-bit groups,
 * each an index into the sorted word list. Encoding fills the bytes and reads out the groups.
 * Decoding normalises the typed text, looks up each word, writes the groups and accepts the
 * entropy only if its checksum agrees.
 */
#include "kelvo/storage/crypto/mnemonic.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <vector>

#include "crypto/bip39_english.h"
#include "kelvo/base/secret_string.h"
#include "kelvo/base/utf8.h"

namespace kelvo::storage::crypto::mnemonic {

namespace {

constexpr std::size_t kEntropyBytes = 32;
// 33 bytes are 264 bits, which is 24 groups of 11 with none left over; 11 bits select one of 2048
// words.
constexpr std::size_t kBitsPerWord = 11;

// The entropy followed by its checksum byte, zeroed when released.
struct PhraseBits {
  std::array<std::uint8_t, kEntropyBytes + 1> bytes{};
  ~PhraseBits() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

  // Bits are counted from the top bit of byte 0. Word 1 covers bits 11 to 21: the low 5 bits of
  // byte 1, then the top 6 bits of byte 2.
  std::uint32_t word(std::size_t index) const {
    std::uint32_t value = 0;
    for (std::size_t bit = index * kBitsPerWord; bit < (index + 1) * kBitsPerWord; ++bit)
      value = (value << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1u);
    return value;
  }
  // Bits are only set here, not cleared, so each index may be written once, into a buffer that
  // starts at zero.
  void set_word(std::size_t index, std::uint32_t value) {
    for (std::size_t i = 0; i < kBitsPerWord; ++i) {
      const std::size_t bit = index * kBitsPerWord + i;
      if ((value >> (kBitsPerWord - 1 - i)) & 1u)
        bytes[bit / 8] |= static_cast<std::uint8_t>(1u << (7 - bit % 8));
    }
  }
};

// The checksum is the first byte of the SHA-256 digest. The digest is wiped because it derives
// from the secret entropy.
std::uint8_t checksum_of(std::span<const std::uint8_t> entropy) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(entropy.data(), entropy.size(), digest.data());
  const std::uint8_t first = digest[0];
  OPENSSL_cleanse(digest.data(), digest.size());
  return first;
}

// The list is sorted, so a word's index is found by bisection.
std::optional<std::uint32_t> index_of(std::string_view word) {
  const auto found = std::lower_bound(kEnglishWords.begin(), kEnglishWords.end(), word);
  // For an unknown word the search gives the next larger entry or the end, so both tests are
  // needed, the end test first.
  if (found == kEnglishWords.end() || *found != word) return std::nullopt;
  return static_cast<std::uint32_t>(found - kEnglishWords.begin());
}

// `normalized` has one space between words and none around them.
std::vector<std::string_view> words_of(std::string_view normalized) {
  std::vector<std::string_view> words;
  if (normalized.empty()) return words;
  for (std::size_t start = 0;;) {
    const auto end = normalized.find(' ', start);
    // For the last word `end` is npos, and the oversized length is clipped by substr to the rest
    // of the text.
    words.push_back(normalized.substr(start, end - start));
    if (end == std::string_view::npos) return words;
    start = end + 1;
  }
}

// The typed phrase normalised, wiped when released.
struct NormalizedPhrase {
  std::string text;
  ~NormalizedPhrase() { wipe(text); }
};

}  // namespace

std::span<const std::string_view> english_words() { return kEnglishWords; }

Expected<std::string, AppError> encode(std::span<const std::uint8_t> seed) {
  if (seed.size() != kEntropyBytes)
    return Unexpected(AppError::encryption("mnemonic encode: entropy of " +
                                           std::to_string(seed.size()) + " bytes, expected 32"));
  PhraseBits bits;
  std::copy(seed.begin(), seed.end(), bits.bytes.begin());
  bits.bytes[kEntropyBytes] = checksum_of(seed);
  std::string phrase;
  // Nine characters cover the longest list word, 8 letters, and a space. The string does not
  // regrow, which would leave pieces of the phrase in freed memory.
  phrase.reserve(kWordCount * 9);
  for (std::size_t i = 0; i < kWordCount; ++i) {
    if (i > 0) phrase += ' ';
    phrase += kEnglishWords[bits.word(i)];
  }
  return phrase;
}

// The separating space is added only when a further word starts, so outer white space vanishes and
// inner runs shrink to one space: "  Abandon \t ABILITY " becomes "abandon ability". Only ASCII
// letters are lowercased.
std::string normalize_phrase(std::string_view typed) {
  std::string out;
  out.reserve(typed.size());
  bool in_word = false;
  for (std::size_t at = 0; at < typed.size();) {
    const auto point = utf8::decode(typed, at);
    // A byte that does not decode counts as one character of a word, so the scan moves on past
    // malformed UTF-8.
    const std::size_t length = point ? point->length : 1;
    if (point && utf8::is_white_space(point->value)) {
      in_word = false;
    } else {
      if (!in_word && !out.empty()) out += ' ';
      in_word = true;
      for (std::size_t i = 0; i < length; ++i) {
        const char c = typed[at + i];
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      }
    }
    at += length;
  }
  return out;
}

Expected<SecretKey32, AppError> decode(std::string_view typed) {
  // `words` holds views into this text, so it has to stay alive and unchanged until the lookups
  // are done.
  const NormalizedPhrase normalized{normalize_phrase(typed)};
  const auto words = words_of(normalized.text);
  if (words.size() != kWordCount)
    return Unexpected(AppError::validation("mnemonic must be exactly " +
                                           std::to_string(kWordCount) + " words, got " +
                                           std::to_string(words.size())));
  PhraseBits bits;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto index = index_of(words[i]);
    // The message gives the word's position, counted from 0, and not the word itself, which is
    // part of the secret.
    if (!index)
      return Unexpected(AppError::validation(
          "mnemonic decode: mnemonic contains an unknown word (word " + std::to_string(i) + ")"));
    bits.set_word(i, *index);
  }
  const std::span<const std::uint8_t, kEntropyBytes> entropy(bits.bytes.data(), kEntropyBytes);
  if (checksum_of(entropy) != bits.bytes[kEntropyBytes])
    return Unexpected(
        AppError::validation("mnemonic decode: the mnemonic has an invalid checksum"));
  return SecretKey32(entropy);
}

}  // namespace kelvo::storage::crypto::mnemonic
