/*
 * Holds the scanned files and folders as rows of parallel arrays, with names in two byte arenas
 * and a parent row in place of a stored path. build lays out the roots, then the entries by rank,
 * and seals them; apply_batch marks rows removed, updates them in place or appends new ones behind
 * the sealed part. A path is found by its hash, in a sorted table for sealed rows or a map for
 * later ones, and confirmed against the path rebuilt from the parents. Snapshots carry the arrays,
 * and the lookups are derived again.
 */
#include "kelvo/file_index/index.h"

#include <algorithm>
#include <bit>
#include <deque>
#include <memory>
#include <unordered_set>

#include "kelvo/base/utf8.h"
#include "kelvo/file_index/file_id.h"
#include "kelvo/file_index/types.h"
#include "ranking.h"
#include "text.h"

namespace kelvo::file_index {
namespace {

constexpr std::size_t kMaxNameLength = 0xFFFF;

// The kind takes the low two bits and 0x4 marks a hidden entry, so kind values have to stay below
// 4.
std::uint8_t flags_of(const ScannedEntry& entry) {
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(entry.kind) |
                                   (entry.hidden ? 0x4 : 0));
}

std::string display_name_of(std::string_view path) {
  const auto name = text::file_name_of(path);
  return name ? utf8::lossy(*name) : std::string{};
}

// Compares bytes as unsigned, which keeps it in agreement with the numeric order of
// big_endian_prefix.
bool name_less(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// Short names are padded with zero bytes: "ab" gives 0x6162000000000000. Different prefixes order
// as the names do; equal ones need a full comparison.
std::uint64_t big_endian_prefix(std::string_view name) {
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    prefix = (prefix << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
  }
  return prefix;
}

// The keys of a path as the temporary maps of a build use them; a copy only
// when doubled or trailing separators must go.
std::string_view key_of(std::string_view path, std::string& scratch) {
  // The result views either `path` or `scratch`. In the second case it holds only until `scratch`
  // is next written.
  const bool clean =
      path.find("//") == std::string_view::npos && (path.size() <= 1 || path.back() != '/');
  if (clean) return path;
  scratch = text::normalized_key(path);
  return scratch;
}

std::uint32_t depth_below_roots(std::string_view path, const std::vector<std::string>& root_keys) {
  std::optional<std::size_t> best;
  for (const std::string& root : root_keys) {
    if (!path.starts_with(root)) continue;
    const std::string_view rest = path.substr(root.size());
    // With the root "/home/a", the path "/home/ab/x" leaves "b/x" and is no match. The root "/"
    // already ends in the separator, so its rest begins with a name.
    if (!rest.empty() && rest.front() != '/' && root != "/") continue;
    const std::size_t below = text::named_component_count(rest);
    // Under nested roots the nearest one counts. A path below none of them gets its full component
    // count.
    if (!best || below < *best) best = below;
  }
  return static_cast<std::uint32_t>(best ? *best : text::component_count(path));
}

// Keeps the order of `roots`, because build uses a key's position as the row number of its root.
std::vector<std::string> keys_of(const std::vector<std::string>& roots) {
  std::vector<std::string> keys;
  keys.reserve(roots.size());
  for (const std::string& root : roots) keys.push_back(text::normalized_key(root));
  return keys;
}

// Rows ordered by their path hash, ties by row. The hashes are uniform, so
// by their top bit_width(rows) bits the rows fall into about one bucket per
// row, and only the buckets that hold more than one are sorted. One counting
// pass over the whole index deals the rows by the upper half of those bits
// to a thousand places at once, whose writes stay in cache; a second one
// orders each of those groups by the lower half, a group of about a thousand
// rows at a time, within cache. A single pass by all the bits would scatter
// each row to a place of its own, a miss a row; two passes over the whole
// index would stream it through memory twice.
std::vector<std::uint32_t> rows_by_hash(std::span<const std::uint64_t> hashes, std::size_t count) {
  struct HashRow {
    std::uint64_t hash;
    std::uint32_t row;
  };
  // For 1000 rows this gives 10 bits: the shift is 54, the top 5 bits pick one of 32 groups and
  // the next 5 one of 32 digits. The lower bound keeps the shifts below 64 when there are no rows;
  // the upper one holds each count table to 2^11 places and one more.
  const int bits = std::clamp(static_cast<int>(std::bit_width(count)), 1, 22);
  const int shift = 64 - bits;
  const int group_bits = (bits + 1) / 2;
  const int group_shift = 64 - group_bits;
  const int digit_bits = bits - group_bits;
  const std::uint64_t digit_mask = (std::uint64_t{1} << digit_bits) - 1;

  std::vector<std::uint32_t> group_starts((std::size_t{1} << group_bits) + 1, 0);
  // Counts go one slot to the right, so after the running sum slot g holds the start of group g
  // and slot g + 1 its end.
  for (std::size_t row = 0; row < count; ++row) ++group_starts[(hashes[row] >> group_shift) + 1];
  for (std::size_t g = 1; g < group_starts.size(); ++g) group_starts[g] += group_starts[g - 1];
  // Every element is written below before it is read.
  const auto by_group = std::make_unique_for_overwrite<HashRow[]>(count);
  {
    // The scatter advances a copy, since group_starts is still needed to find the groups
    // afterwards. digit_starts is counted anew for each group and can be used up directly.
    std::vector<std::uint32_t> fill(group_starts.begin(), group_starts.end() - 1);
    for (std::size_t row = 0; row < count; ++row) {
      const std::uint64_t hash = hashes[row];
      by_group[fill[hash >> group_shift]++] = {hash, static_cast<std::uint32_t>(row)};
    }
  }

  std::vector<std::uint32_t> rows(count);
  std::vector<std::uint32_t> digit_starts((std::size_t{1} << digit_bits) + 1);
  std::vector<HashRow> ordered;
  for (std::size_t g = 0; g + 1 < group_starts.size(); ++g) {
    const HashRow* const first = by_group.get() + group_starts[g];
    const std::size_t size = group_starts[g + 1] - group_starts[g];
    std::fill(digit_starts.begin(), digit_starts.end(), 0);
    for (std::size_t i = 0; i < size; ++i)
      ++digit_starts[((first[i].hash >> shift) & digit_mask) + 1];
    for (std::size_t d = 1; d < digit_starts.size(); ++d) digit_starts[d] += digit_starts[d - 1];
    ordered.resize(size);
    for (std::size_t i = 0; i < size; ++i)
      ordered[digit_starts[(first[i].hash >> shift) & digit_mask]++] = first[i];
    // What is left out of order is the few rows that share all those bits
    // with a neighbour: an insertion sort moves each of them a place or two.
    // Both passes kept the rows of one hash in row order, and it keeps them
    // so. Hashes that are not uniform (a planted snapshot) would make it
    // quadratic: past a few moves a row, the group is sorted outright.
    for (std::size_t i = 1, moves = 0; i < size; ++i) {
      const HashRow moving = ordered[i];
      std::size_t at = i;
      for (; at > 0 && ordered[at - 1].hash > moving.hash; --at) ordered[at] = ordered[at - 1];
      ordered[at] = moving;
      moves += i - at;
      // For a group of 1000 rows the limit is 8000 moves. The held row has been put back by now,
      // so the sort sees the full group; its tie-break by row replaces the stability that
      // std::sort lacks.
      if (moves > 8 * size) {
        std::sort(ordered.begin(), ordered.end(), [](const HashRow& a, const HashRow& b) {
          return a.hash != b.hash ? a.hash < b.hash : a.row < b.row;
        });
        break;
      }
    }
    std::uint32_t* const out = rows.data() + group_starts[g];
    for (std::size_t i = 0; i < size; ++i) out[i] = ordered[i].row;
  }
  return rows;
}

}  // namespace

std::uint32_t relative_depth(std::string_view path, const std::vector<std::string>& roots) {
  return depth_below_roots(path, keys_of(roots));
}

std::uint8_t classify(std::string_view path, EntryKind kind) {
  if (kind == EntryKind::Folder) return static_cast<std::uint8_t>(FileType::Folder);
  // Every known extension is ASCII, so bytes that are not UTF-8 can be
  // compared as they are: they match nothing, as their replacement would.
  const auto extension = text::extension_of(path);
  return static_cast<std::uint8_t>(file_type_from_extension(extension.value_or("")));
}

// The roots take the first rows in their given order, and the entries follow by falling static
// rank. `now` serves only to compute that rank.
FileIndex FileIndex::build(const std::vector<std::string>& roots, std::vector<ScannedEntry> entries,
                           std::uint64_t now) {
  FileIndex index;
  const std::size_t total = roots.size() + entries.size();
  // One bit a row, rounded up to whole words: 65 rows take 2 words. They start out clear, meaning
  // live.
  index.tombstones_.assign((total + 63) / 64, 0);
  index.entries_.reserve(total);
  index.file_ids_.reserve(total);
  index.path_hashes_.reserve(total);

  const std::vector<std::string> root_keys = keys_of(roots);
  for (const std::string& root : roots) index.emit_root(root);

  // Everything that reads an entry's path is done here, in the walker's
  // order, so the passes in rank order below touch no path strings.
  // The name's first 8 bytes as a big-endian number settle most name
  // comparisons; the walker's position makes the order stable.
  struct Ranked {
    float rank;
    std::uint32_t position;
    std::uint64_t name_prefix;
    std::string_view name;
  };
  // The Ranked records hold views into these strings, so the vector must not be resized once
  // `order` is filled.
  std::vector<std::string> names(entries.size());
  std::vector<std::uint8_t> classes(entries.size());
  std::vector<std::uint64_t> hashes(entries.size());
  std::vector<Ranked> order(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ScannedEntry& entry = entries[i];
    names[i] = display_name_of(entry.path);
    classes[i] = classify(entry.path, entry.kind);
    hashes[i] = file_id::path_hash(entry.path);
    order[i] = {static_rank(entry.mtime, now, depth_below_roots(entry.path, root_keys), classes[i],
                            names[i]),
                static_cast<std::uint32_t>(i), big_endian_prefix(names[i]), names[i]};
  }
  std::sort(order.begin(), order.end(), [](const Ranked& a, const Ranked& b) {
    if (a.rank > b.rank) return true;
    if (b.rank > a.rank) return false;
    if (a.name_prefix != b.name_prefix) return a.name_prefix < b.name_prefix;
    if (a.name != b.name) return name_less(a.name, b.name);
    return a.position < b.position;
  });
  const auto first_row = static_cast<std::uint32_t>(roots.size());
  // Entry position to final row. It is known before any entry row is appended, so a parent can be
  // named even when it ranks behind its child.
  std::vector<std::uint32_t> row_of(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    row_of[order[i].position] = first_row + static_cast<std::uint32_t>(i);
  }

  // Folder path -> row: the roots, then scanned folders in rank order, a
  // later record replacing an earlier one for the same path. Keys point into
  // root_keys, the entries' paths or owned_keys, all alive until the build is
  // done.
  std::unordered_map<std::string_view, std::uint32_t> folder_rows;
  // A deque leaves its elements in place as it grows. In a vector, short strings would move and
  // the map's views would dangle.
  std::deque<std::string> owned_keys;
  folder_rows.reserve(roots.size() + entries.size() / 4);
  for (std::size_t i = 0; i < roots.size(); ++i) {
    folder_rows[root_keys[i]] = static_cast<std::uint32_t>(i);
  }
  std::string scratch;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].kind != EntryKind::Folder) continue;
    std::string_view key = key_of(entries[i].path, scratch);
    // The key lies in `scratch`, which the next call may overwrite, so the map needs a lasting
    // copy.
    if (key.data() == scratch.data()) key = owned_keys.emplace_back(scratch);
    const auto [slot, inserted] = folder_rows.try_emplace(key, row_of[i]);
    // The loop runs in the walker's order, yet the highest row wins, just as if the folders had
    // been inserted in rank order. A scanned folder also takes the place of a root with the same
    // path.
    if (!inserted && (slot->second < first_row || row_of[i] > slot->second))
      slot->second = row_of[i];
  }
  std::vector<std::uint32_t> parents(entries.size(), kNoRow);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (const auto parent_path = text::parent_of(entries[i].path)) {
      // The key is used only for this lookup, so it may stay in `scratch`.
      const auto found = folder_rows.find(key_of(*parent_path, scratch));
      if (found != folder_rows.end()) parents[i] = found->second;
    }
  }

  for (const Ranked& ranked : order) {
    const std::uint32_t i = ranked.position;
    // Without an id from the scan this costs a stat call for the entry.
    const std::uint64_t id =
        entries[i].file_id ? *entries[i].file_id : file_id::derive_u64(entries[i].path);
    index.append_row(entries[i], names[i], classes[i], parents[i], id, hashes[i]);
  }

  index.lc_arena_.shrink_to_fit();
  index.disp_arena_.shrink_to_fit();
  // Has to be set before rebuild_path_lookup, which covers just the first sealed_ rows.
  index.sealed_ = index.entries_.size();
  index.roots_len_ = roots.size();
  index.rebuild_path_lookup();
  return index;
}

