#include "tokenizer.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace kelvo::storage::prefix_index {

namespace {

// The tokenizer module of a private connection that lives as long as the
// process: the module's functions belong to that connection's FTS5.
struct Module {
  fts5_tokenizer api{};
  void* context = nullptr;
};

const Module& module() {
  static const Module instance = [] {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
      throw std::runtime_error("prefix index: cannot open SQLite");
    fts5_api* fts5 = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
      sqlite3_bind_pointer(statement, 1, &fts5, "fts5_api_ptr", nullptr);
      sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    Module found;
    if (!fts5 || fts5->xFindTokenizer(fts5, "unicode61", &found.context, &found.api) != SQLITE_OK)
      throw std::runtime_error("prefix index: SQLite has no FTS5 unicode61 tokenizer");
    return found;
  }();
  return instance;
}

struct TokenizerDeleter {
  void operator()(Fts5Tokenizer* tokenizer) const { module().api.xDelete(tokenizer); }
};

Fts5Tokenizer* thread_tokenizer() {
  thread_local std::unique_ptr<Fts5Tokenizer, TokenizerDeleter> tokenizer = [] {
    const char* arguments[] = {"remove_diacritics", "2"};
    Fts5Tokenizer* created = nullptr;
    if (module().api.xCreate(module().context, arguments, 2, &created) != SQLITE_OK)
      throw std::runtime_error("prefix index: cannot create the unicode61 tokenizer");
    return std::unique_ptr<Fts5Tokenizer, TokenizerDeleter>(created);
  }();
  return tokenizer.get();
}

struct Forward {
  void* context;
  RawTokenCallback callback;
  int offset;  // of the piece handed to SQLite within the whole text
};

int forward_token(void* context, int /*flags*/, const char* token, int size, int start, int end) {
  const auto* forward = static_cast<const Forward*>(context);
  const auto kept = std::min<std::size_t>(std::size_t(size), kMaxTokenBytes);
  forward->callback(forward->context, std::string_view(token, kept), forward->offset + start,
                    forward->offset + end);
  return SQLITE_OK;
}

bool is_ascii_token_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Any other ASCII byte separates tokens: a byte below 0x80 is always a
// character of its own in UTF-8, and unicode61 keeps only letters and digits
// of ASCII.
bool is_separator(char c) { return std::uint8_t(c) < 0x80 && !is_ascii_token_char(c); }

void sqlite_tokenize(std::string_view text, int offset, void* context, RawTokenCallback callback) {
  Forward forward{context, callback, offset};
  module().api.xTokenize(thread_tokenizer(), &forward, FTS5_TOKENIZE_DOCUMENT, text.data(),
                         int(text.size()), forward_token);
}

}  // namespace

// Text is cut at ASCII separators first, which no token spans. A piece made
// of ASCII letters and digits only is one token that needs nothing but A-Z
// folded (remove_diacritics has nothing to do there); the other pieces go
// through SQLite's tokenizer. Most text is mostly ASCII, and this skips
// SQLite's per-character work for it.
void tokenize_raw(std::string_view text, void* context, RawTokenCallback callback) {
  thread_local std::string folded;
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    while (i < size && is_separator(text[i])) ++i;
    if (i == size) break;
    const std::size_t start = i;
    bool upper = false, ascii = true;
    for (; i < size && !is_separator(text[i]); ++i) {
      upper |= text[i] >= 'A' && text[i] <= 'Z';
      ascii &= std::uint8_t(text[i]) < 0x80;
    }
    const std::string_view piece = text.substr(start, i - start);
    if (!ascii) {
      sqlite_tokenize(piece, int(start), context, callback);
      continue;
    }
    std::string_view token = piece.substr(0, std::min(piece.size(), kMaxTokenBytes));
    if (upper) {
      folded.assign(token);
      for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = char(c + ('a' - 'A'));
      token = folded;
    }
    callback(context, token, int(start), int(i));
  }
}

}  // namespace kelvo::storage::prefix_index
