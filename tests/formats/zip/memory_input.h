#pragma once
// Bytes held in memory as a decoder's input.

#include <span>

#include "archive_file.h"

namespace kelvo::zip::testing {

class MemoryInput final : public ByteInput {
 public:
  explicit MemoryInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  Expected<std::span<const std::uint8_t>, std::string> fill() override { return bytes_; }
  void consume(std::size_t count) override { bytes_ = bytes_.subspan(count); }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace kelvo::zip::testing