// A root's display name is its whole path, which gives materialize_path the front of the paths
// below it.
void FileIndex::emit_root(const std::string& root) {
  const std::string display = utf8::lossy(root);
  EntryMeta meta;
  meta.lc_off = static_cast<std::uint32_t>(lc_arena_.size());
  meta.disp_off = static_cast<std::uint32_t>(disp_arena_.size());
  meta.disp_len = static_cast<std::uint16_t>(std::min(display.size(), kMaxNameLength));
  meta.flags = static_cast<std::uint8_t>(EntryKind::Folder);
  meta.ext_class = static_cast<std::uint8_t>(FileType::Folder);
  // Only the separator goes into the lowercase arena, so no text of the root is there to be
  // matched.
  lc_arena_.push_back(0xFF);
  disp_arena_.insert(disp_arena_.end(), display.begin(), display.end());
  entries_.push_back(meta);
  file_ids_.push_back(file_id::derive_u64(root));
  path_hashes_.push_back(file_id::path_hash(root));
}

void FileIndex::emit_entry(const ScannedEntry& entry, std::string_view display_name,
                           std::uint8_t type_class, std::uint32_t parent) {
  append_row(entry, display_name, type_class, parent,
             entry.file_id ? *entry.file_id : file_id::derive_u64(entry.path),
             file_id::path_hash(entry.path));
}

