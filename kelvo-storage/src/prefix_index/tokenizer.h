#pragma once
// SQLite's own unicode61 tokenizer, created as the index tables declare it
// ("unicode61 remove_diacritics 2"), so that the prefix index cuts and folds
// text exactly as FTS5 does. Each thread gets its own tokenizer instance
// (the tokenizer keeps a folding buffer per instance).

#include <cstddef>
#include <string_view>
#include <type_traits>

namespace kelvo::storage::prefix_index {

// FTS5 keeps at most this many bytes of a token, in the index and in queries.
inline constexpr std::size_t kMaxTokenBytes = 32768;

using RawTokenCallback = void (*)(void* context, std::string_view token, int start, int end);
void tokenize_raw(std::string_view text, void* context, RawTokenCallback callback);

// Calls on_token(folded token, start byte, end byte) for each token in order;
// the token is already cut to kMaxTokenBytes and valid during the call only.
template <class F>
void for_each_token(std::string_view text, F&& on_token) {
  using Fn = std::remove_reference_t<F>;
  tokenize_raw(text, &on_token, [](void* context, std::string_view token, int start, int end) {
    (*static_cast<Fn*>(context))(token, start, end);
  });
}

}  // namespace kelvo::storage::prefix_index
