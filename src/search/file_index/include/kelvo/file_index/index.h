#pragma once
// The in-memory arena of every indexed path: one row per file or folder in
// parallel arrays, all lower-cased names back to back in one byte buffer
// (each followed by 0xFF, which no UTF-8 text contains, so no match spans
// two rows). Full paths are not stored; they are rebuilt from the parent
// chain. Rows are ordered by static rank when built; watcher batches append
// at the end and never re-sort.
//
// No lock of its own: the owning service guards it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace kelvo::file_index {

inline constexpr std::uint32_t kNoRow = 0xFFFFFFFF;
inline constexpr std::size_t kMaxAncestors = 64;

enum class EntryKind : std::uint8_t { File = 0, Folder = 1, Symlink = 2 };

// One row's record; the snapshot writes these fields in this order.
struct EntryMeta {
  std::uint32_t lc_off = 0;    // offset of the lower-cased name in lc_arena
  std::uint32_t disp_off = 0;  // offset of the display name in disp_arena
  std::uint16_t lc_len = 0;    // bytes, capped at 65,535; 0 for roots
  std::uint16_t disp_len = 0;  // bytes, capped at 65,535
  std::uint32_t parent = kNoRow;
  std::uint32_t mtime = 0;     // Unix seconds, 0 when unknown
  std::uint8_t flags = 0;      // bits 0-1 kind, bit 2 hidden
  std::uint8_t ext_class = 0;  // FileType byte

  EntryKind kind() const { return static_cast<EntryKind>(flags & 0x3); }
  bool hidden() const { return (flags & 0x4) != 0; }
  bool root_like() const { return parent == kNoRow && lc_len == 0; }
  bool operator==(const EntryMeta&) const = default;
};

struct ScannedEntry {
  std::optional<std::uint64_t> file_id;  // absent: derived from the path
  std::string path;
  std::uint32_t mtime = 0;
  bool hidden = false;
  EntryKind kind = EntryKind::File;
};

struct Upsert {
  ScannedEntry entry;
};
struct Remove {
  std::string path;
};
using IndexUpdate = std::variant<Upsert, Remove>;

// The arena without its two lookups, fields in file order.
struct IndexSnapshot {
  std::uint64_t sealed = 0;
  std::uint64_t roots_len = 0;
  std::uint64_t generation = 0;
  std::vector<EntryMeta> entries;
  std::vector<std::uint64_t> file_ids;
  std::vector<std::uint64_t> path_hashes;
  std::vector<std::uint8_t> lc_arena;
  std::vector<std::uint8_t> disp_arena;
  std::vector<std::uint64_t> tombstones;
};

class FileIndex {
 public:
  FileIndex() = default;

  // A fresh arena: the roots first, then the entries by static rank.
  static FileIndex build(const std::vector<std::string>& roots, std::vector<ScannedEntry> entries,
                         std::uint64_t now);
  // None when the snapshot is inconsistent.
  static std::optional<FileIndex> from_snapshot(IndexSnapshot snapshot);
  // The same with the path lookup made beforehand, by path_lookup_of from
  // the snapshot's own hashes and sealed count, so that a reader can make it
  // while it reads the rest; none too when it has not `sealed` rows.
  static std::optional<FileIndex> from_snapshot(IndexSnapshot snapshot,
                                                std::vector<std::uint32_t> path_lookup);
  // Rows 0 .. sealed-1 ordered by their path hash, ties by row: the path
  // lookup of an arena with these hashes. `sealed` is at most their count.
  static std::vector<std::uint32_t> path_lookup_of(std::span<const std::uint64_t> path_hashes,
                                                   std::uint64_t sealed);
  IndexSnapshot to_snapshot() const;

  void apply_batch(const std::vector<IndexUpdate>& updates);

  std::optional<std::uint32_t> lookup_path(std::string_view path) const;
  std::string materialize_path(std::uint32_t row) const;

  std::size_t row_count() const { return entries_.size(); }
  bool is_removed(std::uint32_t row) const;
  // The last row whose name begins at or before `offset`; none when the
  // offset is not inside a name.
  std::optional<std::uint32_t> row_at_offset(std::uint64_t offset) const;
  // The same for a scan that meets offsets in ascending order: `from` is a
  // row whose name begins at or before `offset` (0 at the start), and
  // becomes the row found, so each search starts where the last one ended
  // rather than over the whole index.
  std::optional<std::uint32_t> row_at_offset(std::uint64_t offset, std::uint32_t& from) const;
  std::string_view lc_name(std::uint32_t row) const;
  std::string_view display_name_bytes(std::uint32_t row) const;
  // The display name, empty when it is not valid UTF-8.
  std::string_view display_name(std::uint32_t row) const;
  std::uint32_t depth(std::uint32_t row) const;

  const std::vector<EntryMeta>& entries() const { return entries_; }
  const std::vector<std::uint64_t>& file_ids() const { return file_ids_; }
  const std::vector<std::uint64_t>& path_hashes() const { return path_hashes_; }
  std::string_view lc_arena() const {
    return {reinterpret_cast<const char*>(lc_arena_.data()), lc_arena_.size()};
  }
  const std::vector<std::uint64_t>& tombstones() const { return tombstones_; }
  const std::vector<std::uint32_t>& path_lookup() const { return path_lookup_; }
  std::uint64_t sealed() const { return sealed_; }
  std::uint64_t generation() const { return generation_; }
  std::uint64_t roots_len() const { return roots_len_; }
  // Heap bytes held by the arena, for memory accounting.
  std::size_t memory_bytes() const;

 private:
  void emit_entry(const ScannedEntry& entry, std::string_view display_name, std::uint8_t type_class,
                  std::uint32_t parent);
  void append_row(const ScannedEntry& entry, std::string_view display_name, std::uint8_t type_class,
                  std::uint32_t parent, std::uint64_t id, std::uint64_t hash);
  void emit_root(const std::string& root);
  std::uint32_t ensure_parent(std::string_view path, std::size_t depth);
  void extend_tombstones();
  void rebuild_path_lookup();
  void remove_live_descendants(const std::unordered_set<std::uint32_t>& folders);

  std::vector<EntryMeta> entries_;
  std::vector<std::uint64_t> file_ids_;
  std::vector<std::uint64_t> path_hashes_;
  std::vector<std::uint8_t> lc_arena_;
  std::vector<std::uint8_t> disp_arena_;
  std::vector<std::uint64_t> tombstones_;
  std::vector<std::uint32_t> path_lookup_;
  std::unordered_map<std::uint64_t, std::uint32_t> unsealed_lookup_;
  std::uint64_t sealed_ = 0;
  std::uint64_t generation_ = 0;
  std::uint64_t roots_len_ = 0;
};

// Rows below the nearest root containing the path (0 for a root itself);
// the path's whole component count when no root contains it.
std::uint32_t relative_depth(std::string_view path, const std::vector<std::string>& roots);
// Folder for folders, else the class of the path's extension.
std::uint8_t classify(std::string_view path, EntryKind kind);

}  // namespace kelvo::file_index