// Adds one element to each parallel array, and all of them must grow together. The new row is the
// last one, so callers read its number from entries_.size() - 1 afterwards.
void FileIndex::append_row(const ScannedEntry& entry, std::string_view display_name,
                           std::uint8_t type_class, std::uint32_t parent, std::uint64_t id,
                           std::uint64_t hash) {
  const std::string lowered = text::lower(display_name);
  EntryMeta meta;
  // Offsets are taken before the names are appended.
  meta.lc_off = static_cast<std::uint32_t>(lc_arena_.size());
  meta.disp_off = static_cast<std::uint32_t>(disp_arena_.size());
  // The length is capped at 65535 bytes, while the arena still receives the whole name; the next
  // row's offset comes from the arena's size and is unaffected.
  meta.lc_len = static_cast<std::uint16_t>(std::min(lowered.size(), kMaxNameLength));
  meta.disp_len = static_cast<std::uint16_t>(std::min(display_name.size(), kMaxNameLength));
  meta.parent = parent;
  meta.mtime = entry.mtime;
  meta.flags = flags_of(entry);
  meta.ext_class = type_class;
  lc_arena_.insert(lc_arena_.end(), lowered.begin(), lowered.end());
  // 0xFF does not occur in UTF-8, so a match cannot run from one name into the next. It also gives
  // an empty name a byte of its own, which keeps lc_off strictly ascending for row_at_offset.
  lc_arena_.push_back(0xFF);
  disp_arena_.insert(disp_arena_.end(), display_name.begin(), display_name.end());
  entries_.push_back(meta);
  file_ids_.push_back(id);
  path_hashes_.push_back(hash);
}

