#pragma once
// An in-memory full-text index made for search-as-you-type: every query token
// is a prefix term, and all of them must match (AND). Documents are cut into
// tokens exactly as an FTS5 table declared with
// "tokenize='unicode61 remove_diacritics 2'" cuts them (SQLite's own tokenizer
// does the work), and hits are ranked by the same bm25 as FTS5's, so that a
// search here and "... MATCH ... ORDER BY bm25(t), rowid" over the same rows
// give the same hits in the same order, with the same scores and the same
// snippet() excerpts. A sorted term dictionary turns a prefix into a range;
// one- and two-character prefixes have their own postings.
//
// Thread safety: one shared mutex; searches share it, writers hold it alone,
// and a waiting writer goes before searches that come after it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::storage {

class PrefixIndex {
 public:
  // Every document has `column_count` searched columns (at least one).
  explicit PrefixIndex(std::size_t column_count);
  ~PrefixIndex();
  PrefixIndex(const PrefixIndex&) = delete;
  PrefixIndex& operator=(const PrefixIndex&) = delete;

  std::size_t column_count() const;

  // Adds the document or replaces the one with this rowid whole. `id` is
  // stored, not searched; `columns` holds column_count texts (missing ones
  // are empty, extra ones ignored).
  void upsert(std::int64_t rowid, std::string id, std::vector<std::string> columns);
  // A rowid that is not indexed is no error.
  void remove(std::int64_t rowid);
  void remove_many(const std::vector<std::int64_t>& rowids);

  // The arguments of FTS5's snippet(t, -1, open, close, ellipsis, max_tokens).
  struct SnippetStyle {
    std::string open, close, ellipsis;
    int max_tokens = 12;
  };
  struct SearchOptions {
    // When set, each hit carries its excerpt in this style.
    const SnippetStyle* snippet = nullptr;
    // When set, only documents it accepts are hits (counted for offset and
    // limit); the scores are still those of the whole index. It is asked in
    // rank order and only until the page is full, under the index's shared
    // lock: it must not call back into the index.
    std::function<bool(std::int64_t rowid, std::string_view id)> accept;
  };
  struct Hit {
    std::int64_t rowid = 0;
    std::string id;
    double score = 0;     // FTS5's bm25 value: lower is better
    std::string snippet;  // empty unless SearchOptions::snippet was given
  };
  // Best score first, equal scores by ascending rowid; skips `offset` hits
  // and gives at most `limit`. A query without tokens gives no hits.
  std::vector<Hit> search(std::string_view query, std::size_t limit, std::size_t offset,
                          const SearchOptions& options) const;
  std::vector<Hit> search(std::string_view query, std::size_t limit, std::size_t offset) const;

  // The query's tokens as the index cuts them (folded, in order, repeats kept).
  static std::vector<std::string> tokenize(std::string_view text);

  // The start-up fill. Batches are tokenised on any thread without the
  // index's lock; end_fill installs them under one hold of it. A document
  // that upsert or remove reached after begin_fill keeps its live state: the
  // fill never overwrites a newer entry.
  class Batch {
   public:
    Batch();
    ~Batch();
    Batch(Batch&&) noexcept;
    Batch& operator=(Batch&&) noexcept;
    // Tokenises at once, on the calling thread. A later document with the
    // same rowid replaces an earlier one.
    void add(std::int64_t rowid, std::string id, std::vector<std::string> columns);
    std::size_t size() const;

   private:
    friend class PrefixIndex;
    struct Data;
    std::unique_ptr<Data> data_;
  };
  void begin_fill();
  // Later batches win over earlier ones for the same rowid. Ends the fill.
  void end_fill(std::vector<Batch> batches);
  // Ends a fill without installing anything.
  void cancel_fill();

  // Number of documents indexed.
  std::size_t size() const;
  // Approximate bytes held by texts, dictionary and postings.
  std::size_t memory_bytes() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kelvo::storage
