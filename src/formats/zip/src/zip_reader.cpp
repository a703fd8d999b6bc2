/*
 * Opens a zip archive, lists its entries and reads one entry whole into memory. open() reads the
 * central directory once and builds the public list from it; later calls take an index into that
 * list and look up the matching directory record. Names are kept as stored bytes, and name_text()
 * makes text of them only when asked, so one undecodable name does not keep the archive from
 * opening.
 */
#include "kelvo/zip/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "archive_file.h"
#include "central_directory.h"
#include "entry_stream.h"
#include "kelvo/base/utf8.h"

namespace kelvo::zip {
namespace {

// For entries made on Unix the upper 16 bits of the external attributes hold the file mode.
// 0120777 masked with 0170000 gives 0120000, a symlink.
constexpr std::uint32_t kUnixFileType = 0170000;
constexpr std::uint32_t kUnixSymlink = 0120000;

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// The public entries stand in the same order as directory.entries, so one index serves both.
struct ZipArchive::State {
  ArchiveFile file;
  CentralDirectory directory;
  std::vector<ZipEntryInfo> entries;
};

ZipArchive::ZipArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

Expected<ZipArchive, ZipArchive::OpenError> ZipArchive::open(const std::filesystem::path& path,
                                                             std::uint64_t max_entries) {
  auto file = ArchiveFile::open(path);
  // Only one half of the error is filled: the first when the file cannot be opened, the second
  // when its directory cannot be read.
  if (!file) return Unexpected(OpenError{file.error(), {}});
  auto directory = read_central_directory(*file, max_entries);
  if (!directory) return Unexpected(OpenError{{}, std::move(directory).error()});
  std::vector<ZipEntryInfo> entries;
  entries.reserve(directory->entries.size());
  for (const CentralEntry& central : directory->entries)
    entries.push_back({central.stored_name, central.uncompressed_size,
                       ((central.external_attributes >> 16) & kUnixFileType) == kUnixSymlink});
  return ZipArchive(
      std::make_unique<State>(State{std::move(*file), std::move(*directory), std::move(entries)}));
}

std::size_t ZipArchive::size() const { return state_->entries.size(); }

const ZipEntryInfo& ZipArchive::entry(std::size_t index) const { return state_->entries.at(index); }

Expected<std::string, std::string> ZipArchive::name_text(std::size_t index) const {
  const CentralEntry& central = state_->directory.entries.at(index);
  const std::string& stored = central.stored_name;
  // A name flagged as UTF-8 that is not valid falls through to the other sources instead of
  // failing at once.
  if ((central.flags & kFlagUtf8Name) != 0 && utf8::is_valid(stored)) return stored;
  if (central.unicode_path && utf8::is_valid(central.unicode_path->name) &&
      central.unicode_path->name_crc32 ==
          static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(stored.data()),
                                             static_cast<uInt>(stored.size()))))
    return central.unicode_path->name;
  if (is_ascii(stored)) return stored;
  return Unexpected(std::string("attempted to convert non-UTF8 bytes to a string/str"));
}

Expected<std::string, ZipArchive::ReadError> ZipArchive::read_whole(std::size_t index) const {
  const CentralEntry& central = state_->directory.entries.at(index);
  auto start = locate_entry_data(state_->file, central, state_->directory.offset);
  if (!start) return Unexpected(ReadError{ReadStage::Header, std::move(start).error()});
  auto stream = EntryStream::open(state_->file, central, *start);
  if (!stream) return Unexpected(ReadError{ReadStage::Header, std::move(stream).error()});
  // The stream never yields more than the declared size, so the buffer is bounded by it.
  std::string data(static_cast<std::size_t>(central.uncompressed_size), '\0');
  std::size_t filled = 0;
  std::uint8_t probe = 0;
  for (;;) {
    // Once the buffer is full, a one-byte probe keeps reading until the stream answers 0, so an
    // error it reports only at its end still fails the call. An empty entry starts with the probe.
    std::span<std::uint8_t> out =
        filled < data.size()
            ? std::span(reinterpret_cast<std::uint8_t*>(data.data()) + filled, data.size() - filled)
            : std::span(&probe, 1);
    auto got = (*stream)->read(out);
    if (!got) return Unexpected(ReadError{ReadStage::Data, std::move(got).error()});
    if (*got == 0) break;
    filled += *got;
  }
  data.resize(filled);
  return data;
}

}  // namespace kelvo::zip
