/*
 * Answers searches and recent-files requests from an in-memory FileIndex. A query is lowercased
 * and split into name and folder tokens; the longest name token is sought through one arena of
 * lowercase names, and the other tokens are checked only on rows it hits. When few rows turn up, a
 * subsequence pass adds fuzzy candidates. A bounded heap keeps the best scores, which are sorted
 * and turned into hits. The optional QueryCache carries the substring candidates and the scan's
 * stop offset between calls, so an extended query can start from them.
 */
#include "kelvo/file_index/query.h"

#include <algorithm>
#include <cstring>
#include <queue>
#include <unordered_set>

#include "kelvo/base/utf8.h"
#include "kelvo/file_index/file_id.h"
#include "kelvo/file_index/learning.h"
#include "kelvo/file_index/matcher.h"
#include "kelvo/file_index/recent_ignore.h"
#include "kelvo/search/text.h"
#include "ranking.h"
#include "text.h"

namespace kelvo::file_index {
namespace {

enum class ScanOutcome { Finished, Capped, Cancelled };

struct ScanResult {
  // The arena's length when finished, or the match whose row found no room when capped. It stays 0
  // when a narrowed query needs no scan.
  std::uint64_t stop_offset = 0;
  ScanOutcome outcome = ScanOutcome::Finished;
};

int rarity_class(unsigned char byte);

// An exact forward byte-substring searcher, built once per needle. Every
// occurrence holds the needle's rarest byte at one place, and memchr finds
// that byte far faster than memmem walks the text, so only its places are
// compared.
class Searcher {
 public:
  // Keeps a view, so the needle's text must outlive the searcher, and next() needs it non-empty.
  // For "index" the anchor is the 'x' at 4; among equally rare bytes the first wins.
  explicit Searcher(std::string_view needle) : needle_(needle) {
    for (std::size_t i = 1; i < needle.size(); ++i) {
      if (rarity_class(static_cast<unsigned char>(needle[i])) <
          rarity_class(static_cast<unsigned char>(needle[anchor_]))) {
        anchor_ = i;
      }
    }
  }
  // The first occurrence at or after `from` that ends by `window_end`.
  std::optional<std::size_t> next(std::string_view haystack, std::size_t from,
                                  std::size_t window_end) const {
    if (from >= window_end || window_end - from < needle_.size()) return std::nullopt;
    const char* base = haystack.data();
    // The anchor byte's places of every occurrence that fits.
    std::size_t at = from + anchor_;
    // One past the last place the anchor can take in a match that fits. With "index" (5 bytes,
    // anchor 4) and a window end of 20, the last start is 15 and the last anchor 19, so this is
    // 20.
    const std::size_t end = window_end - needle_.size() + anchor_ + 1;
    while (at < end) {
      const void* found = std::memchr(base + at, needle_[anchor_], end - at);
      if (found == nullptr) return std::nullopt;
      at = static_cast<std::size_t>(static_cast<const char*>(found) - base);
      const std::size_t start = at - anchor_;
      if (std::memcmp(base + start, needle_.data(), needle_.size()) == 0) return start;
      ++at;
    }
    return std::nullopt;
  }

 private:
  std::string_view needle_;
  std::size_t anchor_ = 0;
};

struct Filters {
  std::uint8_t type_filter;
  bool include_hidden;