void FileIndex::rebuild_path_lookup() { path_lookup_ = rows_by_hash(path_hashes_, sealed_); }

// Needs no index, so the table for the second from_snapshot can be computed separately.
std::vector<std::uint32_t> FileIndex::path_lookup_of(std::span<const std::uint64_t> path_hashes,
                                                     std::uint64_t sealed) {
  return rows_by_hash(path_hashes, sealed);
}

// Only grows; rows whose word is newly added begin as live.
void FileIndex::extend_tombstones() {
  const std::size_t words = (entries_.size() + 63) / 64;
  if (tombstones_.size() < words) tombstones_.resize(words, 0);
}

// Row 130 is bit 2 of word 2. A row beyond the bitmap counts as live.
bool FileIndex::is_removed(std::uint32_t row) const {
  const std::size_t word = row / 64;
  return word < tombstones_.size() && ((tombstones_[word] >> (row % 64)) & 1) != 0;
}

std::string_view FileIndex::lc_name(std::uint32_t row) const {
  const EntryMeta& meta = entries_[row];
  return lc_arena().substr(meta.lc_off, meta.lc_len);
}

std::string_view FileIndex::display_name_bytes(std::uint32_t row) const {
  const EntryMeta& meta = entries_[row];
  return std::string_view(reinterpret_cast<const char*>(disp_arena_.data()), disp_arena_.size())
      .substr(meta.disp_off, meta.disp_len);
}

