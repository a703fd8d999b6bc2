/*
 * Adapts the general prefix index to notes: each string id is turned into a numeric rowid, and
 * title and body become the two indexed columns. Single writes and bulk fill batches derive the
 * rowid the same way, so both address the same entry. The note cache is owned alongside the index,
 * but the writes here don't touch it.
 */
#include <string>

#include "kelvo/storage/clipboard_fts.h"
#include "kelvo/storage/notes_fts.h"
#include "kelvo/storage/prefix_index.h"
#include "note_cache.h"

namespace kelvo::storage::notes {

namespace {

using clipboard::rowid_for;

constexpr std::size_t kColumnCount = 2;  // title, body

}  // namespace

NotesFts::NotesFts()
    : index_(std::make_unique<PrefixIndex>(kColumnCount)), cache_(std::make_unique<NoteCache>()) {}

NotesFts::~NotesFts() = default;

Result<std::shared_ptr<NotesFts>> NotesFts::new_in_memory() {
  return std::shared_ptr<NotesFts>(new NotesFts());
}

Result<void> NotesFts::upsert(std::string_view id, std::string_view title, std::string_view body) {
  index_->upsert(rowid_for(id), std::string(id), {std::string(title), std::string(body)});
  return {};
}

Result<void> NotesFts::remove(std::string_view id) {
  index_->remove(rowid_for(id));
  return {};
}

Result<std::vector<std::string>> NotesFts::search(std::string_view query, std::int64_t limit) {
  std::vector<std::string> ids;
  // Must precede the cast below: -1 would become an enormous unsigned limit.
  if (limit <= 0) return ids;
  for (auto& hit : index_->search(query, static_cast<std::size_t>(limit), 0))
    ids.push_back(std::move(hit.id));
  return ids;
}

void NotesFts::begin_fill() { index_->begin_fill(); }

void NotesFts::cancel_fill() { index_->cancel_fill(); }

void NotesFts::add_to_batch(FillBatch& batch, std::string id, std::string title, std::string body) {
  // Taken before the id is moved into the batch, which may leave it empty.
  const auto rowid = rowid_for(id);
  batch.add(rowid, std::move(id), {std::move(title), std::move(body)});
}

void NotesFts::end_fill(std::vector<FillBatch> batches) { index_->end_fill(std::move(batches)); }

}  // namespace kelvo::storage::notes
