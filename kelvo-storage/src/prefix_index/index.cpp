#include <algorithm>
#include <array>
#include <cmath>
#include <future>
#include <iterator>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "contents.h"
#include "fill_permit.h"
#include "kelvo/storage/prefix_index.h"
#include "snippet.h"
#include "term_table.h"
#include "tokenizer.h"
#include "writer_first_mutex.h"

namespace kelvo::storage {

using prefix_index::AnalysedDocument;
using prefix_index::Contents;
using prefix_index::Postings;

struct PrefixIndex::State {
  explicit State(std::size_t columns) : column_count(columns) {}
  const std::size_t column_count;
  mutable prefix_index::WriterFirstMutex mutex;
  Contents contents;
  bool filling = false;
  std::unordered_set<std::int64_t> touched;  // written since begin_fill
  void touch(std::int64_t rowid) {
    if (filling) touched.insert(rowid);
  }
};

namespace prefix_index {
namespace {
constexpr auto kNone = ~std::uint32_t(0);

// The dictionary and the prefix lists are merged in ranges of the keys'
// first byte, one thread each; the ranges follow one another in term order,
// so their sorted terms are simply laid end to end.
constexpr unsigned char kRangeStarts[] = {0, 'a', 'd', 'i', 'n', 's'};
constexpr std::size_t kRanges = std::size(kRangeStarts);

std::uint32_t range_of(std::string_view key) {
  const unsigned char first = key.empty() ? 0 : static_cast<unsigned char>(key[0]);
  std::uint32_t range = 0;
  while (range + 1 < kRanges && first >= kRangeStarts[range + 1]) ++range;
  return range;
}

// A term or prefix of a batch, with its merge range and its count in the
// document being added.
struct BatchKey {
  std::uint32_t range = 0;
  std::uint32_t counted_slot = kNone;
  std::uint32_t count = 0;
};
struct BatchTerm : BatchKey {
  std::uint32_t one = kNone;  // the number of its first character's prefix
  std::uint32_t two = kNone;  // of its first two characters', if it has two
};
// A posting of the key numbered `key` in its batch's table.
struct KeyPosting {
  std::uint32_t key, slot, count;
};
// One merge range's keys of a batch and their postings, in slot order: a
// batch writes each posting once into a flat list instead of growing a list
// per key, and the merge reads only its own range.
struct RangeLists {
  std::vector<std::uint32_t> keys;  // in the order first seen
  std::vector<KeyPosting> postings;
};
struct BatchContents {
  std::vector<Document> documents;
  std::unordered_map<std::int64_t, std::uint32_t> slot_of;
  TermTable<BatchTerm> terms;
  TermTable<BatchKey> prefixes;
  std::array<RangeLists, kRanges> term_ranges, prefix_ranges;
  std::size_t dead_postings = 0;
};
}  // namespace
}  // namespace prefix_index

struct PrefixIndex::Batch::Data : prefix_index::BatchContents {};

PrefixIndex::PrefixIndex(std::size_t column_count)
    : state_(std::make_unique<State>(std::max<std::size_t>(column_count, 1))) {}
PrefixIndex::~PrefixIndex() = default;

std::size_t PrefixIndex::column_count() const { return state_->column_count; }

void PrefixIndex::upsert(std::int64_t rowid, std::string id, std::vector<std::string> columns) {
  auto analysed =
      prefix_index::analyse(rowid, std::move(id), std::move(columns), state_->column_count);
  std::unique_lock lock(state_->mutex);
  state_->touch(rowid);
  state_->contents.add(std::move(analysed));
}

void PrefixIndex::remove(std::int64_t rowid) {
  std::unique_lock lock(state_->mutex);
  state_->touch(rowid);
  state_->contents.remove(rowid);
}

void PrefixIndex::remove_many(const std::vector<std::int64_t>& rowids) {
  std::unique_lock lock(state_->mutex);
  for (auto rowid : rowids) {
    state_->touch(rowid);
    state_->contents.remove(rowid);
  }
}

std::vector<std::string> PrefixIndex::tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  prefix_index::for_each_token(
      text, [&](std::string_view token, int, int) { tokens.emplace_back(token); });
  return tokens;
}