std::string_view FileIndex::display_name(std::uint32_t row) const {
  return text::valid_or_empty(display_name_bytes(row));
}

std::uint32_t FileIndex::depth(std::uint32_t row) const {
  std::uint32_t depth = 0;
  // The cap also ends the climb if parent links form a loop; from_snapshot checks their range, not
  // their shape.
  for (std::uint32_t at = entries_[row].parent; at != kNoRow && depth < kMaxAncestors;
       at = entries_[at].parent) {
    ++depth;
  }
  return depth;
}

// Binary search for the last row that begins at or before the offset, which relies on lc_off
// ascending by row.
std::optional<std::uint32_t> FileIndex::row_at_offset(std::uint64_t offset) const {
  const auto after = std::upper_bound(
      entries_.begin(), entries_.end(), offset,
      [](std::uint64_t value, const EntryMeta& meta) { return value < meta.lc_off; });
  if (after == entries_.begin()) return std::nullopt;
  const auto row = static_cast<std::uint32_t>(after - entries_.begin() - 1);
  const EntryMeta& meta = entries_[row];
  // The offset lies on the separator behind the name. A row at 1 with length 2 covers offsets 1
  // and 2; offset 3 belongs to no row.
  if (offset >= static_cast<std::uint64_t>(meta.lc_off) + meta.lc_len) return std::nullopt;
  return row;
}

// For a run of ascending offsets. `from` carries the last row found, so the cost follows the
// distance moved rather than the size of the table.
std::optional<std::uint32_t> FileIndex::row_at_offset(std::uint64_t offset,
                                                      std::uint32_t& from) const {
  const std::size_t count = entries_.size();
  // A cursor past the offset cannot gallop forwards; the full search answers instead and leaves
  // `from` as it was.
  if (from >= count || entries_[from].lc_off > offset) return row_at_offset(offset);
  // Galloping: the last row beginning at or before the offset lies in [low,
  // high).
  std::size_t low = from;
  std::size_t step = 1;
  std::size_t high = low + step;
  // Probes the rows 1, 3, 7, 15 and so on past `from`, until one begins behind the offset or the
  // table ends.
  while (high < count && entries_[high].lc_off <= offset) {
    low = high;
    step *= 2;
    high = low + step;
  }
  const auto after = std::upper_bound(
      entries_.begin() + static_cast<std::ptrdiff_t>(low + 1),
      entries_.begin() + static_cast<std::ptrdiff_t>(std::min(high, count)), offset,
      [](std::uint64_t value, const EntryMeta& meta) { return value < meta.lc_off; });
  const auto row = static_cast<std::uint32_t>(after - entries_.begin() - 1);
  // Advanced even when the offset turns out to be a separator, as the next offset is expected at
  // or behind this row.
  from = row;
  const EntryMeta& meta = entries_[row];
  if (offset >= static_cast<std::uint64_t>(meta.lc_off) + meta.lc_len) return std::nullopt;
  return row;
}

// Climbs from the row to its root, then joins the names in reverse: "/home/u", "docs" and "a.txt"
// give "/home/u/docs/a.txt". A chain longer than kMaxAncestors loses its upper part.
std::string FileIndex::materialize_path(std::uint32_t row) const {
  std::uint32_t chain[kMaxAncestors];
  std::size_t count = 0;
  for (std::uint32_t at = row; at != kNoRow && count < kMaxAncestors; at = entries_[at].parent) {
    chain[count++] = at;
  }
  std::string path;
  for (std::size_t i = count; i-- > 0;) {
    if (i + 1 != count) path.push_back('/');
    path.append(display_name(chain[i]));
  }
  return path;
}

