/*
 * Keeps a search index of clipboard items and fills it again from the database. Each item is an
 * entry of four texts under a number hashed from its id, and adding, removing and filling derive
 * that number alike. Single changes go straight to the index, while a fill runs between begin_fill
 * and end_fill or cancel_fill. The rebuild splits the table's rowids into ranges, which one or
 * more threads read, decrypt and turn into batches, each on its own connection. The batches are
 * installed together, and content hashes found missing on the way are then written back.
 */
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <span>
#include <thread>
#include <unordered_map>

#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/utf8.h"
#include "kelvo/storage/clipboard_fts.h"
#include "kelvo/storage/crypto/cipher.h"
#include "kelvo/storage/data_store.h"
#include "prefix_index/fill_permit.h"
#include "rows.h"

namespace kelvo::storage::clipboard {

namespace {

// b must lie between 1 and 63, because a shift by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// One SipRound. Each statement works on what the ones before it left, so neither their order nor a
// rotation may change.
void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

// SipHash-1-3 with the key (0, 0).
std::uint64_t siphash13_zero_key(std::string_view data) {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    // Builds the word from byte 7 down to byte 0, which gives little-endian order on any machine:
    // 01 02 and six zero bytes become 0x0201.
    for (int j = 7; j >= 0; --j) m = (m << 8) | bytes[i + std::size_t(j)];
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The last word carries the length modulo 256 in its top byte and the up to seven left-over
  // bytes below it. For "abc" it is 0x0300000000636261. A length divisible by 8 leaves no bytes
  // over.
  std::uint64_t last = std::uint64_t(n & 0xff) << 56;
  for (std::size_t j = 0; i + j < n; ++j) last |= std::uint64_t(bytes[i + j]) << (8 * j);
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int r = 0; r < 3; ++r) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string_view or_empty(const std::optional<std::string>& value) {
  return value ? std::string_view(*value) : std::string_view();
}

}  // namespace

// The key of an index entry depends on the id alone, so remove can work it out again without a
// lookup. Hashes from 2^63 up become negative rowids.
std::int64_t rowid_for(std::string_view id) {
  return static_cast<std::int64_t>(siphash13_zero_key(id));
}

namespace {

// The overload below must keep this same order of texts, or filled entries and single upserts
// would put them in different columns.
std::vector<std::string> columns_of(const std::optional<std::string>& preview,
                                    const std::optional<std::string>& content,
                                    const std::optional<std::string>& source_app_text,
                                    const std::optional<std::string>& custom_title) {
  return {std::string(or_empty(preview)), std::string(or_empty(content)),
          std::string(or_empty(source_app_text)), std::string(or_empty(custom_title))};
}

// Moves the four texts out and leaves entry.id alone, which add_to_batch still needs.
std::vector<std::string> columns_of(ClipboardFts::FillEntry&& entry) {
  std::vector<std::string> columns;
  columns.reserve(4);
  for (auto* text : {&entry.preview, &entry.content, &entry.source_app_text, &entry.custom_title})
    columns.push_back(*text ? std::move(**text) : std::string());
  return columns;
}

// A negative limit means no limit, as in SQLite's LIMIT: -1 becomes the largest size_t.
std::size_t as_count(std::int64_t value) {
  return value < 0 ? std::numeric_limits<std::size_t>::max() : std::size_t(value);
}

const PrefixIndex::SnippetStyle kSnippetStyle{"\x01", "\x02", "\u2026", 12};

}  // namespace

Result<std::shared_ptr<ClipboardFts>> ClipboardFts::new_in_memory() {
  try {
    // Reaches SQLite's tokenizer once, so that a build without FTS5 fails here.
    static_cast<void>(PrefixIndex::tokenize("a"));
  } catch (const std::exception& e) {
    return Unexpected(
        StorageError::database(std::string("Failed to open FTS memory DB: ") + e.what()));
  }
  return std::shared_ptr<ClipboardFts>(new ClipboardFts());
}

// An absent text is passed on as an empty one, not as a request to keep what is there, so callers
// must supply all four.
Result<void> ClipboardFts::upsert_full(std::string_view id,
                                       const std::optional<std::string>& preview,
                                       const std::optional<std::string>& content,
                                       const std::optional<std::string>& source_app_text,
                                       const std::optional<std::string>& custom_title) {
  index_.upsert(rowid_for(id), std::string(id),
                columns_of(preview, content, source_app_text, custom_title));
  return {};
}

Result<void> ClipboardFts::remove(std::string_view id) {
  index_.remove(rowid_for(id));
  return {};
}

Result<void> ClipboardFts::remove_many(const std::vector<std::string>& ids) {
  std::vector<std::int64_t> rowids;
  rowids.reserve(ids.size());
  for (const auto& id : ids) rowids.push_back(rowid_for(id));
  index_.remove_many(rowids);
  return {};
}

Result<std::vector<FtsHit>> ClipboardFts::search_page(std::string_view query, std::int64_t limit,
                                                      std::int64_t offset) {
  return search_page(query, limit, offset, nullptr);
}

Result<std::vector<FtsHit>> ClipboardFts::search_page(
    std::string_view query, std::int64_t limit, std::int64_t offset,
    const std::function<bool(std::string_view)>& accept) {
  PrefixIndex::SearchOptions options;
  options.snippet = &kSnippetStyle;
  // Set only when there is a filter, since calling an empty std::function throws. The lambda
  // refers to `accept`, which outlives the search below.
  if (accept) options.accept = [&](std::int64_t, std::string_view id) { return accept(id); };
  auto found = index_.search(query, as_count(limit), offset < 0 ? 0 : std::size_t(offset), options);
  std::vector<FtsHit> hits;
  hits.reserve(found.size());
  for (auto& hit : found) hits.push_back({std::move(hit.id), std::move(hit.snippet)});
  return hits;
}

namespace {

// The rowid is computed while entry.id is still intact; the id itself is moved last.
void add_to_batch(PrefixIndex::Batch& batch, ClipboardFts::FillEntry&& entry) {
  const auto rowid = rowid_for(entry.id);
  auto columns = columns_of(std::move(entry));
  batch.add(rowid, std::move(entry.id), std::move(columns));
}

}  // namespace

PrefixIndex::Batch ClipboardFts::make_fill_batch(std::vector<FillEntry> entries) {
  PrefixIndex::Batch batch;
  for (auto& entry : entries) add_to_batch(batch, std::move(entry));
  return batch;
}

// Each begin_fill needs an end_fill or cancel_fill after it; rebuild_from_disk sees to that with a
// guard object.
void ClipboardFts::begin_fill() { index_.begin_fill(); }

void ClipboardFts::end_fill(std::vector<PrefixIndex::Batch> batches) {
  index_.end_fill(std::move(batches));
}

void ClipboardFts::cancel_fill() { index_.cancel_fill(); }

// Joins the three members with single spaces, skipping those that are absent, blank or not
// strings: name "Editor" with windowTitle " a.txt " gives "Editor a.txt". Malformed JSON, or JSON
// that is no object, gives an empty text.
std::string extract_source_app_text(const std::optional<std::string>& source_app_json) {
  if (!source_app_json) return {};
  const auto app = kelvo::parse_json_or_discarded(*source_app_json);
  if (!app.is_object()) return {};
  std::string text;
  for (const char* key : {"name", "bundleId", "windowTitle"}) {
    auto it = app.find(key);
    if (it == app.end() || !it->is_string()) continue;
    const auto part = utf8::trim_white_space(it->get_ref<const std::string&>());
    if (part.empty()) continue;
    if (!text.empty()) text += ' ';
    text += part;
  }
  return text;
}

namespace {

using MissingHashes = std::vector<std::pair<std::string, ContentHash>>;

// Only rows whose content_hash is still NULL are updated, so a hash stored since the fill read the
// row is not overwritten. The updates share one transaction: the first error rolls all of them
// back.
Result<void> write_back_hashes(Connection& connection, const MissingHashes& missing) {
  if (auto begun = connection.execute_batch("BEGIN DEFERRED"); !begun)
    return Unexpected(database_error("FTS rebuild hash tx: ", begun.error()));
  auto rollback = [&](std::string_view prefix, const SqliteError& e) {
    static_cast<void>(connection.execute_batch("ROLLBACK"));
    return Unexpected(database_error(prefix, e));
  };
  {
    auto update = connection.prepare(
        "UPDATE clipboard_items SET content_hash = ?1 WHERE id = ?2 AND content_hash IS NULL");
    if (!update) return rollback("FTS rebuild hash prepare: ", update.error());
    for (const auto& [id, hash] : missing) {
      // SQLite refuses to bind to a statement that has been stepped and not reset.
      update->reset();
      for (auto bound : {update->bind(1, std::span<const std::uint8_t>(hash)),
                         update->bind(2, std::string_view(id))})
        if (!bound) return rollback("FTS rebuild hash row: ", bound.error());
      if (auto done = update->step(); !done)
        return rollback("FTS rebuild hash row: ", done.error());
    }
  }
  if (auto committed = connection.execute_batch("COMMIT"); !committed)
    return rollback("FTS rebuild hash commit: ", committed.error());
  return {};
}

}  // namespace

namespace {

struct FilledPart {
  PrefixIndex::Batch batch;
  MissingHashes missing;
};

// Decrypts rows and tokenises them into one range's batch.
class RangeFiller {
 public:
  explicit RangeFiller(DataKeyView key) : key_(key) {}