  bool admit(const FileIndex& index, std::uint32_t row) const {
    if (index.is_removed(row)) return false;
    const EntryMeta& meta = index.entries()[row];
    if (meta.hidden() && !include_hidden) return false;
    if (type_filter != kNoTypeFilter &&
        static_cast<std::uint8_t>(file_type_from_byte(meta.ext_class)) != type_filter) {
      return false;
    }
    return true;
  }
};

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Checks everything but the main token, which the caller tests itself. A folder token may match
// any ancestor, in any order, so for a file under src/search both "src/search/q" and
// "search/src/q" pass the folder test.
bool verify_tokens(const FileIndex& index, std::uint32_t row,
                   const std::vector<std::string>& others,
                   const std::vector<std::string>& folders) {
  const std::string_view name = index.lc_name(row);
  for (const std::string& token : others) {
    if (!contains(name, token)) return false;
  }
  const auto& entries = index.entries();
  for (const std::string& token : folders) {
    bool matched = false;
    std::size_t tested = 0;
    // Starts at the parent, so the row's own name cannot satisfy a folder token. The count bounds
    // the walk whatever the parent links hold.
    for (std::uint32_t at = entries[row].parent; at != kNoRow && tested < kMaxAncestors;
         at = entries[at].parent, ++tested) {
      if (entries[at].lc_len != 0) {
        matched = contains(index.lc_name(at), token);
      } else {
        matched = contains(text::lower(index.display_name(at)), token);
      }
      if (matched) break;
    }
    if (!matched) return false;
  }
  return true;
}

struct TokenSet {
  std::string main;
  std::vector<std::string> others;
  std::vector<std::string> folders;
};

// Rows already in `candidates` from a narrowed query count towards the cap. Cancellation is polled
// once per chunk, so kScanChunkBytes sets how much is searched before it is noticed.
ScanResult scan_arena(const FileIndex& index, const TokenSet& tokens, const Filters& filters,
                      std::uint64_t start, std::vector<std::uint32_t>& candidates,
                      std::uint64_t& bytes_scanned, const CancelCheck& cancelled) {
  const std::string_view arena = index.lc_arena();
  const std::size_t length = arena.size();
  if (tokens.main.empty() || start >= length) return {length, ScanOutcome::Finished};
  const Searcher searcher(tokens.main);
  const auto& entries = index.entries();
  // Matches come in rising offset and a name lies in one piece, so remembering the last row is
  // enough to add each row once.
  std::optional<std::uint32_t> last_row;
  std::uint32_t cursor = 0;
  std::size_t s = start;
  for (;;) {
    if (cancelled && cancelled()) return {s, ScanOutcome::Cancelled};
    const std::size_t e = std::min(s + kScanChunkBytes, length);
    // The window reaches past the chunk by one byte less than the token, so a match across the
    // border is found here and not again in the next chunk. With a chunk end of 100 and a 5-byte
    // token it ends at 104: a start at 99 fits, one at 100 waits.
    const std::size_t window_end = std::min(e + tokens.main.size() - 1, length);
    for (auto o = searcher.next(arena, s, window_end); o && *o < e;
         o = searcher.next(arena, *o + 1, window_end)) {
      const auto row = index.row_at_offset(*o, cursor);
      if (!row || row == last_row) continue;
      // A token holding the separator byte cannot reach into the next name.
      if (*o + tokens.main.size() > entries[*row].lc_off + std::size_t{entries[*row].lc_len})
        continue;
      // Set before the checks, so a row they reject is not checked again at its next occurrence.
      last_row = row;
      if (!filters.admit(index, *row) ||
          !verify_tokens(index, *row, tokens.others, tokens.folders)) {
        continue;
      }
      // Tested only once another row qualifies, so a list filled exactly to the cap still ends as
      // Finished. The row left out is the one at `*o`, where a resumed scan starts.
      if (candidates.size() >= kCandidateCap) {
        bytes_scanned += *o - s;
        return {*o, ScanOutcome::Capped};
      }
      candidates.push_back(*row);
    }
    bytes_scanned += e - s;
    if (s + kScanChunkBytes >= length) return {length, ScanOutcome::Finished};
    s = e;
  }
}

// Lower means expected to be rarer. Only the order of the classes matters, and a poor guess costs
// Searcher time, not matches. The default also takes spaces and the bytes of non-ASCII characters.
int rarity_class(unsigned char byte) {
  switch (byte) {
    case 'j':
    case 'q':
    case 'x':
    case 'z':
      return 1;
    case 'k':
    case 'v':
    case 'w':
    case 'y':
      return 4;
    case 'b':
    case 'f':
    case 'g':
    case 'h':
    case 'p':
      return 6;
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return 7;
    case 'c':
    case 'd':
    case 'l':
    case 'm':
    case 'u':
      return 8;
    case '-':
    case '.':
    case '_':
      return 9;
    case 'a':
    case 'i':
    case 'n':
    case 'o':
    case 'r':
    case 's':
    case 't':
      return 10;
    case 'e':
      return 12;
    default:
      return 3;
  }
}

// Greedy from the left: taking each byte at its earliest place leaves the most text for the rest.
// "rpt" in "report" lands on 0, 2 and 5; in "trap" the 'r' and 'p' land on 1 and 3 and no 't'
// follows.
bool is_byte_subsequence(std::string_view needle, std::string_view haystack) {
  std::size_t at = 0;
  for (char c : needle) {
    const auto found = haystack.find(c, at);
    if (found == std::string_view::npos) return false;
    at = found + 1;
  }
  return true;
}

std::vector<std::uint32_t> collect_fuzzy(const FileIndex& index, const TokenSet& tokens,
                                         const Filters& filters,
                                         const std::vector<std::uint32_t>& substring_candidates,
                                         WorkMeter& work) {
  // A name that holds the whole token as a subsequence must hold its rarest byte, so only rows
  // with that byte need a look.
  unsigned char rare = static_cast<unsigned char>(tokens.main[0]);
  for (unsigned char byte : tokens.main) {
    if (rarity_class(byte) < rarity_class(rare)) rare = byte;
  }
  const std::unordered_set<std::uint32_t> substring(substring_candidates.begin(),
                                                    substring_candidates.end());
  std::unordered_set<std::uint32_t> examined;
  std::vector<std::uint32_t> fuzzy;
  std::size_t examined_bytes = 0;
  const std::string_view arena = index.lc_arena();
  std::uint32_t cursor = 0;
  for (const char* at = static_cast<const char*>(std::memchr(arena.data(), rare, arena.size()));
       at != nullptr;) {
    // The budget counts the bytes of the names examined, not the arena walked, and is tested
    // before each one, so the last name may run past it.
    if (examined_bytes >= kFuzzyByteBudget || fuzzy.size() >= kFuzzyCandidateCap) break;
    const auto offset = static_cast<std::size_t>(at - arena.data());
    const auto row = index.row_at_offset(offset, cursor);
    if (row && !substring.contains(*row) && !examined.contains(*row)) {
      examined.insert(*row);
      examined_bytes += index.entries()[*row].lc_len;
      ++work.fuzzy_checks;
      if (is_byte_subsequence(tokens.main, index.lc_name(*row)) && filters.admit(index, *row) &&
          verify_tokens(index, *row, tokens.others, tokens.folders)) {
        fuzzy.push_back(*row);
      }
    }
    const std::size_t next = offset + 1;
    at = next < arena.size()
             ? static_cast<const char*>(std::memchr(arena.data() + next, rare, arena.size() - next))
             : nullptr;
  }
  work.bytes_scanned += arena.size();
  return fuzzy;
}

// Only the first occurrence decides. For "report", "report.pdf" is Prefix, "tax-report.pdf" is
// WordStart and "myreport.pdf" is Substring.
MatchKind substring_kind(std::string_view name, std::string_view token) {
  if (name == token) return MatchKind::Exact;
  if (name.starts_with(token)) return MatchKind::Prefix;
  const auto first = name.find(token);
  if (first != std::string_view::npos && first > 0) {
    const char before = name[first - 1];
    if (before == ' ' || before == '-' || before == '.' || before == '_')
      return MatchKind::WordStart;
  }
  return MatchKind::Substring;
}

// `learned` is the learning cache's selections for the query.
float score_entry(const FileIndex& index, const LearningCache& learning,
                  const LearningCache::Selections* learned, std::uint32_t row, MatchKind kind,
                  float ratio, std::uint64_t now) {
  const std::uint64_t id = index.file_ids()[row];
  const float boost = LearningCache::boost(learned, id, static_cast<std::int64_t>(now));
  const EntryMeta& meta = index.entries()[row];
  // The score reads the display name only to sink a backup file's, and a
  // name that is not valid text reads as empty: only such a name needs the
  // validity check.
  const std::string_view bytes = index.display_name_bytes(row);
  const std::string_view name = is_backup_name(bytes) ? index.display_name(row) : bytes;
  float s = score(kind, ratio, meta.mtime, now, index.depth(row),
                  static_cast<std::uint8_t>(file_type_from_byte(meta.ext_class)), name, boost);
  // Added after score(), so the bonus lies outside the cap score() puts on the learned boost.
  if (learning.is_pinned(id)) s += kPinnedBonus;
  return s;
}

std::size_t effective_limit(std::uint64_t limit) {
  return limit >= 1 && limit <= kMaxHits ? static_cast<std::size_t>(limit) : kMaxHits;
}

// Plain char may be signed, which would put bytes from 0x80 up before ASCII; compared as unsigned,
// 0xC3 sorts after 'z' (0x7A).
bool bytes_less(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// The best `capacity` (score, row) pairs; the weakest leaves first.
class Selection {
 public:
  // One spare slot, because offer() adds before it removes. The capacity must be at least 1, as
  // offer() reads the front of a full heap.
  explicit Selection(std::size_t capacity) : capacity_(capacity) { heap_.reserve(capacity + 1); }
  void offer(float score, std::uint32_t row) {
    // Once full, an equal score does not displace a kept one. With capacity 2 and scores 0.5, 0.9
    // and 0.7, the 0.7 pushes out the 0.5; another 0.7 is then turned away.
    if (heap_.size() == capacity_ && !(score > heap_.front().first)) return;
    heap_.emplace_back(score, row);
    std::push_heap(heap_.begin(), heap_.end(), weaker_last);
    if (heap_.size() > capacity_) {
      std::pop_heap(heap_.begin(), heap_.end(), weaker_last);
      heap_.pop_back();
    }
  }
  std::vector<std::pair<float, std::uint32_t>> take() { return std::move(heap_); }

 private:
  // Orders the heap so its front is the smallest score, then the lowest row.
  static bool weaker_last(const std::pair<float, std::uint32_t>& a,
                          const std::pair<float, std::uint32_t>& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second > b.second;
  }
  std::size_t capacity_;
  std::vector<std::pair<float, std::uint32_t>> heap_;
};

}  // namespace

// The last non-empty piece of a word is a name token, the pieces before it are folder tokens.
// "src/search/query cpp" gives folders src and search, names query and cpp; "src/" gives just the
// name src, and "//" gives nothing.
QueryTokens tokenize(std::string_view normalized_query) {
  QueryTokens tokens;
  for (std::string_view word : search::split_whitespace(normalized_query)) {
    if (word.find('/') == std::string_view::npos) {
      tokens.names.emplace_back(word);
      continue;
    }
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    while (at <= word.size()) {
      const std::size_t end = std::min(word.find('/', at), word.size());
      if (end > at) pieces.push_back(word.substr(at, end - at));
      at = end + 1;
    }
    if (pieces.empty()) continue;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) tokens.folders.emplace_back(pieces[i]);
    tokens.names.emplace_back(pieces.back());
  }
  return tokens;
}

FileHit make_hit(const FileIndex& index, const LearningCache& learning, std::uint32_t row,
                 float score) {
  const EntryMeta& meta = index.entries()[row];
  FileHit hit;
  hit.file_id = file_id::format(index.file_ids()[row]);
  hit.name = std::string(index.display_name(row));
  hit.path = index.materialize_path(row);
  hit.file_type = file_type_from_byte(meta.ext_class);
  hit.is_dir = meta.kind() == EntryKind::Folder;
  hit.modified_at = meta.mtime;
  hit.score = score;
  hit.pinned = learning.is_pinned(index.file_ids()[row]);
  hit.source = HitSource::Local;
  return hit;
}

// `cache` is both read and replaced here without a lock, so calls that share one must not overlap.
FileSearchResponse execute(const FileIndex& index, const LearningCache& learning, Matcher& matcher,
                           std::optional<QueryCache>& cache, std::string_view query,
                           const SearchOptions& options, std::uint64_t now,
                           const CancelCheck& cancelled) {
  // Queries may hold any bytes; read as UTF-8 like every name, no token can
  // hold the 0xFF name separator.
  const std::string normalized = text::lower(utf8::trim_white_space(utf8::lossy(query)));
  const std::size_t limit = effective_limit(options.limit);
  FileSearchResponse response;
  response.index_generation = index.generation();

  QueryTokens parsed = tokenize(normalized);
  if (parsed.names.empty()) {
    response.scanned_all = true;
    return response;
  }
  TokenSet tokens;
  tokens.main = parsed.names.front();
  for (const std::string& name : parsed.names) {
    // The longest token, in bytes, tends to hit the fewest rows; on a tie the later one wins. "tax
    // report budget" picks budget and leaves tax and report to verify_tokens().
    if (name.size() >= tokens.main.size()) tokens.main = name;
  }
  for (std::string& name : parsed.names) {
    if (name != tokens.main) tokens.others.push_back(std::move(name));
  }
  tokens.folders = std::move(parsed.folders);
  const Filters filters{options.type_filter, options.include_hidden};

  std::vector<std::uint32_t> candidates;
  ScanResult scan;
  // Cached candidates are row numbers, so they hold only for the same generation, and only under
  // the same filters. Going from "tax" to "taxes" can only drop rows, but an added '/' would turn
  // "tax" into a folder token and call for rows never collected. The limit is not compared,
  // because the candidates are cached from before the cut to it.
  const bool narrowing =
      cache && cache->arena_generation == index.generation() &&
      cache->type_filter == options.type_filter &&
      cache->include_hidden == options.include_hidden && !cache->query.empty() &&
      normalized.size() > cache->query.size() && normalized.starts_with(cache->query) &&
      std::string_view(normalized).substr(cache->query.size()).find('/') == std::string_view::npos;
  if (narrowing) {
    response.work.narrowed = true;
    for (std::uint32_t row : cache->candidates) {
      if (row >= index.row_count() || !filters.admit(index, row)) continue;
      if (!contains(index.lc_name(row), tokens.main)) continue;
      if (!verify_tokens(index, row, tokens.others, tokens.folders)) continue;
      candidates.push_back(row);
    }
    // A capped scan left the arena's tail unread, so the search goes on from its stop offset.
    // Otherwise `scan` keeps its default, Finished.
    if (cache->more_pending) {
      scan = scan_arena(index, tokens, filters, cache->resume_at, candidates,
                        response.work.bytes_scanned, cancelled);
    }
  } else {
    scan =
        scan_arena(index, tokens, filters, 0, candidates, response.work.bytes_scanned, cancelled);
  }
  response.work.candidates_collected = static_cast<std::uint32_t>(candidates.size());

  std::vector<std::uint32_t> fuzzy;
  // The token length is counted in code points, not bytes, so a two-byte letter counts once.
  if (scan.outcome != ScanOutcome::Cancelled && candidates.size() < kFuzzyBelowCandidates &&
      utf8::code_point_count(tokens.main) >= kFuzzyMinTokenChars) {
    fuzzy = collect_fuzzy(index, tokens, filters, candidates, response.work);
  }

  Selection selection(limit);
  const LearningCache::Selections* learned = learning.selections_for(normalized);
  for (std::uint32_t row : candidates) {
    const MatchKind kind = substring_kind(index.lc_name(row), tokens.main);
    selection.offer(score_entry(index, learning, learned, row, kind, 0.0f, now), row);
    ++response.work.candidates_scored;
  }
  for (std::uint32_t row : fuzzy) {
    const auto matched = matcher.fuzzy_match(tokens.main, text::valid_or_empty(index.lc_name(row)));
    if (!matched) continue;
    // A matcher score of 100 gives 0.5, and 200 or more gives 1.
    const float ratio = std::min(static_cast<float>(*matched) / 200.0f, 1.0f);
    selection.offer(score_entry(index, learning, learned, row, MatchKind::Fuzzy, ratio, now), row);
    ++response.work.candidates_scored;
  }

  auto selected = selection.take();
  std::sort(selected.begin(), selected.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return bytes_less(index.lc_name(a.second), index.lc_name(b.second));
  });
  response.hits.reserve(selected.size());
  for (const auto& [score, row] : selected) {
    response.hits.push_back(make_hit(index, learning, row, score));
  }