// A hash match alone is not enough, since different paths may share one; the rebuilt path decides.
// Removed rows are found too, which lets apply_batch bring one back.
std::optional<std::uint32_t> FileIndex::lookup_path(std::string_view path) const {
  const std::uint64_t hash = file_id::path_hash(path);
  const std::string wanted = utf8::lossy(path);
  if (!unsealed_lookup_.empty()) {
    // The map keeps one row for a hash, so a mismatch here still goes on to the sealed table.
    const auto found = unsealed_lookup_.find(hash);
    if (found != unsealed_lookup_.end() && materialize_path(found->second) == wanted) {
      return found->second;
    }
  }
  auto at = std::lower_bound(
      path_lookup_.begin(), path_lookup_.end(), hash,
      [&](std::uint32_t row, std::uint64_t value) { return path_hashes_[row] < value; });
  // Rows of equal hash stand in row order, so among equal paths the lowest row is returned.
  for (; at != path_lookup_.end() && path_hashes_[*at] == hash; ++at) {
    if (materialize_path(*at) == wanted) return *at;
  }
  return std::nullopt;
}

// Returns the row of the parent folder, creating it and its missing ancestors. Gives kNoRow when
// there is no parent to name or the recursion reaches kMaxAncestors.
std::uint32_t FileIndex::ensure_parent(std::string_view path, std::size_t depth) {
  const auto parent = text::parent_of(path);
  if (!parent || parent->empty() || depth >= kMaxAncestors) return kNoRow;
  if (const auto row = lookup_path(*parent)) return *row;
  // The recursion appends the upper folders first, so a created parent has a lower row than its
  // child.
  const std::uint32_t grandparent = ensure_parent(*parent, depth + 1);
  ScannedEntry folder;
  folder.path = std::string(*parent);
  folder.kind = EntryKind::Folder;
  const std::string name = display_name_of(*parent);
  // No scan record exists for this folder, so the hidden flag is taken from a leading dot.
  folder.hidden = name.starts_with('.');
  emit_entry(folder, name, classify(folder.path, folder.kind), grandparent);
  const auto row = static_cast<std::uint32_t>(entries_.size() - 1);
  unsealed_lookup_[path_hashes_[row]] = row;
  extend_tombstones();
  return row;
}

// Applies the updates in order. The generation rises by one for a batch that changed something,
// however many updates it held.
void FileIndex::apply_batch(const std::vector<IndexUpdate>& updates) {
  bool changed = false;
  std::unordered_set<std::uint32_t> removed_folders;
  for (const IndexUpdate& update : updates) {
    if (const auto* remove = std::get_if<Remove>(&update)) {
      const auto row = lookup_path(remove->path);
      // Unknown paths, roots and rows already removed are skipped and do not count as a change.
      if (!row || entries_[*row].root_like() || is_removed(*row)) continue;
      extend_tombstones();
      tombstones_[*row / 64] |= std::uint64_t{1} << (*row % 64);
      if (entries_[*row].kind() == EntryKind::Folder) removed_folders.insert(*row);
      changed = true;
      continue;
    }
    const ScannedEntry& entry = std::get<Upsert>(update).entry;
    if (const auto row = lookup_path(entry.path)) {
      // A known path keeps its row, name and file id, and loses its removed mark. Its place in the
      // rank order is not recomputed, so a newer mtime does not move it.
      extend_tombstones();
      tombstones_[*row / 64] &= ~(std::uint64_t{1} << (*row % 64));
      EntryMeta& meta = entries_[*row];
      meta.mtime = entry.mtime;
      meta.flags = flags_of(entry);
      meta.ext_class = classify(entry.path, entry.kind);
    } else {
      // May append folder rows itself, so it has to run before the entry is added and before
      // new_row is read.
      const std::uint32_t parent = ensure_parent(entry.path, 0);
      emit_entry(entry, display_name_of(entry.path), classify(entry.path, entry.kind), parent);
      const auto new_row = static_cast<std::uint32_t>(entries_.size() - 1);
      unsealed_lookup_[path_hashes_[new_row]] = new_row;
      extend_tombstones();
    }
    changed = true;
  }
  // A folder removed or moved away takes its whole subtree along, though a
  // move names only the folder.
  if (!removed_folders.empty()) remove_live_descendants(removed_folders);
  if (changed) ++generation_;
}

