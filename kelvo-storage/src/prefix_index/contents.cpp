/*
 * Turns documents into counted terms and keeps them in posting lists that refer to documents by
 * slot number. analyse touches no Contents, so a caller can tokenise before taking a lock; add
 * then appends the result under a new slot. remove marks the slot dead and moves its entries from
 * the live to the dead count, which may start a compaction that renumbers the slots. A slot number
 * must therefore not be kept across add or remove.
 */
#include "contents.h"

#include <algorithm>

#include "tokenizer.h"

namespace kelvo::storage::prefix_index {

namespace {

std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xf0) return 4;
  if (lead >= 0xe0) return 3;
  if (lead >= 0xc0) return 2;
  return 1;
}

// Compaction pays off once dead postings are as many as live ones; small
// indexes are left alone.
constexpr std::size_t kCompactionFloor = 1 << 16;

}  // namespace

// Steps from lead byte to lead byte: for "né" two characters give 1 + 2 = 3 bytes, and three give
// 0.
std::size_t prefix_bytes(std::string_view term, std::size_t chars) {
  std::size_t bytes = 0;
  for (std::size_t c = 0; c < chars; ++c) {
    if (bytes >= term.size()) return 0;
    bytes += utf8_length(static_cast<unsigned char>(term[bytes]));
  }
  // A sequence cut off at the end of the term would otherwise count bytes past it.
  return std::min(bytes, term.size());
}

AnalysedDocument analyse(std::int64_t rowid, std::string id, std::vector<std::string> columns,
                         std::size_t column_count) {
  // Missing columns become empty and surplus ones are dropped before anything is counted.
  columns.resize(column_count);
  AnalysedDocument analysed;
  // Counted in a map kept per thread, so that its buckets are reused.
  thread_local std::unordered_map<std::string, std::uint32_t> counts;
  thread_local std::string key;
  counts.clear();
  std::uint32_t tokens = 0;
  for (const auto& text : columns)
    for_each_token(text, [&](std::string_view token, int, int) {
      // Reusing one key string means a repeated token needs no new string for its lookup.
      key.assign(token);
      ++counts[key];
      ++tokens;
    });
  analysed.terms.reserve(counts.size());
  for (auto& [term, count] : counts) analysed.terms.emplace_back(term, count);
  // for_each_list_entry sums runs of equal prefixes, so terms sharing a prefix must be adjacent.
  std::sort(analysed.terms.begin(), analysed.terms.end());
  analysed.document = {rowid, std::move(id), std::move(columns), tokens, 0, true};
  return analysed;
}

void Contents::add(AnalysedDocument analysed) {
  // Must come before the slot is chosen: removing an earlier copy can compact and shorten
  // documents.
  remove(analysed.document.rowid);
  const auto slot = std::uint32_t(documents.size());
  const auto entries = for_each_list_entry(
      analysed,
      [&](std::string_view term, std::uint32_t count) {
        // The map's transparent comparison finds a view directly; a string is built just for a new
        // term.
        auto it = terms.find(term);
        if (it == terms.end()) it = terms.emplace(std::string(term), Postings()).first;
        it->second.push_back({slot, count});
      },
      [&](std::string_view prefix, std::uint32_t count) {
        short_prefixes[std::string(prefix)].push_back({slot, count});
      });
  analysed.document.postings = entries;
  live_postings += entries;
  total_tokens += analysed.document.tokens;
  slot_of[analysed.document.rowid] = slot;
  documents.push_back(std::move(analysed.document));
}

void Contents::remove(std::int64_t rowid) {
  auto found = slot_of.find(rowid);
  if (found == slot_of.end()) return;
  auto& document = documents[found->second];
  // Compaction renumbers what is left in slot_of, so the dead slot has to be gone from it by then.
  slot_of.erase(found);
  document.alive = false;
  total_tokens -= document.tokens;
  live_postings -= document.postings;
  dead_postings += document.postings;
  document.columns = {};
  document.id = {};
  compact_when_worthwhile();
}

void Contents::compact_when_worthwhile() {
  // With 70000 dead postings, 80000 live ones postpone the work and 70000 start it.
  if (dead_postings < kCompactionFloor || dead_postings < live_postings) return;
  constexpr auto kDead = ~std::uint32_t(0);
  std::vector<std::uint32_t> new_slot(documents.size(), kDead);
  std::vector<Document> kept;
  kept.reserve(slot_of.size());
  for (std::size_t slot = 0; slot < documents.size(); ++slot) {
    if (!documents[slot].alive) continue;
    // Survivors keep their relative order: if slot 1 of 0, 1, 2 is dead, slot 2 becomes 1.
    new_slot[slot] = std::uint32_t(kept.size());
    kept.push_back(std::move(documents[slot]));
  }
  auto renumber = [&](Postings& postings) {
    // Dead postings go first, while slots still hold the old numbers that index new_slot.
    std::erase_if(postings, [&](const Posting& p) { return new_slot[p.slot] == kDead; });
    for (auto& posting : postings) posting.slot = new_slot[posting.slot];
  };
  for (auto it = terms.begin(); it != terms.end();) {
    renumber(it->second);
    it = it->second.empty() ? terms.erase(it) : std::next(it);
  }
  for (auto it = short_prefixes.begin(); it != short_prefixes.end();) {
    renumber(it->second);
    it = it->second.empty() ? short_prefixes.erase(it) : std::next(it);
  }
  documents = std::move(kept);
  for (auto& [rowid, slot] : slot_of) slot = new_slot[slot];
  dead_postings = 0;
}

std::size_t Contents::memory_bytes() const {
  // Node and bucket overheads are estimates of libstdc++'s.
  constexpr std::size_t kMapNode = 64, kHashNode = 56;
  // Short strings live inside the string object.
  auto heap = [](const std::string& text) {
    return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
  };
  std::size_t bytes = documents.capacity() * sizeof(Document) + slot_of.size() * 32;
  for (const auto& document : documents) {
    bytes += heap(document.id) + document.columns.capacity() * sizeof(std::string);
    for (const auto& text : document.columns) bytes += heap(text);
  }
  for (const auto& [term, postings] : terms)
    bytes += kMapNode + sizeof(term) + heap(term) + sizeof(postings) +
             postings.capacity() * sizeof(Posting);
  // Two characters take at most 8 bytes, which fit inside the string object, so no heap is added.
  for (const auto& [prefix, postings] : short_prefixes)
    bytes += kHashNode + sizeof(prefix) + sizeof(postings) + postings.capacity() * sizeof(Posting);
  return bytes;
}

}  // namespace kelvo::storage::prefix_index
