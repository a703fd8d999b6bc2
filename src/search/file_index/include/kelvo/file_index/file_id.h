#pragma once
// Stable file ids and path hashes: FNV-1a 64 over a file's device and inode
// numbers, or over its path read as UTF-8 (ill-formed bytes as U+FFFD).
// Travel as 16 lower-case hexadecimal digits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct stat;

namespace kelvo::file_index::file_id {

std::uint64_t path_hash(std::string_view path);
// The status of `path` following links; a gone path or dangling link hashes
// device 0 and the path hash as the inode number.
std::uint64_t derive_u64(std::string_view path);
// From a status read without following links: a link takes its target's id.
std::uint64_t derive_from_metadata(std::string_view path, const struct stat& status);

std::string format(std::uint64_t id);
// Exactly 16 hexadecimal digits, either case.
std::optional<std::uint64_t> parse(std::string_view text);

}  // namespace kelvo::file_index::file_id
