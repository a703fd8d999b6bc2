/*
 * Answers title and backlink lookups from hashes of each note, so that a lookup names candidate
 * ids without reading the table. `keys_of` turns a decrypted note into its hashes, and
 * `cache_entries` does so for a whole table read. `begin_snapshot` opens a fill that must end in
 * `install` or `abandon`, while writes go on landing in the map under the same mutex.
 * `plain_writes` is shared by every cache in the process: once it moves past the installed
 * generation, lookups return nothing until another snapshot is installed.
 */
#include "note_cache.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <tuple>

#include "kelvo/base/utf8.h"
#include "parallel.h"

namespace kelvo::storage::notes {

namespace {

// Counts the store's plain writes in this process; a cache follows the table
// only while this has not moved since its snapshot.
std::atomic<std::uint64_t> plain_writes{0};

}  // namespace

// The root locale keeps the mapping independent of the machine's language; under a Turkish locale
// "I" would become a dotless i and keys would differ.
std::string lookup_key(std::string_view text) {
  const auto trimmed = utf8::trim_white_space(text);
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), trimmed.size()));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

// `std::hash` is only guaranteed to repeat within one run of the program, so these values must not
// be stored.
std::uint64_t key_hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

NoteKeys keys_of(const Note& note) {
  NoteKeys keys{note.pinned, note.updated_at, key_hash(lookup_key(note.title)), {}, false};
  for (const auto& link : extract_wikilinks(note.body))
    keys.link_hashes.push_back(key_hash(lookup_key(link)));
  // `unique` removes only neighbours, and `maybe_linking_to` searches by halving; both need the
  // sort.
  std::sort(keys.link_hashes.begin(), keys.link_hashes.end());
  keys.link_hashes.erase(std::unique(keys.link_hashes.begin(), keys.link_hashes.end()),
                         keys.link_hashes.end());
  // Counted after duplicates are gone: 300 copies of one link keep one hash, 257 different links
  // keep none.
  if (keys.link_hashes.size() > kMaxLinkHashes) {
    keys.link_hashes = {};
    keys.links_unbounded = true;
  }
  return keys;
}

std::unordered_map<std::string, NoteKeys> cache_entries(const std::vector<Note>& notes) {
  std::vector<NoteKeys> keys(notes.size());
  // Each call writes only its own `keys[i]`, so no lock is needed; the map is filled afterwards on
  // one thread.
  parallel_for(notes.size(), [&](std::size_t i) { keys[i] = keys_of(notes[i]); });
  std::unordered_map<std::string, NoteKeys> entries;
  entries.reserve(notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) entries.emplace(notes[i].id, std::move(keys[i]));
  return entries;
}

void table_changed_elsewhere() { plain_writes.fetch_add(1, std::memory_order_acq_rel); }

std::optional<NoteCache::Snapshot> NoteCache::begin_snapshot() {
  std::lock_guard lock(mutex_);
  if (snapshotting_) return std::nullopt;
  snapshotting_ = true;
  touched_.clear();
  // Taken before the table is read: if it is 5 here and a plain write makes it 6 meanwhile, the
  // installed entries are already stale.
  return Snapshot{plain_writes.load(std::memory_order_acquire)};
}

void NoteCache::install(Snapshot snapshot, std::unordered_map<std::string, NoteKeys> entries) {
  std::lock_guard lock(mutex_);
  // A note erased during the read must leave the older snapshot too, or it would come back.
  for (const auto& id : touched_) {
    if (auto newer = entries_.find(id); newer != entries_.end())
      entries[id] = newer->second;
    else
      entries.erase(id);
  }
  entries_ = std::move(entries);
  complete_ = true;
  generation_ = snapshot.generation;
  snapshotting_ = false;
  touched_.clear();
}

void NoteCache::abandon(Snapshot) {
  std::lock_guard lock(mutex_);
  snapshotting_ = false;
  touched_.clear();
}

void NoteCache::touch(const std::string& id) {
  if (snapshotting_) touched_.insert(id);
}

void NoteCache::put(const std::string& id, NoteKeys keys) {
  std::lock_guard lock(mutex_);
  touch(id);
  entries_[id] = std::move(keys);
}

void NoteCache::set_pinned(const std::string& id, bool pinned) {
  std::lock_guard lock(mutex_);
  touch(id);
  if (auto entry = entries_.find(id); entry != entries_.end()) entry->second.pinned = pinned;
}

void NoteCache::erase(const std::string& id) {
  std::lock_guard lock(mutex_);
  touch(id);
  entries_.erase(id);
}

// The caller holds `mutex_`.
bool NoteCache::current() const {
  return complete_ && generation_ == plain_writes.load(std::memory_order_acquire);
}

template <class Keep>
std::optional<std::vector<std::string>> NoteCache::ordered(Keep keep) const {
  std::vector<std::pair<const std::string*, const NoteKeys*>> kept;
  std::lock_guard lock(mutex_);
  if (!current()) return std::nullopt;
  for (const auto& [id, keys] : entries_)
    if (keep(keys)) kept.emplace_back(&id, &keys);
  // Negation puts pinned and newest first: pinned at 10 gives (false, -10), ahead of unpinned at
  // 20 with (true, -20). The pointers stay valid because the lock is held until the ids are
  // copied.
  std::sort(kept.begin(), kept.end(), [](const auto& l, const auto& r) {
    return std::forward_as_tuple(!l.second->pinned, -l.second->updated_at, *l.first) <
           std::forward_as_tuple(!r.second->pinned, -r.second->updated_at, *r.first);
  });
  std::vector<std::string> ids;
  ids.reserve(kept.size());
  for (const auto& entry : kept) ids.push_back(*entry.first);
  return ids;
}

std::optional<std::vector<std::string>> NoteCache::with_title(std::uint64_t title_hash) const {
  return ordered([&](const NoteKeys& keys) { return keys.title_hash == title_hash; });
}

std::optional<std::vector<std::string>> NoteCache::maybe_linking_to(std::uint64_t hash) const {
  return ordered([&](const NoteKeys& keys) {
    return keys.links_unbounded ||
           std::binary_search(keys.link_hashes.begin(), keys.link_hashes.end(), hash);
  });
}

}  // namespace kelvo::storage::notes