  // The row of the reading statement below; one whose id or type is NULL is left out.
  void add(const Statement& row) {
    if (row.column_is_null(0) || row.column_is_null(1)) return;
    auto id = row.column_text(0);
    auto content = detail::decrypted_column(row, 2, key_);
    // Column 4 tells whether a hash is stored. A missing one has to be computed here, before id
    // and content are moved into the batch below; if none can be made, the row keeps its NULL.
    if (row.column_int64(4) == 0)
      if (auto hash = compute_content_hash(row.column_text(1), content, id, key_))
        part_.missing.emplace_back(id, *hash);
    add_to_batch(part_.batch,
                 {std::move(id), detail::decrypted_column(row, 3, key_), std::move(content),
                  app_text(row, 5), detail::decrypted_column(row, 6, key_)});
  }
  FilledPart take() { return std::move(part_); }

 private:
  // Items come from a handful of applications: each one's JSON is read once.
  std::optional<std::string> app_text(const Statement& row, int column) {
    if (row.column_is_null(column)) return std::string();
    auto source_app = row.column_text(column);
    auto it = app_texts_.find(source_app);
    if (it == app_texts_.end()) {
      auto text = extract_source_app_text(source_app);
      it = app_texts_.emplace(std::move(source_app), std::move(text)).first;
    }
    return it->second;
  }