namespace {

struct Candidate {
  std::uint32_t slot;
  double score;
};

// FTS5's bm25 with every column weighted 1, summed phrase by phrase in query
// order, in the same operations as SQLite's, so that the doubles agree.
class Bm25 {
 public:
  Bm25(std::size_t rows, std::uint64_t total_tokens)
      : rows_(std::int64_t(rows)), average_length_(double(total_tokens) / double(rows)) {}

  double idf(std::int64_t hits) const {
    const double idf = std::log((double(rows_ - hits) + 0.5) / (double(hits) + 0.5));
    return idf <= 0.0 ? 1e-6 : idf;
  }
  double term(double idf, double frequency, double length) const {
    return idf * ((frequency * (kK1 + 1.0)) /
                  (frequency + kK1 * (1 - kB + kB * length / average_length_)));
  }

 private:
  static constexpr double kK1 = 1.2, kB = 0.75;
  std::int64_t rows_;
  double average_length_;
};

// Scores every live document holding a term for each phrase; documents
// missing any phrase are dropped. Scores are FTS5's sums before negation.
std::vector<Candidate> score_matches(const Contents& contents,
                                     const std::vector<std::string>& phrases) {
  std::vector<Candidate> candidates;
  const Bm25 bm25(contents.slot_of.size(), contents.total_tokens);
  thread_local std::vector<std::uint32_t> frequency;
  thread_local std::vector<std::uint32_t> hit;
  if (frequency.size() < contents.documents.size()) frequency.resize(contents.documents.size(), 0);
  for (std::size_t p = 0; p < phrases.size(); ++p) {
    hit.clear();
    contents.for_each_posting(phrases[p], [&](const prefix_index::Posting& posting) {
      auto& f = frequency[posting.slot];
      if (f == 0) hit.push_back(posting.slot);
      f += posting.count;
    });
    const double idf = bm25.idf(std::int64_t(hit.size()));
    auto add_term = [&](Candidate& candidate) {
      candidate.score += bm25.term(idf, double(frequency[candidate.slot]),
                                   double(contents.documents[candidate.slot].tokens));
    };
    if (p == 0) {
      candidates.reserve(hit.size());
      for (auto slot : hit) {
        candidates.push_back({slot, 0.0});
        add_term(candidates.back());
      }
    } else {
      std::erase_if(candidates, [&](Candidate& candidate) {
        if (frequency[candidate.slot] == 0) return true;
        add_term(candidate);
        return false;
      });
    }
    for (auto slot : hit) frequency[slot] = 0;
    if (candidates.empty()) break;
  }
  return candidates;
}

}  // namespace

std::vector<PrefixIndex::Hit> PrefixIndex::search(std::string_view query, std::size_t limit,
                                                  std::size_t offset) const {
  return search(query, limit, offset, SearchOptions());
}

