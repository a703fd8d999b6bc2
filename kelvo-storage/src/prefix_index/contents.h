#pragma once
// The data behind PrefixIndex: documents in slots, a sorted term dictionary
// with postings, and the merged postings of every one- and two-character
// prefix. A removed document only marks its slot dead; postings of dead
// slots are skipped by readers and dropped by a compaction once they make
// up half of all postings.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelvo::storage::prefix_index {

struct Posting {
  std::uint32_t slot;
  std::uint32_t count;  // occurrences in all columns
};
using Postings = std::vector<Posting>;

struct Document {
  std::int64_t rowid = 0;
  std::string id;
  std::vector<std::string> columns;
  std::uint32_t tokens = 0;    // in all columns: bm25's document length
  std::uint32_t postings = 0;  // entries this document put in the lists
  bool alive = false;
};

// One document cut into its distinct terms, sorted, with their counts.
struct AnalysedDocument {
  Document document;
  std::vector<std::pair<std::string, std::uint32_t>> terms;
};
AnalysedDocument analyse(std::int64_t rowid, std::string id, std::vector<std::string> columns,
                         std::size_t column_count);

// Number of bytes of the first `chars` UTF-8 characters of `term`, or 0 when
// it has fewer characters.
std::size_t prefix_bytes(std::string_view term, std::size_t chars);

struct Contents {
  std::vector<Document> documents;
  std::unordered_map<std::int64_t, std::uint32_t> slot_of;  // live documents only
  std::map<std::string, Postings, std::less<>> terms;
  std::unordered_map<std::string, Postings> short_prefixes;
  std::uint64_t total_tokens = 0;  // over live documents
  std::size_t live_postings = 0, dead_postings = 0;

  void add(AnalysedDocument analysed);
  void remove(std::int64_t rowid);
  // Calls visit(posting) for every live posting of a term starting with `prefix`.
  template <class F>
  void for_each_posting(std::string_view prefix, F&& visit) const;
  std::size_t memory_bytes() const;

 private:
  void compact_when_worthwhile();
};

template <class F>
void Contents::for_each_posting(std::string_view prefix, F&& visit) const {
  auto visit_live = [&](const Postings& postings) {
    for (const auto& posting : postings)
      if (documents[posting.slot].alive) visit(posting);
  };
  if (prefix_bytes(prefix, 3) == 0) {
    if (auto it = short_prefixes.find(std::string(prefix)); it != short_prefixes.end())
      visit_live(it->second);
    return;
  }
  for (auto it = terms.lower_bound(prefix); it != terms.end() && it->first.starts_with(prefix);
       ++it)
    visit_live(it->second);
}

// Calls add_term(term, count) for each analysed term and
// add_prefix(prefix, count) for each distinct one- and two-character prefix
// with the summed counts of its terms; returns the number of calls.
template <class TermSink, class PrefixSink>
std::uint32_t for_each_list_entry(const AnalysedDocument& analysed, TermSink&& add_term,
                                  PrefixSink&& add_prefix) {
  std::uint32_t entries = 0;
  for (std::size_t chars = 1; chars <= 2; ++chars) {
    std::string_view run;
    std::uint32_t run_count = 0;
    for (const auto& [term, count] : analysed.terms) {
      const auto bytes = prefix_bytes(term, chars);
      if (bytes == 0) continue;
      const std::string_view prefix(term.data(), bytes);
      if (prefix != run) {
        if (run_count) add_prefix(run, run_count), ++entries;
        run = prefix;
        run_count = 0;
      }
      run_count += count;
    }
    if (run_count) add_prefix(run, run_count), ++entries;
  }
  for (const auto& [term, count] : analysed.terms)
    add_term(std::string_view(term), count), ++entries;
  return entries;
}

}  // namespace kelvo::storage::prefix_index
