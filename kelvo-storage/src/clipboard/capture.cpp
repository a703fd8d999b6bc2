// Recording a capture: the keyed content hash, the duplicate lookup, the row
// write, retention, and the removal primitives every deletion goes through.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/json_text.h"
#include "kelvo/storage/clipboard_fts.h"
#include "kelvo/storage/cloud_sync_state.h"
#include "kelvo/storage/crypto/hmac.h"
#include "row_count.h"
#include "rows.h"

namespace kelvo::storage::clipboard {

namespace {

// BEGIN IMMEDIATE … COMMIT, rolled back when `work` fails.
template <class T, class F>
Result<T> in_transaction(Connection& connection, F work) {
  // The write lock is taken before `work` reads anything, so what it looks up cannot change under
  // it before the commit. SQLite refuses a BEGIN inside an open transaction, so callers must not
  // already hold one.
  if (auto begun = connection.execute_batch("BEGIN IMMEDIATE"); !begun)
    return Unexpected(database_error("Failed to begin capture transaction: ", begun.error()));
  auto result = work();
  if (!result) {
    static_cast<void>(connection.execute_batch("ROLLBACK"));
    return result;
  }
  // A COMMIT that fails can leave the transaction open, and the next BEGIN on this connection
  // would then be refused; hence a ROLLBACK here too.
  if (auto committed = connection.execute_batch("COMMIT"); !committed) {
    static_cast<void>(connection.execute_batch("ROLLBACK"));
    return Unexpected(database_error("Failed to commit capture: ", committed.error()));
  }
  return result;
}

std::vector<std::string> collect_ids(Statement& statement) {
  std::vector<std::string> ids;
  while (true) {
    auto row = statement.step();
    if (!row || !*row) break;
    if (!statement.column_is_null(0)) ids.push_back(statement.column_text(0));
  }
  return ids;
}

// Appends to `evicted` rather than replacing it, so cleanup can call this for the aged rows and
// again for the overflow. An id is added once its deletion has succeeded.
Result<void> remove_all(Connection& connection, const std::vector<std::string>& ids,
                        std::vector<std::string>& evicted) {
  for (const auto& id : ids) {
    if (auto removed = delete_and_tombstone(connection, id); !removed) return removed;
    evicted.push_back(id);
  }
  return {};
}

// Adds iconUrl to the JSON in source_app, found through its path member. Each step that yields
// nothing returns before source_app is written, so the capture goes on with the text it came with.
void attach_icon(ClipboardItem& item, const IconContext* icons) {
  if (!icons || !icons->extract || !item.source_app) return;
  auto app = kelvo::parse_json_or_discarded(*item.source_app);
  if (!app.is_object()) return;
  auto path = app.find("path");
  if (path == app.end() || !path->is_string()) return;
  auto icon = icons->extract(path->get<std::string>(), icons->cache_dir);
  if (!icon) return;
  app["iconUrl"] = *icon;
  item.source_app = kelvo::dump_lossy(app);
}

// Commits of captures leave the WAL to grow this far before one of them
// checkpoints it: the checkpoint normally runs once captures settle (see
// checkpoint_captures), and this only bounds a burst that never settles. Any
// other writer's commit checkpoints at SQLite's usual size.
constexpr int kCaptureCheckpointPages = 4000;
constexpr int kDefaultCheckpointPages = 1000;

// Runs inside the transaction record_capture opens, since the old row's deletion, the insert and
// the evictions must stand or fall together. `item` is a copy because it takes over the flag,
// title and content of the row it supersedes.
Result<CaptureResult> record_in_transaction(Connection& connection, ClipboardItem item,
                                            const std::optional<ContentHash>& hash, DataKeyView key,
                                            double retention_ms, double now_ms) {
  CaptureResult result;
  result.inserted_id = item.id;
  auto duplicate = find_duplicate_with_hash(connection, item.type, hash, item.id, key);
  if (!duplicate) return Unexpected(std::move(duplicate).error());
  if (*duplicate) {
    const ClipboardItem& old = **duplicate;
    result.replaced_id = old.id;
    if (old.favorite) item.favorite = true;
    if (!item.custom_title && old.custom_title) item.custom_title = old.custom_title;
    // A capture without content (an image whose file is gone) keeps the
    // content of the row it replaces rather than losing it.
    if (!item.content || item.content->empty()) {
      item.content = old.content;
      if (!item.preview || item.preview->empty()) item.preview = old.preview;
    }
    auto image_path = delete_item(connection, old.id, key);
    if (!image_path) return Unexpected(std::move(image_path).error());
    // The path is reported only when the new row does not point at the same file; otherwise a
    // caller that removes replaced images would delete the one in use.
    if (*image_path && !(item.content && *item.content == **image_path))
      result.replaced_image_path = *image_path;
  }
  // The id may already have a row that the hash lookup did not find. Say favourite "a" is captured
  // again with other text: the insert would overwrite its flag with 0, so the flag is read first
  // and carried over.
  if (!item.favorite) {
    auto statement = connection.prepare("SELECT favorite FROM clipboard_items WHERE id = ?1");
    if (!statement)
      return Unexpected(database_error("Failed to read existing item: ", statement.error()));
    if (auto b = statement->bind(1, std::string_view(item.id)); !b)
      return Unexpected(database_error("Failed to read existing item: ", b.error()));
    auto row = statement->step();
    if (!row) return Unexpected(database_error("Failed to read existing item: ", row.error()));
    if (*row && statement->column_int64(0) != 0) item.favorite = true;
  }
  // The hash belongs to the content as finally written.
  auto written_hash = hash;
  // Content present here without a hash may have come from the replaced row, so the hash is worked
  // out from it now. If that gives none, the row is stored without one.
  if (!hash && item.content && !item.content->empty())
    written_hash = compute_content_hash(item.type, item.content, item.id, key);
  if (auto added = add_item_with_hash(connection, item, written_hash, key); !added)
    return Unexpected(std::move(added).error());
  result.favorite = item.favorite;
  result.custom_title = item.custom_title;
  // Eviction runs after the insert, so the new row counts towards the limit and can itself go, for
  // instance when its created_at is already past the retention age. inserted_id can then appear in
  // evicted_ids as well.
  auto evicted = cleanup(connection, kMaxRows, retention_ms, now_ms);
  if (!evicted) return Unexpected(std::move(evicted).error());
  result.evicted_ids = std::move(*evicted);
  return result;
}

}  // namespace

// Gives the whole file or nothing: a symbolic link, a non-regular file, a size above the limit, a
// read error or a size that changes during the read yields nullopt. compute_content_hash relies on
// this so that no hash is made from part of an image.
std::optional<std::vector<std::uint8_t>> read_regular_file_bounded(
    const std::filesystem::path& path) {
  struct stat before {};
  // lstat looks at the path before it is opened, so a FIFO is turned away here instead of blocking
  // in open.
  if (::lstat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode) ||
      std::uintmax_t(before.st_size) > kImageFileLimit)
    return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat opened {};
  // The path may name another file by the time open runs, so type and size are checked again on
  // the descriptor, and the buffer gets this second size.
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
      std::uintmax_t(opened.st_size) > kImageFileLimit)
    return std::nullopt;
  const auto size = static_cast<std::size_t>(opened.st_size);
  std::vector<std::uint8_t> bytes(size);
  std::size_t read_total = 0;
  // One byte past the size tells a file that grew.
  std::uint8_t extra = 0;
  while (true) {
    // Once the buffer is full, a one-byte read goes into `extra`. A 10-byte file gives 10 bytes
    // and then 0, which ends the loop; if it has grown, the total becomes 11 and the result is
    // nullopt.
    void* into = read_total < size ? static_cast<void*>(bytes.data() + read_total) : &extra;
    const std::size_t want = read_total < size ? size - read_total : 1;
    const ssize_t n = ::read(fd, into, want);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    read_total += std::size_t(n);
    if (read_total > size) return std::nullopt;
  }
  // End of file before `size` bytes means the file shrank, and the rest of the buffer would be
  // zeros that were never in it.
  if (read_total != size) return std::nullopt;
  return bytes;
}