  // A cancelled scan's list stops short, and narrowing from it would lose rows. The hits found so
  // far are still returned, with `truncated` and `scanned_all` both false.
  if (scan.outcome == ScanOutcome::Cancelled) {
    cache.reset();
  } else {
    // Moves the candidates, so scoring must be over by now. Fuzzy rows are not stored; a narrowed
    // query looks for them afresh.
    cache = QueryCache{normalized,
                       std::move(candidates),
                       index.generation(),
                       scan.stop_offset,
                       options.type_filter,
                       options.include_hidden,
                       scan.outcome == ScanOutcome::Capped};
  }
  response.truncated = scan.outcome == ScanOutcome::Capped;
  response.scanned_all = scan.outcome == ScanOutcome::Finished;
  return response;
}

std::vector<FileHit> recent(const FileIndex& index, const LearningCache& learning,
                            const RecentIgnoreSet& ignore, const SearchOptions& options,
                            std::uint64_t now) {
  const std::size_t limit = effective_limit(options.limit);
  // Signed, so a clock under one day gives a negative cutoff instead of wrapping. A file exactly
  // 86,400 seconds old is still in.
  const std::int64_t cutoff = static_cast<std::int64_t>(now) - 86'400;
  const auto& entries = index.entries();
  using Pair = std::pair<std::uint32_t, std::uint32_t>;  // (mtime, row)
  // Min-heap: the front is the oldest, then the lowest row.
  std::priority_queue<Pair, std::vector<Pair>, std::greater<Pair>> selection;
  for (std::uint32_t row = 0; row < entries.size(); ++row) {
    const EntryMeta& meta = entries[row];
    if (static_cast<std::int64_t>(meta.mtime) < cutoff) continue;
    if (meta.kind() == EntryKind::Folder || meta.root_like() || index.is_removed(row)) continue;
    if (meta.hidden() && !options.include_hidden) continue;
    if (options.type_filter != kNoTypeFilter &&
        static_cast<std::uint8_t>(file_type_from_byte(meta.ext_class)) != options.type_filter) {
      continue;
    }
    // With the heap full, a file no newer than the oldest kept one is out before the costlier walk
    // up its ancestors.
    if (selection.size() >= limit && meta.mtime <= selection.top().first) continue;
    bool rejected = false;
    std::size_t visited = 0;
    // Begins with the row itself, so its own name is tested as well as the folders above it. The
    // walk ends before a root-like row, whose name and hidden flag therefore reject nothing.
    for (std::uint32_t at = row;
         at != kNoRow && visited < kMaxAncestors && !entries[at].root_like();
         at = entries[at].parent, ++visited) {
      if ((!options.include_hidden && entries[at].hidden()) ||
          ignore.matches(index.display_name(at))) {
        rejected = true;
        break;
      }
    }
    if (rejected) continue;
    selection.emplace(meta.mtime, row);
    if (selection.size() > limit) selection.pop();
  }
  std::vector<Pair> ordered;
  ordered.reserve(selection.size());
  while (!selection.empty()) {
    ordered.push_back(selection.top());
    selection.pop();
  }
  std::reverse(ordered.begin(), ordered.end());  // newest first, equal times by row descending
  std::vector<FileHit> hits;
  hits.reserve(ordered.size());
  for (const auto& [mtime, row] : ordered) hits.push_back(make_hit(index, learning, row, 0.0f));
  return hits;
}

}  // namespace kelvo::file_index
