#pragma once
// Reads a ZIP archive's entries in central-directory order without writing
// anything: the names as text and one entry's whole data at a time, held to
// its declared size and its CRC-32. Extraction to disk is extract.h's.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "kelvo/base/expected.h"

namespace kelvo::zip {

struct ZipEntryInfo {
  std::string stored_name;  // the name bytes as stored
  std::uint64_t uncompressed_size = 0;
  bool is_symlink = false;  // its Unix mode marks a symbolic link
};

class ZipArchive {
 public:
  struct OpenError {
    std::error_code system;  // set when the file itself could not be opened
    std::string reason;      // otherwise the reader's text
  };
  enum class ReadStage { Header, Data };
  struct ReadError {
    ReadStage stage;  // Header: the local record; Data: decompression, size or CRC
    std::string reason;
  };

  // Reads the end records and the whole central directory; refuses spanned
  // or split archives, unknown methods and more than `max_entries` entries.
  static Expected<ZipArchive, OpenError> open(const std::filesystem::path& path,
                                              std::uint64_t max_entries);
  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  std::size_t size() const;
  const ZipEntryInfo& entry(std::size_t index) const;
  // The name as UTF-8: the stored bytes when flagged UTF-8 and valid, else an
  // Info-ZIP Unicode Path whose CRC matches the stored name, else the stored
  // bytes when all are ASCII.
  Expected<std::string, std::string> name_text(std::size_t index) const;
  // The whole decompressed data; the caller checks the declared size first.
  Expected<std::string, ReadError> read_whole(std::size_t index) const;

 private:
  struct State;
  explicit ZipArchive(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kelvo::zip