// The keyed hash covers the type, a newline and the content: type "text" with "hi" hashes the
// seven bytes "text\nhi". For an image the content is a path, and the bytes of that file are
// hashed instead, so the same picture captured under two ids matches.
std::optional<ContentHash> compute_content_hash(std::string_view type,
                                                const std::optional<std::string>& content,
                                                std::string_view id, DataKeyView key) {
  if (!content) return std::nullopt;
  std::vector<std::uint8_t> message(type.begin(), type.end());
  message.push_back('\n');
  if (type != "image") {
    message.insert(message.end(), content->begin(), content->end());
  } else {
    // An image is read only from a directory with the cache's name and under its own id: for id
    // "a1" the file must be a1.png. Another path gives no hash.
    const std::filesystem::path path(*content);
    if (path.parent_path().filename() != std::filesystem::path(kImageCacheDirName) ||
        path.filename() != std::filesystem::path(std::string(id) + ".png"))
      return std::nullopt;
    auto bytes = read_regular_file_bounded(path);
    if (!bytes) return std::nullopt;
    message.insert(message.end(), bytes->begin(), bytes->end());
  }
  return crypto::hmac::hmac_sha256(key, message);
}

// A row is a duplicate when type and content hash match. Without a hash only an image is looked
// up, by its id, so that it still finds its own earlier row; other types return no duplicate
// without a query.
Result<std::optional<ClipboardItem>> find_duplicate_with_hash(
    Connection& connection, std::string_view type, const std::optional<ContentHash>& hash,
    std::string_view id, DataKeyView key) {
  constexpr std::string_view kPrefix = "Failed to find duplicate: ";
  if (!hash && type != "image") return std::optional<ClipboardItem>();
  std::string sql(detail::kFullColumns);
  sql += hash ? " FROM clipboard_items WHERE item_type = ?1 AND content_hash = ?2 LIMIT 1"
              : " FROM clipboard_items WHERE item_type = ?1 AND id = ?2 LIMIT 1";
  auto statement = connection.prepare(sql);
  if (!statement) return Unexpected(database_error(kPrefix, statement.error()));
  if (auto b = statement->bind(1, type); !b) return Unexpected(database_error(kPrefix, b.error()));
  auto b2 =
      hash ? statement->bind(2, std::span<const std::uint8_t>(*hash)) : statement->bind(2, id);
  if (!b2) return Unexpected(database_error(kPrefix, b2.error()));
  auto row = statement->step();
  if (!row) return Unexpected(database_error(kPrefix, row.error()));
  if (!*row) return std::optional<ClipboardItem>();
  return detail::row_to_item(*statement, key);
}