// One pass over the table serves all removed folders of the batch. Each live row climbs through
// its ancestors, removed ones included, so rows deep in a subtree are caught whatever the row
// order.
void FileIndex::remove_live_descendants(const std::unordered_set<std::uint32_t>& folders) {
  for (std::uint32_t row = 0; row < entries_.size(); ++row) {
    if (is_removed(row)) continue;
    std::uint32_t parent = entries_[row].parent;
    for (std::size_t depth = 0; parent != kNoRow && depth < kMaxAncestors; ++depth) {
      if (folders.contains(parent)) {
        tombstones_[row / 64] |= std::uint64_t{1} << (row % 64);
        break;
      }
      parent = entries_[parent].parent;
    }
  }
}

// Copies the arrays and leaves out both lookups, which from_snapshot rebuilds or receives.
IndexSnapshot FileIndex::to_snapshot() const {
  return IndexSnapshot{sealed_,      roots_len_, generation_, entries_,   file_ids_,
                       path_hashes_, lc_arena_,  disp_arena_, tombstones_};
}

std::optional<FileIndex> FileIndex::from_snapshot(IndexSnapshot snapshot) {
  // Tested ahead of the other checks, because the table is computed from the first `sealed`
  // hashes.
  if (snapshot.sealed > snapshot.path_hashes.size()) return std::nullopt;
  std::vector<std::uint32_t> path_lookup = path_lookup_of(snapshot.path_hashes, snapshot.sealed);
  return from_snapshot(std::move(snapshot), std::move(path_lookup));
}

// Checks sizes, name ranges and parent rows before taking anything over, so later accessors can
// index without tests. Of `path_lookup` only the length is checked; its order is the caller's
// duty.
std::optional<FileIndex> FileIndex::from_snapshot(IndexSnapshot snapshot,
                                                  std::vector<std::uint32_t> path_lookup) {
  if (path_lookup.size() != snapshot.sealed) return std::nullopt;
  const std::uint64_t rows = snapshot.entries.size();
  if (snapshot.file_ids.size() != rows || snapshot.path_hashes.size() != rows) return std::nullopt;
  if (snapshot.roots_len > snapshot.sealed || snapshot.sealed > rows) return std::nullopt;
  // Row numbers are u32 with one value reserved, so a larger table cannot be
  // addressed.
  if (rows >= kNoRow) return std::nullopt;
  for (const EntryMeta& meta : snapshot.entries) {
    // Added in 64 bits: in 32 bits an offset of 4294967295 and a length of 10 would wrap to 9 and
    // pass.
    if (std::uint64_t{meta.lc_off} + meta.lc_len > snapshot.lc_arena.size()) return std::nullopt;
    if (std::uint64_t{meta.disp_off} + meta.disp_len > snapshot.disp_arena.size())
      return std::nullopt;
    if (meta.parent != kNoRow && meta.parent >= rows) return std::nullopt;
  }
  FileIndex index;
  index.entries_ = std::move(snapshot.entries);
  index.file_ids_ = std::move(snapshot.file_ids);
  index.path_hashes_ = std::move(snapshot.path_hashes);
  index.lc_arena_ = std::move(snapshot.lc_arena);
  index.disp_arena_ = std::move(snapshot.disp_arena);
  index.tombstones_ = std::move(snapshot.tombstones);
  // Fills up a bitmap shorter than the table, so that a removal can write to the word of any row.
  index.extend_tombstones();
  index.sealed_ = snapshot.sealed;
  index.roots_len_ = snapshot.roots_len;
  index.generation_ = snapshot.generation;
  index.path_lookup_ = std::move(path_lookup);
  // Rows behind the sealed part are missing from path_lookup_, so they go back into the map; of
  // equal hashes the last row stays.
  for (std::uint64_t row = index.sealed_; row < rows; ++row) {
    index.unsealed_lookup_[index.path_hashes_[row]] = static_cast<std::uint32_t>(row);
  }
  return index;
}

// Arrays count by capacity, not size. The map is an estimate of 32 bytes an entry that leaves out
// its bucket table.
std::size_t FileIndex::memory_bytes() const {
  return entries_.capacity() * sizeof(EntryMeta) + file_ids_.capacity() * 8 +
         path_hashes_.capacity() * 8 + lc_arena_.capacity() + disp_arena_.capacity() +
         tombstones_.capacity() * 8 + path_lookup_.capacity() * 4 +
         unsealed_lookup_.size() * (sizeof(std::uint64_t) * 4);
}

}  // namespace kelvo::file_index
