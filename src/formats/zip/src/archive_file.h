#pragma once
// The archive on disk and the 8 KiB buffered reader every read goes through.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "kelvo/base/expected.h"

namespace kelvo::zip {

class ArchiveFile {
 public:
  static Expected<ArchiveFile, std::error_code> open(const std::filesystem::path& path);
  ArchiveFile(ArchiveFile&& other) noexcept;
  ArchiveFile& operator=(ArchiveFile&&) = delete;
  ~ArchiveFile();

  std::uint64_t size() const { return size_; }
  // Fills `out` from `offset`; reading past the end is an error.
  Expected<void, std::string> read_exact(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // Up to out.size() bytes from `offset`; 0 only at the end of the file.
  Expected<std::size_t, std::string> read_some(std::uint64_t offset,
                                               std::span<std::uint8_t> out) const;

 private:
  ArchiveFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

// A pull source of bytes: what the decoders read compressed data from.
class ByteInput {
 public:
  virtual ~ByteInput() = default;
  // The bytes available now, refilling when none are; empty at the end.
  virtual Expected<std::span<const std::uint8_t>, std::string> fill() = 0;
  virtual void consume(std::size_t count) = 0;
};

// Reads the byte range [begin, end) of the archive through an 8 KiB buffer.
class BufferedReader final : public ByteInput {
 public:
  static constexpr std::size_t kBufferSize = 8 * 1024;

  BufferedReader(const ArchiveFile& file, std::uint64_t begin, std::uint64_t end);

  Expected<std::span<const std::uint8_t>, std::string> fill() override;
  void consume(std::size_t count) override;
  // Fills `out` completely or fails ("unexpected end of data").
  Expected<void, std::string> read_exact(std::span<std::uint8_t> out);

 private:
  const ArchiveFile& file_;
  std::uint64_t next_;  // archive offset of the next byte to buffer
  std::uint64_t end_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace kelvo::zip
