#pragma once
// What lookups by title and backlinks need of every note, held in memory so
// that they decrypt only their candidates instead of the whole table: per note
// its pinned flag and updated_at, a hash of its title key and the hashes of
// its body's link keys (a key is the text trimmed and lower-cased with the
// full Unicode mapping). No plaintext is kept: a hash only nominates a note,
// which the query then loads from the table and checks exactly, so a hash
// collision costs one decryption and never a wrong answer.
//
// The cache answers only while it is current: a snapshot of the whole table
// was installed (by the start-up fill, or by the first lookup that had to
// decrypt every note) and every store write since then reached it. The
// writes that carry the notes index apply their change here; the plain ones
// call `table_changed_elsewhere`, after which the cache waits for the next
// snapshot. Memory stays bounded: a note with more distinct links than
// kMaxLinkHashes keeps none and is a candidate of every backlinks query.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kelvo/storage/notes.h"

namespace kelvo::storage::notes {

inline constexpr std::size_t kMaxLinkHashes = 256;

// Trimmed of Unicode white space and lower-cased with the full mapping.
std::string lookup_key(std::string_view text);
std::uint64_t key_hash(std::string_view key);

struct NoteKeys {
  bool pinned = false;
  double updated_at = 0;
  std::uint64_t title_hash = 0;
  std::vector<std::uint64_t> link_hashes;  // sorted, distinct
  bool links_unbounded = false;            // more than kMaxLinkHashes distinct links
};
NoteKeys keys_of(const Note& note);
// The keys of every note, computed on a few threads.
std::unordered_map<std::string, NoteKeys> cache_entries(const std::vector<Note>& notes);

// Every plain write of the store reports itself here (any database, any
// cache): conservative, it only costs the next lookup a snapshot.
void table_changed_elsewhere();

class NoteCache {
 public:
  // A snapshot is taken by reading the whole table; the writes that reach the
  // cache meanwhile are newer than what was read and win over it. One
  // snapshot at a time: nothing when another one is being taken.
  struct Snapshot {
    std::uint64_t generation;
  };
  std::optional<Snapshot> begin_snapshot();
  void install(Snapshot snapshot, std::unordered_map<std::string, NoteKeys> entries);
  void abandon(Snapshot snapshot);

  void put(const std::string& id, NoteKeys keys);
  void set_pinned(const std::string& id, bool pinned);
  void erase(const std::string& id);

  // Ids in get_all's order (pinned first, then newest updated_at, then id);
  // nothing when the cache is not current.
  std::optional<std::vector<std::string>> with_title(std::uint64_t title_hash) const;
  // Notes whose links may hold the key: its hash is among their link hashes,
  // or they hold too many links to keep.
  std::optional<std::vector<std::string>> maybe_linking_to(std::uint64_t key_hash) const;

 private:
  template <class Keep>
  std::optional<std::vector<std::string>> ordered(Keep keep) const;
  bool current() const;
  void touch(const std::string& id);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, NoteKeys> entries_;
  bool complete_ = false;
  std::uint64_t generation_ = 0;  // of the table state the entries follow
  bool snapshotting_ = false;
  std::unordered_set<std::string> touched_;  // written since the snapshot began
};

}  // namespace kelvo::storage::notes