  DataKeyView key_;
  FilledPart part_;
  std::unordered_map<std::string, std::string> app_texts_;
};

// Reading, decrypting and tokenising are the fill; a few threads share them,
// each over its own range of rowids on its own connection, without crowding
// the rest of start-up.
std::size_t fill_threads(std::size_t rows) {
  // One thread per 2048 full rows, within 1 and the smaller of six and the core count: 1000 rows
  // give 1, 10000 give 4 and 100000 give 6 where there are cores enough. hardware_concurrency may
  // return 0, hence the max.
  constexpr std::size_t kMaxThreads = 6, kRowsPerThread = 2048;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(rows / kRowsPerThread, 1, std::min(kMaxThreads, cores));
}

struct RowidRange {
  std::int64_t first, last;
};

// At most `count` ranges of about equal width covering [first, last].
std::vector<RowidRange> split(std::int64_t first, std::int64_t last, std::size_t count) {
  std::vector<RowidRange> ranges;
  // Offsets from `first`, unsigned so that no width overflows.
  const auto span = std::uint64_t(last) - std::uint64_t(first);
  // Rounding up keeps the number of ranges within count, which must not be 0. For rowids 1 to 10
  // and count 4, span is 9 and width 3, giving 1 to 3, 4 to 6, 7 to 9 and 10 alone.
  const auto width = span / count + 1;
  auto at = [&](std::uint64_t offset) { return std::int64_t(std::uint64_t(first) + offset); };
  for (std::uint64_t begin = 0;; begin += width) {
    const auto end = std::min(span, begin + width - 1);
    ranges.push_back({at(begin), at(end)});
    if (end == span) break;
  }
  return ranges;
}

struct TableShape {
  std::size_t rows = 0;
  std::int64_t first_rowid = 0, last_rowid = 0;
};

Result<TableShape> table_shape(Connection& connection) {
  auto shape = connection.prepare("SELECT count(*), min(rowid), max(rowid) FROM clipboard_items");
  if (!shape) return Unexpected(database_error("FTS rebuild prepare: ", shape.error()));
  auto row = shape->step();
  if (!row) return Unexpected(database_error("FTS rebuild query: ", row.error()));
  // The aggregate gives one row even for an empty table, with min(rowid) NULL; that becomes a
  // shape of no rows, for which the rebuild starts no fill.
  if (!*row || shape->column_is_null(1)) return TableShape{};
  return TableShape{std::size_t(std::max<std::int64_t>(0, shape->column_int64(0))),
                    shape->column_int64(1), shape->column_int64(2)};
}

// Another connection to the caller's database file for one more range, or
// nothing (an in-memory database, or one that does not open): the caller's
// connection then reads that range too.
std::optional<Connection> reader_for(Connection& connection) {
  const char* file = sqlite3_db_filename(connection.handle(), "main");
  if (!file || !*file) return std::nullopt;
  // Read-only is enough here: hashes found missing are written later through the caller's
  // connection.
  auto reader = Connection::open(file, Connection::Mode::ReadOnly);
  if (!reader) return std::nullopt;
  // Encrypted rows only pass through here; no sort may spill to disk anyway.
  if (!reader->execute_batch("PRAGMA busy_timeout=" + std::to_string(kBusyTimeoutMs) +
                             "; PRAGMA temp_store=MEMORY;"))
    return std::nullopt;
  return std::move(*reader);
}

Result<FilledPart> fill_range(Connection& connection, RowidRange range, DataKeyView key) {
  // RangeFiller::add reads these columns by number, so both must change together. The rowid is the
  // table's own, not the one rowid_for gives.
  auto read = connection.prepare(
      "SELECT id, item_type, content, preview, content_hash IS NOT NULL, source_app, "
      "custom_title FROM clipboard_items WHERE rowid BETWEEN ?1 AND ?2");
  if (!read) return Unexpected(database_error("FTS rebuild prepare: ", read.error()));
  for (auto bound : {read->bind(1, range.first), read->bind(2, range.last)})
    if (!bound) return Unexpected(database_error("FTS rebuild query: ", bound.error()));
  RangeFiller filler(key);
  while (true) {
    auto row = read->step();
    if (!row || !*row) break;
    filler.add(*read);
  }
  return filler.take();
}

// Fills every range on `threads` threads, each with a connection of its own
// (the caller's thread with the caller's), which take the ranges in turn; a
// thread holds one of the fills' permits while it fills a range. Gives the
// parts in range order.
Result<std::vector<FilledPart>> fill_ranges(Connection& connection,
                                            const std::vector<RowidRange>& ranges,
                                            std::size_t threads, DataKeyView key) {
  // One slot per range, filled by the one thread that drew its index from `next`, so the slots
  // need no lock and keep range order whichever thread finishes first.
  std::vector<std::optional<Result<FilledPart>>> parts(ranges.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> failures(threads);
  auto work = [&](Connection& reader, std::size_t self) {
    try {
      for (std::size_t i; (i = next.fetch_add(1)) < ranges.size();) {
        const prefix_index::FillPermit permit;
        parts[i] = fill_range(reader, ranges[i], key);
      }
    } catch (...) {
      // An exception leaving a thread's function would end the process, so it is kept for the
      // caller's thread. Moving `next` to the end stops the others from starting further ranges;
      // those under way are finished.
      failures[self] = std::current_exception();
      next.store(ranges.size());
    }
  };
  {
    // The order of declaration matters: helpers is destroyed first, and its threads are joined
    // before the connections they use close. The reserve keeps push_back from moving connections
    // that running threads refer to.
    std::vector<Connection> readers;
    readers.reserve(threads);
    std::vector<std::jthread> helpers;
    for (std::size_t self = 1; self < threads; ++self) {
      auto reader = reader_for(connection);
      if (!reader) break;
      readers.push_back(std::move(*reader));
      helpers.emplace_back([&work, &reader = readers.back(), self] { work(reader, self); });
    }
    work(connection, 0);
  }
  // The helpers are joined by now, so the plain vectors can be read. Exceptions are dealt with
  // first, because after one some slots in `parts` may be empty and must not be dereferenced.
  for (auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
  std::vector<FilledPart> filled;
  for (auto& part : parts) {
    if (!*part) return Unexpected(std::move(*part).error());
    filled.push_back(std::move(**part));
  }
  return filled;
}

}  // namespace

// An error as the Result means the fill did not complete. A StorageError inside a successful
// Result means the index is in place and only writing back the hashes failed; nullopt means
// nothing failed.
Result<std::optional<StorageError>> rebuild_from_disk(Connection& connection, ClipboardFts& fts,
                                                      DataKeyView key) {
  // From here on, what the store writes to the index is newer than what
  // the fill reads.
  fts.begin_fill();
  bool installed = false;
  // Cancels the fill on each early return and on an exception. `installed` is held by reference,
  // so the destructor sees its value at that moment.
  struct FillEnd {
    ClipboardFts& fts;
    const bool& installed;
    ~FillEnd() {
      if (!installed) fts.cancel_fill();
    }
  } fill_end{fts, installed};
  auto shape = table_shape(connection);
  if (!shape) return Unexpected(std::move(shape).error());
  std::vector<FilledPart> parts;
  if (shape->rows > 0) {
    // A few ranges per thread, so that a thread held up waiting for a permit
    // or by long rows leaves its share to the others.
    constexpr std::size_t kRangesPerThread = 4;
    const auto threads = fill_threads(shape->rows);
    auto filled = fill_ranges(
        connection, split(shape->first_rowid, shape->last_rowid, threads * kRangesPerThread),
        threads, key);
    if (!filled) return Unexpected(std::move(filled).error());
    parts = std::move(*filled);
  }
  // For a rowid two ids share (a 64-bit hash collision) the row of the later
  // range wins, the later one in read order within a range.
  std::vector<PrefixIndex::Batch> batches;
  MissingHashes missing;
  for (auto& part : parts) {
    batches.push_back(std::move(part.batch));
    missing.insert(missing.end(), std::make_move_iterator(part.missing.begin()),
                   std::make_move_iterator(part.missing.end()));
  }
  // The index is installed before the hashes are written, so a failed write does not cost the
  // search its entries. `installed` turns true only after end_fill returns; if that throws, the
  // guard cancels the fill.
  fts.end_fill(std::move(batches));
  installed = true;
  if (missing.empty()) return std::optional<StorageError>();
  auto written = write_back_hashes(connection, missing);
  if (!written) return std::optional<StorageError>(std::move(written).error());
  return std::optional<StorageError>();
}

}  // namespace kelvo::storage::clipboard
