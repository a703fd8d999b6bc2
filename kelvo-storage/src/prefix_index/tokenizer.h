#pragma once
// SQLite's own unicode61 tokenizer, created as the index tables declare it
// ("unicode61 remove_diacritics 2"), so that the prefix index cuts and folds
// text exactly as FTS5 does. Each thread gets its own tokenizer instance
// (the tokenizer keeps a folding buffer per instance).
//
// Text is cut at ASCII separators first, which no token spans: a byte below
// 0x80 is always a character of its own in UTF-8, and unicode61 keeps only
// letters and digits of ASCII. A piece made of ASCII letters and digits only
// is one token that needs nothing but A-Z folded (remove_diacritics has
// nothing to do there); the other pieces go through SQLite's tokenizer.
// Most text is mostly ASCII, and this skips SQLite's per-character work for
// it; the scan is inline so that each token reaches its caller directly.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace kelvo::storage::prefix_index {

// FTS5 keeps at most this many bytes of a token, in the index and in queries.
inline constexpr std::size_t kMaxTokenBytes = 32768;

using RawTokenCallback = void (*)(void* context, std::string_view token, int start, int end);
// Tokenises a piece of text that holds a byte of 0x80 or more and no ASCII
// separator, as SQLite's tokenizer does; offsets are counted from `offset`.
void tokenize_non_ascii_piece(std::string_view piece, int offset, void* context,
                              RawTokenCallback callback);

namespace detail {

inline constexpr std::uint8_t kSeparator = 1, kUpper = 2, kNonAscii = 4;
inline constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    const bool digit = c >= '0' && c <= '9', lower = c >= 'a' && c <= 'z',
               upper = c >= 'A' && c <= 'Z';
    classes[std::size_t(c)] = c >= 0x80        ? kNonAscii
                              : upper          ? kUpper
                              : digit || lower ? std::uint8_t(0)
                                               : kSeparator;
  }
  return classes;
}();

// The thread's buffer for folding tokens too long for the stack.
std::string& long_fold_buffer();

}  // namespace detail

// Calls on_token(folded token, start byte, end byte) for each token in order;
// the token is already cut to kMaxTokenBytes and valid during the call only.
template <class F>
void for_each_token(std::string_view text, F&& on_token) {
  using Fn = std::remove_reference_t<F>;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (true) {
    while (i < size && (detail::kByteClass[bytes[i]] & detail::kSeparator)) ++i;
    if (i == size) return;
    const std::size_t start = i;
    std::uint8_t seen = 0;
    for (; i < size; ++i) {
      const auto byte_class = detail::kByteClass[bytes[i]];
      if (byte_class & detail::kSeparator) break;
      seen |= byte_class;
    }
    const std::string_view piece = text.substr(start, i - start);
    if (seen & detail::kNonAscii) {
      tokenize_non_ascii_piece(piece, int(start), &on_token,
                               [](void* context, std::string_view token, int from, int to) {
                                 (*static_cast<Fn*>(context))(token, from, to);
                               });
      continue;
    }
    std::string_view token = piece.substr(0, std::min(piece.size(), kMaxTokenBytes));
    if (!(seen & detail::kUpper)) {
      on_token(token, int(start), int(i));
      continue;
    }
    constexpr std::size_t kStackBytes = 64;
    char stack[kStackBytes];
    char* folded = token.size() <= kStackBytes
                       ? stack
                       : detail::long_fold_buffer().assign(token.size(), '\0').data();
    for (std::size_t k = 0; k < token.size(); ++k) {
      const char c = token[k];
      folded[k] = c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
    }
    on_token(std::string_view(folded, token.size()), int(start), int(i));
  }
}

}  // namespace kelvo::storage::prefix_index