// Writes the whole row over one with the same id. Content, preview and title that arrive absent or
// empty keep what is stored; the favourite flag and the remaining fields are written as given, so
// a caller that wants an old favourite kept must set it first, as record_in_transaction does.
Result<void> add_item_with_hash(Connection& connection, const ClipboardItem& item,
                                const std::optional<ContentHash>& hash, DataKeyView key) {
  struct Existing {
    std::optional<std::string> content, preview, custom_title;
    std::optional<std::vector<std::uint8_t>> hash;
  };
  // Read before the insert, since INSERT OR REPLACE deletes the old row. The texts are held in
  // their stored form and go back unchanged.
  std::optional<Existing> existing;
  if (auto read = connection.prepare(
          "SELECT content, preview, content_hash, custom_title FROM clipboard_items WHERE id = ?1");
      read && read->bind(1, std::string_view(item.id))) {
    if (auto row = read->step(); row && *row) {
      existing = Existing{detail::optional_text(*read, 0), detail::optional_text(*read, 1),
                          detail::optional_text(*read, 3), std::nullopt};
      if (!read->column_is_null(2)) existing->hash = read->column_blob(2);
    }
  }
  auto keep_or_encrypt =
      [&](const std::optional<std::string>& plain,
          std::optional<std::string> Existing::*stored) -> Result<std::optional<std::string>> {
    if (plain && !plain->empty()) return detail::encrypt_opt(plain, key);
    return existing ? (*existing).*stored : std::optional<std::string>();
  };
  auto content = keep_or_encrypt(item.content, &Existing::content);
  if (!content) return Unexpected(std::move(content).error());
  auto preview = keep_or_encrypt(item.preview, &Existing::preview);
  if (!preview) return Unexpected(std::move(preview).error());
  auto title = keep_or_encrypt(item.custom_title, &Existing::custom_title);
  if (!title) return Unexpected(std::move(title).error());
  std::optional<std::vector<std::uint8_t>> stored_hash;
  // The hash follows the content. New content takes the hash passed in, or NULL without one, and
  // not the old row's; kept content keeps its stored hash. A NULL left here is picked up by
  // rebuild_from_disk, which tries to compute it.
  if (item.content && !item.content->empty()) {
    if (hash) stored_hash.emplace(hash->begin(), hash->end());
  } else if (existing) {
    stored_hash = existing->hash;
  }

  constexpr std::string_view kPrefix = "Failed to add clipboard item: ";
  auto statement = connection.prepare(
      "INSERT OR REPLACE INTO clipboard_items (id, item_type, content, preview, created_at, "
      "favorite, metadata, source_app, redacted_kinds, content_hash, custom_title) VALUES (?1, "
      "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  if (!statement) return Unexpected(database_error(kPrefix, statement.error()));
  auto text_or_null = [&](int index, const std::optional<std::string>& value) {
    return value ? statement->bind(index, std::string_view(*value)) : statement->bind_null(index);
  };
  const auto kinds = detail::encode_redacted_kinds(item.redacted_kinds);
  // Each number is a position in the column list above, so 10 is content_hash and 11 custom_title.
  // A new column means changing the list, the VALUES and these binds together.
  for (auto bound :
       {statement->bind(1, std::string_view(item.id)),
        statement->bind(2, std::string_view(item.type)), text_or_null(3, *content),
        text_or_null(4, *preview), statement->bind(5, item.created_at),
        statement->bind(6, std::int64_t(item.favorite ? 1 : 0)), text_or_null(7, item.metadata),
        text_or_null(8, item.source_app), text_or_null(9, kinds),
        stored_hash ? statement->bind(10, std::span<const std::uint8_t>(*stored_hash))
                    : statement->bind_null(10),
        text_or_null(11, *title)}) {
    if (!bound) return Unexpected(database_error(kPrefix, bound.error()));
  }
  if (auto done = statement->step(); !done)
    return Unexpected(database_error(kPrefix, done.error()));
  return {};
}

// Applies two rules in turn: age, which spares favourites, then the row count, which does not. The
// ids from both are returned so that the caller can drop them from the search index. It opens no
// transaction itself.
Result<std::vector<std::string>> cleanup(Connection& connection, std::int64_t max_rows,
                                         double retention_ms, double now_ms) {
  std::vector<std::string> evicted;
  {
    auto aged =
        connection.prepare("SELECT id FROM clipboard_items WHERE favorite = 0 AND created_at < ?1");
    if (!aged) return Unexpected(database_error("cleanup age prepare: ", aged.error()));
    // Rows strictly older than the cutoff go. With now_ms 1000 and retention_ms 400 the cutoff is
    // 600: a row from 599 is deleted, one from 600 stays. A negative now_ms counts as 0.
    if (auto b = aged->bind(1, std::max(now_ms, 0.0) - retention_ms); !b)
      return Unexpected(database_error("cleanup age query: ", b.error()));
    if (auto removed = remove_all(connection, collect_ids(*aged), evicted); !removed)
      return Unexpected(std::move(removed).error());
  }
  // The count rule without sorting the table: the k oldest rows overall are
  // among the k oldest favourites and the k oldest others, which the index on
  // (favorite, created_at, id) yields directly.
  auto total = detail::count_rows(connection);
  if (!total) return Unexpected(database_error("cleanup overflow query: ", total.error()));
  if (*total <= max_rows) return evicted;
  // Counted after the aged rows are gone. With max_rows 1000 and 1003 rows left, excess is 3: each
  // query below gives up to three rows, and the three oldest of them all are removed.
  const std::int64_t excess = *total - max_rows;
  struct Old {
    double created_at;
    std::string id;
  };
  std::vector<Old> oldest;
  for (const char* sql :
       {"SELECT id, created_at FROM clipboard_items WHERE favorite = 0 ORDER BY created_at ASC, "
        "id ASC LIMIT ?1",
        "SELECT id, created_at FROM clipboard_items WHERE favorite = 1 ORDER BY created_at ASC, "
        "id ASC LIMIT ?1"}) {
    auto statement = connection.prepare(sql);
    if (!statement)
      return Unexpected(database_error("cleanup overflow prepare: ", statement.error()));
    if (auto b = statement->bind(1, excess); !b)
      return Unexpected(database_error("cleanup overflow query: ", b.error()));
    while (true) {
      auto row = statement->step();
      if (!row || !*row) break;
      if (!statement->column_is_null(0))
        oldest.push_back({statement->column_double(1), statement->column_text(0)});
    }
  }
  std::vector<std::string> overflow;
  if (std::int64_t(oldest.size()) >= excess) {
    std::sort(oldest.begin(), oldest.end(), [](const Old& a, const Old& b) {
      return a.created_at != b.created_at ? a.created_at < b.created_at : a.id < b.id;
    });
    oldest.resize(std::size_t(excess));
    // Reversed to newest first, the order in which the query of the other branch returns the
    // overflow.
    for (auto it = oldest.rbegin(); it != oldest.rend(); ++it) overflow.push_back(it->id);
  } else {
    // Rows whose favourite flag is neither 0 nor 1: the full ordering finds them.
    auto statement = connection.prepare(
        "SELECT id FROM clipboard_items ORDER BY created_at DESC, id DESC LIMIT -1 OFFSET ?1");
    if (!statement)
      return Unexpected(database_error("cleanup overflow prepare: ", statement.error()));
    // LIMIT -1 means no limit, so skipping the newest max_rows rows leaves just the excess.
    if (auto b = statement->bind(1, max_rows); !b)
      return Unexpected(database_error("cleanup overflow query: ", b.error()));
    overflow = collect_ids(*statement);
  }
  if (auto removed = remove_all(connection, overflow, evicted); !removed)
    return Unexpected(std::move(removed).error());
  return evicted;
}

// The tombstone comes first: if it cannot be written the row stays, so no row goes without its
// mark for cloud sync. An id without a row still gets a tombstone, and the DELETE then succeeds on
// no rows.
Result<void> delete_and_tombstone(Connection& connection, std::string_view id) {
  if (auto marked = cloud_sync_state::mark_tombstone(connection, id, kTombstoneCategory); !marked)
    return marked;
  constexpr std::string_view kPrefix = "Failed to delete clipboard item: ";
  auto statement = connection.prepare("DELETE FROM clipboard_items WHERE id = ?1");
  if (!statement) return Unexpected(database_error(kPrefix, statement.error()));
  if (auto b = statement->bind(1, id); !b) return Unexpected(database_error(kPrefix, b.error()));
  if (auto done = statement->step(); !done)
    return Unexpected(database_error(kPrefix, done.error()));
  return {};
}

// An image's path has to be read before its row goes; callers get it back because the file itself
// is not touched here. Other types and unknown ids give nullopt.
Result<std::optional<std::string>> delete_item(Connection& connection, std::string_view id,
                                               DataKeyView key) {
  std::optional<std::string> image_path;
  if (auto read =
          connection.prepare("SELECT item_type, content FROM clipboard_items WHERE id = ?1");
      read && read->bind(1, id)) {
    if (auto row = read->step(); row && *row && read->column_text(0) == "image")
      image_path = detail::decrypted_column(*read, 1, key);
  }
  if (auto removed = delete_and_tombstone(connection, id); !removed)
    return Unexpected(std::move(removed).error());
  return image_path;
}

// A passive checkpoint copies what it can without waiting for readers or writers. SQLITE_BUSY
// therefore counts as success: what is left stays in the WAL for a later checkpoint.
Result<void> checkpoint_captures(Connection& connection) {
  const int rc = sqlite3_wal_checkpoint_v2(connection.handle(), "main", SQLITE_CHECKPOINT_PASSIVE,
                                           nullptr, nullptr);
  if (rc != SQLITE_OK && rc != SQLITE_BUSY)
    return Unexpected(StorageError::database(std::string("Failed to checkpoint captures: ") +
                                             sqlite3_errmsg(connection.handle())));
  return {};
}

// Icon and hash are prepared before the transaction, so that extracting an icon or reading an
// image file does not hold the write lock. The checkpoint size is put back whatever the outcome,
// because it would otherwise govern the connection's later commits too.
Result<CaptureResult> record_capture(Connection& connection, const ClipboardItem& item,
                                     const IconContext* icons, DataKeyView key,
                                     std::optional<double> retention_ms, double now_ms) {
  ClipboardItem copy = item;
  attach_icon(copy, icons);
  const auto hash = compute_content_hash(copy.type, copy.content, copy.id, key);
  sqlite3_wal_autocheckpoint(connection.handle(), kCaptureCheckpointPages);
  auto recorded = in_transaction<CaptureResult>(connection, [&] {
    return record_in_transaction(connection, copy, hash, key,
                                 retention_ms.value_or(kDefaultRetentionMs), now_ms);
  });
  sqlite3_wal_autocheckpoint(connection.handle(), kDefaultCheckpointPages);
  return recorded;
}

// The database commits first and the index follows, so a failed capture leaves the index as it
// was. The title comes from the result because it may be inherited from the replaced row.
Result<CaptureResult> record_capture_with_fts(Connection& connection, const ClipboardItem& item,
                                              const IconContext* icons, DataKeyView key,
                                              ClipboardFts& fts, std::optional<double> retention_ms,
                                              double now_ms) {
  auto result = record_capture(connection, item, icons, key, retention_ms, now_ms);
  if (!result) return result;
  if (result->replaced_id && *result->replaced_id != result->inserted_id)
    if (auto removed = fts.remove(*result->replaced_id); !removed)
      return Unexpected(std::move(removed).error());
  if (auto upserted =
          fts.upsert_full(result->inserted_id, item.preview, item.content,
                          extract_source_app_text(item.source_app), result->custom_title);
      !upserted)
    return Unexpected(std::move(upserted).error());
  // This must follow the upsert: the new row can be among the evicted, and in the other order its
  // entry would stay in the index without a row.
  if (auto removed = fts.remove_many(result->evicted_ids); !removed)
    return Unexpected(std::move(removed).error());
  return result;
}

}  // namespace kelvo::storage::clipboard