std::vector<PrefixIndex::Hit> PrefixIndex::search(std::string_view query, std::size_t limit,
                                                  std::size_t offset,
                                                  const SearchOptions& options) const {
  std::vector<Hit> hits;
  const auto phrases = tokenize(query);
  if (phrases.empty() || limit == 0) return hits;
  std::shared_lock lock(state_->mutex);
  const auto& contents = state_->contents;
  if (contents.slot_of.empty()) return hits;
  auto candidates = score_matches(contents, phrases);
  for (auto& candidate : candidates) candidate.score = -1.0 * candidate.score;
  const auto& documents = contents.documents;
  const auto better = [&](const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score < b.score;
    return documents[a.slot].rowid < documents[b.slot].rowid;
  };
  const std::size_t page_end = offset + std::min(limit, candidates.size());
  std::size_t wanted = 0;
  if (options.accept) {
    // Best first off a heap, asking the filter only until the page is full.
    const auto worse = [&](const Candidate& a, const Candidate& b) { return better(b, a); };
    std::make_heap(candidates.begin(), candidates.end(), worse);
    std::vector<Candidate> accepted;
    for (auto heap_end = candidates.end();
         heap_end != candidates.begin() && accepted.size() < page_end; --heap_end) {
      std::pop_heap(candidates.begin(), heap_end, worse);
      const auto& best = *(heap_end - 1);
      const auto& document = documents[best.slot];
      if (options.accept(document.rowid, document.id)) accepted.push_back(best);
    }
    candidates = std::move(accepted);
    wanted = candidates.size();
  } else {
    wanted = std::min(candidates.size(), page_end);
    std::partial_sort(candidates.begin(), candidates.begin() + std::ptrdiff_t(wanted),
                      candidates.end(), better);
  }
  if (offset >= wanted) return hits;
  hits.reserve(wanted - offset);
  for (std::size_t i = offset; i < wanted; ++i) {
    const auto& document = documents[candidates[i].slot];
    Hit hit{document.rowid, document.id, candidates[i].score, {}};
    if (options.snippet)
      hit.snippet = prefix_index::snippet(document.columns, phrases,
                                          {options.snippet->open, options.snippet->close,
                                           options.snippet->ellipsis, options.snippet->max_tokens});
    hits.push_back(std::move(hit));
  }
  return hits;
}

PrefixIndex::Batch::Batch() : data_(std::make_unique<Data>()) {}
PrefixIndex::Batch::~Batch() = default;
PrefixIndex::Batch::Batch(Batch&&) noexcept = default;
PrefixIndex::Batch& PrefixIndex::Batch::operator=(Batch&&) noexcept = default;

void PrefixIndex::Batch::add(std::int64_t rowid, std::string id, std::vector<std::string> columns) {
  using prefix_index::BatchKey;
  using prefix_index::kNone;
  auto& data = *data_;
  const auto slot = std::uint32_t(data.documents.size());
  if (auto earlier = data.slot_of.find(rowid); earlier != data.slot_of.end()) {
    auto& replaced = data.documents[earlier->second];
    replaced.alive = false;
    data.dead_postings += replaced.postings;
  }
  prefix_index::Document document{rowid, std::move(id), std::move(columns), 0, 0, true};
  // The tokens are counted on their terms first; then each distinct term
  // adds its count to its prefixes, and each distinct key gets this
  // document's one posting.
  thread_local std::vector<std::uint32_t> counted_terms, counted_prefixes;
  counted_terms.clear();
  counted_prefixes.clear();
  auto count = [&](BatchKey& key, std::uint32_t number, std::uint32_t n,
                   std::vector<std::uint32_t>& counted) {
    if (key.counted_slot != slot) {
      key.counted_slot = slot;
      key.count = 0;
      counted.push_back(number);
    }
    key.count += n;
  };
  auto prefix_number = [&](std::string_view token, std::size_t chars) {
    const auto bytes = prefix_index::prefix_bytes(token, chars);
    if (bytes == 0) return kNone;
    const auto prefix = token.substr(0, bytes);
    const auto range = prefix_index::range_of(prefix);
    const auto seen = data.prefixes.size();
    const auto number = data.prefixes.intern(prefix, [&] { return BatchKey{range}; });
    if (number == seen) data.prefix_ranges[range].keys.push_back(number);
    return number;
  };
  for (const auto& text : document.columns)
    prefix_index::for_each_token(text, [&](std::string_view token, int, int) {
      ++document.tokens;
      const auto seen = data.terms.size();
      const auto number = data.terms.intern(token, [&] {
        return prefix_index::BatchTerm{
            {prefix_index::range_of(token)}, prefix_number(token, 1), prefix_number(token, 2)};
      });
      auto& term = data.terms.value(number);
      if (number == seen) data.term_ranges[term.range].keys.push_back(number);
      count(term, number, 1, counted_terms);
    });
  for (const auto number : counted_terms) {
    const auto& term = data.terms.value(number);
    count(data.prefixes.value(term.one), term.one, term.count, counted_prefixes);
    if (term.two != kNone)
      count(data.prefixes.value(term.two), term.two, term.count, counted_prefixes);
    data.term_ranges[term.range].postings.push_back({number, slot, term.count});
  }
  for (const auto number : counted_prefixes) {
    const auto& prefix = data.prefixes.value(number);
    data.prefix_ranges[prefix.range].postings.push_back({number, slot, prefix.count});
  }
  document.postings = std::uint32_t(counted_terms.size() + counted_prefixes.size());
  data.slot_of[rowid] = slot;
  data.documents.push_back(std::move(document));
}

