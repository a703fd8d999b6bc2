/*
 * Decides whether an existing database file may be opened for writing. Checks on the raw 100-byte
 * header come first: magic text, page size and file length. A read-only connection then confirms
 * that the schema can be read and compares its version with the newest one known. A non-empty
 * rollback journal ends the check early, with success, once the header has passed.
 */
#include "database_file_check.h"

#include <array>
#include <cstring>
#include <fstream>
#include <system_error>

#include "kelvo/storage/connection.h"

namespace kelvo::storage {
namespace {

constexpr std::size_t kHeaderSize = 100;
constexpr char kMagic[] = "SQLite format 3";  // with its terminating NUL: 16 bytes

// SQLite stores header integers with the high byte first, so bytes 00 00 01 02 read as 258 on any
// host.
std::uint32_t read_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

StorageError refused(const std::filesystem::path& file, const std::string& why) {
  return StorageError::database(file.string() + " " + why + "; the file was left unchanged");
}

// A companion whose size cannot be read, such as a missing one, counts as absent.
bool has_nonempty_companion(const std::filesystem::path& file, const char* suffix) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file.string() + suffix, ec);
  return !ec && size > 0;
}

}  // namespace

Expected<void, StorageError> check_existing_database(const std::filesystem::path& file,
                                                     std::uint32_t newest_known_version) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) return {};
  if (status.type() != std::filesystem::file_type::regular)
    return Unexpected(refused(file, "is not a regular file"));
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return Unexpected(StorageError::io(ec.message()));
  if (size == 0) return {};

  std::array<std::uint8_t, kHeaderSize> header{};
  std::ifstream in(file, std::ios::binary);
  if (!in) return Unexpected(StorageError::io("cannot read " + file.string()));
  in.read(reinterpret_cast<char*>(header.data()), header.size());
  const auto got = static_cast<std::size_t>(in.gcount());
  // The magic is tested before the full header length, so a 50-byte file that starts correctly is
  // reported as truncated and not as foreign.
  if (got < sizeof kMagic || std::memcmp(header.data(), kMagic, sizeof kMagic) != 0)
    return Unexpected(refused(file, "is not a SQLite database"));
  if (got < kHeaderSize) return Unexpected(refused(file, "is truncated (shorter than its header)"));

  // The page size is two bytes, high byte first: 10 00 in hex is 4096. The largest size, 65536,
  // does not fit and is stored as 1.
  std::uint32_t page_size = (std::uint32_t{header[16]} << 8) | header[17];
  if (page_size == 1) page_size = 65536;
  // A power of two shares no bits with the number below it: 4096 & 4095 is 0, 5000 & 4999 is not.
  // This test also keeps a zero page size away from the modulo below.
  if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0)
    return Unexpected(refused(file, "is not a SQLite database (invalid page size)"));
  if (size % page_size != 0)
    return Unexpected(refused(file, "is truncated (not a whole number of pages)"));
  // The page count in the header is trustworthy only while the change counter
  // matches its version-valid-for stamp. A live write-ahead log may hold pages
  // a crash kept from reaching the main file; recovery will bring them back.
  const std::uint32_t page_count = read_be32(&header[28]);
  const bool count_valid = page_count != 0 && read_be32(&header[24]) == read_be32(&header[92]);
  // The product is taken in 64 bits, since 1048576 pages of 4096 bytes would wrap to 0 in 32. Only
  // a file shorter than its page count is refused; a longer one passes.
  if (count_valid && !has_nonempty_companion(file, "-wal") &&
      static_cast<std::uint64_t>(page_count) * page_size > size)
    return Unexpected(refused(file, "is truncated (" + std::to_string(size / page_size) + " of " +
                                        std::to_string(page_count) + " pages present)"));

  // A hot rollback journal needs a writer to roll it back; the pool's first
  // connection does that, so the read-only look below would only fail.
  if (has_nonempty_companion(file, "-journal")) return {};
  auto connection = Connection::open(file, Connection::Mode::ReadOnly);
  if (!connection)
    return Unexpected(refused(file, "cannot be opened: " + connection.error().display()));
  // SQLite reads little when it opens a file, so this query forces it to load the schema and
  // brings damage there to light. The count itself is not used.
  if (auto tables = connection->query_int64("SELECT COUNT(*) FROM sqlite_master"); !tables)
    return Unexpected(refused(file, "is unreadable: " + tables.error().display()));
  auto version = connection->query_int64("PRAGMA user_version");
  if (!version) return Unexpected(refused(file, "is unreadable: " + version.error().display()));
  // user_version is signed. A negative value turns into a very large one, -1 into 4294967295, and
  // so is refused as too new.
  const auto stored = static_cast<std::uint32_t>(*version);
  if (stored > newest_known_version)
    return Unexpected(refused(file, "has schema version " + std::to_string(stored) +
                                        ", newer than the newest this program knows (" +
                                        std::to_string(newest_known_version) + ")"));
  return {};
}

}  // namespace kelvo::storage
