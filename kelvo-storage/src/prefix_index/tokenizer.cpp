#include "tokenizer.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "term_table.h"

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

void sqlite_tokenize(std::string_view text, int offset, void* context, RawTokenCallback callback) {
  Forward forward{context, callback, offset};
  module().api.xTokenize(thread_tokenizer(), &forward, FTS5_TOKENIZE_DOCUMENT, text.data(),
                         int(text.size()), forward_token);
}

// SQLite's tokens of the short non-ASCII pieces a thread met lately. A piece
// cut at ASCII separators is tokenised the same wherever it stands, and
// words repeat: a repeated word is looked up instead of going through
// SQLite's per-character classification and folding again.
class PieceCache {
 public:
  static constexpr std::size_t kMaxPieceBytes = 64;

  // Calls callback for each of the piece's tokens, offsets from `offset`;
  // the callback must not tokenise on this thread meanwhile.
  void tokenize(std::string_view piece, int offset, void* context, RawTokenCallback callback) {
    if (pieces_.size() >= kMaxPieces) *this = PieceCache();
    const auto number = pieces_.intern(piece, [&] { return learn(piece); });
    const auto [first, count] = pieces_.value(number);
    for (auto t = first; t < first + count; ++t) {
      const auto& token = tokens_[t];
      callback(context, std::string_view(texts_).substr(token.text, token.length),
               offset + token.start, offset + token.end);
    }
  }

 private:
  static constexpr std::size_t kMaxPieces = 4096;
  struct Range {
    std::uint32_t first, count;  // in tokens_
  };
  struct Token {
    std::uint32_t text, length;  // in texts_
    int start, end;              // within the piece
  };

  Range learn(std::string_view piece) {
    Range range{std::uint32_t(tokens_.size()), 0};
    sqlite_tokenize(piece, 0, this, [](void* self, std::string_view token, int start, int end) {
      auto& cache = *static_cast<PieceCache*>(self);
      cache.tokens_.push_back(
          {std::uint32_t(cache.texts_.size()), std::uint32_t(token.size()), start, end});
      cache.texts_.append(token);
    });
    range.count = std::uint32_t(tokens_.size()) - range.first;
    return range;
  }

  TermTable<Range> pieces_;
  std::vector<Token> tokens_;
  std::string texts_;
};

}  // namespace

void tokenize_non_ascii_piece(std::string_view piece, int offset, void* context,
                              RawTokenCallback callback) {
  if (piece.size() > PieceCache::kMaxPieceBytes) {
    sqlite_tokenize(piece, offset, context, callback);
    return;
  }
  thread_local PieceCache cache;
  cache.tokenize(piece, offset, context, callback);
}

namespace detail {

std::string& long_fold_buffer() {
  thread_local std::string buffer;
  return buffer;
}

}  // namespace detail

}  // namespace kelvo::storage::prefix_index