std::size_t PrefixIndex::Batch::size() const { return data_->slot_of.size(); }

namespace {

using prefix_index::kRanges;
using KeyedLists = std::vector<std::pair<std::string, Postings>>;

// Gathers the lists of one range's keys from every batch, batch b's slots
// moved up by bases[b], in batch order. Each list is sized once: the prefix
// lists are long.
template <class Table>
KeyedLists gather_range(
    const std::vector<prefix_index::BatchContents*>& batches,
    const std::vector<std::uint32_t>& bases, std::size_t range,
    Table prefix_index::BatchContents::*table,
    std::array<prefix_index::RangeLists, kRanges> prefix_index::BatchContents::*ranges) {
  struct Nothing {};
  prefix_index::TermTable<Nothing> numbers;  // a key's number is its list's index
  KeyedLists lists;
  // For each batch, its key numbers' list indexes.
  std::vector<std::vector<std::uint32_t>> list_of(batches.size());
  for (std::size_t b = 0; b < batches.size(); ++b) {
    const auto& keys = (batches[b]->*table);
    list_of[b].resize(keys.size());
    for (const auto number : (batches[b]->*ranges)[range].keys) {
      const auto key = keys.text(number);
      const auto list = numbers.intern(key, [] { return Nothing{}; });
      if (list == lists.size()) lists.emplace_back(std::string(key), Postings());
      list_of[b][number] = list;
    }
  }
  std::vector<std::size_t> sizes(lists.size(), 0);
  for (std::size_t b = 0; b < batches.size(); ++b)
    for (const auto& posting : (batches[b]->*ranges)[range].postings)
      ++sizes[list_of[b][posting.key]];
  for (std::size_t list = 0; list < lists.size(); ++list) lists[list].second.reserve(sizes[list]);
  for (std::size_t b = 0; b < batches.size(); ++b)
    for (const auto& posting : (batches[b]->*ranges)[range].postings)
      lists[list_of[b][posting.key]].second.push_back({posting.slot + bases[b], posting.count});
  return lists;
}

struct MergedRange {
  KeyedLists terms;  // sorted
  KeyedLists prefixes;
};

MergedRange merge_range(const std::vector<prefix_index::BatchContents*>& batches,
                        const std::vector<std::uint32_t>& bases, std::size_t range) {
  const prefix_index::FillPermit permit;
  using prefix_index::BatchContents;
  MergedRange merged{
      gather_range(batches, bases, range, &BatchContents::terms, &BatchContents::term_ranges),
      gather_range(batches, bases, range, &BatchContents::prefixes, &BatchContents::prefix_ranges)};
  std::sort(merged.terms.begin(), merged.terms.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return merged;
}

// Lays the batches' documents side by side: batch b's slot s becomes
// base(b) + s; a later document with a rowid seen before kills the earlier.
Contents merge_batches(std::vector<prefix_index::BatchContents*> batches,
                       std::size_t column_count) {
  Contents merged;
  std::vector<AnalysedDocument> misshapen;
  std::vector<std::uint32_t> bases;
  auto kill = [&](std::uint32_t slot) {
    auto& document = merged.documents[slot];
    document.alive = false;
    merged.total_tokens -= document.tokens;
    merged.live_postings -= document.postings;
    merged.dead_postings += document.postings;
    document.columns = {};
    document.id = {};
  };
  std::size_t documents = 0;
  for (auto* batch : batches) {
    bases.push_back(std::uint32_t(documents));
    documents += batch->documents.size();
  }
  // The lists need only the bases: they are merged while the documents are laid out.
  std::vector<std::future<MergedRange>> ranges;
  for (std::size_t range = 1; range < kRanges; ++range)
    ranges.push_back(
        std::async(std::launch::async, merge_range, std::cref(batches), std::cref(bases), range));
  merged.documents.reserve(documents);
  merged.slot_of.reserve(documents);
  for (auto* batch : batches) {
    merged.dead_postings += batch->dead_postings;
    for (auto& document : batch->documents) {
      const auto slot = std::uint32_t(merged.documents.size());
      merged.documents.push_back(std::move(document));
      auto& placed = merged.documents.back();
      if (!placed.alive) continue;
      if (auto earlier = merged.slot_of.find(placed.rowid); earlier != merged.slot_of.end()) {
        kill(earlier->second);
        merged.slot_of.erase(earlier);
      }
      merged.slot_of[placed.rowid] = slot;
      merged.total_tokens += placed.tokens;
      merged.live_postings += placed.postings;
      if (placed.columns.size() != column_count) {
        misshapen.push_back(
            prefix_index::analyse(placed.rowid, placed.id, placed.columns, column_count));
        kill(slot);
        merged.slot_of.erase(placed.rowid);
      }
    }
  }
  auto lay_out = [&](MergedRange range) {
    for (auto& [term, postings] : range.terms)
      merged.terms.emplace_hint(merged.terms.end(), std::move(term), std::move(postings));
    for (auto& [prefix, postings] : range.prefixes)
      merged.short_prefixes.emplace(std::move(prefix), std::move(postings));
  };
  lay_out(merge_range(batches, bases, 0));
  for (auto& range : ranges) lay_out(range.get());
  for (auto& analysed : misshapen) merged.add(std::move(analysed));
  return merged;
}

}  // namespace

void PrefixIndex::begin_fill() {
  std::unique_lock lock(state_->mutex);
  state_->filling = true;
  state_->touched.clear();
}

void PrefixIndex::cancel_fill() {
  std::unique_lock lock(state_->mutex);
  state_->filling = false;
  state_->touched.clear();
}

void PrefixIndex::end_fill(std::vector<Batch> batches) {
  std::vector<prefix_index::BatchContents*> data;
  for (auto& batch : batches) data.push_back(batch.data_.get());
  Contents filled = merge_batches(std::move(data), state_->column_count);
  batches.clear();
  {
    std::unique_lock lock(state_->mutex);
    auto& live = state_->contents;
    // What was written since begin_fill is newer than the fill's copy, and
    // the fill never removes what it did not read.
    for (auto rowid : state_->touched)
      if (!live.slot_of.contains(rowid)) filled.remove(rowid);
    for (const auto& [rowid, slot] : live.slot_of) {
      if (!state_->touched.contains(rowid) && filled.slot_of.contains(rowid)) continue;
      const auto& document = live.documents[slot];
      filled.add(prefix_index::analyse(rowid, document.id, document.columns, state_->column_count));
    }
    std::swap(live, filled);
    state_->filling = false;
    state_->touched.clear();
  }
  // `filled` now holds the replaced contents and is freed outside the lock.
}

std::size_t PrefixIndex::size() const {
  std::shared_lock lock(state_->mutex);
  return state_->contents.slot_of.size();
}

std::size_t PrefixIndex::memory_bytes() const {
  std::shared_lock lock(state_->mutex);
  return state_->contents.memory_bytes();
}

}  // namespace kelvo::storage
