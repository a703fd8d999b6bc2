/*
 * Decodes the stored bytes of an entry's name to text, then splits that text into path pieces
 * without touching the disk. entry_name_text fails when the bytes cannot be read with certainty;
 * make_safe_path does not fail but records a fault in its result, so a caller must look at fault
 * before using pieces. The pieces still hold ".." when traversal was found.
 */
#include "entry_name.h"

#include <zlib.h>

#include <algorithm>

#include "kelvo/base/utf8.h"

namespace kelvo::zip {
namespace {

bool is_ascii(std::string_view text) {
  // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
  // the cast.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::uint32_t crc32_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

}  // namespace

Expected<std::string, std::string> entry_name_text(const CentralEntry& entry, std::size_t index) {
  const std::string label = "entry " + std::to_string(index);
  const auto checked = [&](const std::string& name) -> Expected<std::string, std::string> {
    // A NUL would cut the name short in every system call that takes it.
    if (name.find('\0') != std::string::npos)
      return Unexpected(label + " name contains a NUL byte");
    return name;
  };
  const std::string& stored = entry.stored_name;
  if ((entry.flags & kFlagUtf8Name) != 0) {
    if (!utf8::is_valid(stored)) return Unexpected(label + " name is not valid UTF-8");
    return checked(stored);
  }
  // A mismatched CRC means the Unicode name belongs to some other stored name, so it is ignored
  // and the ASCII test decides.
  if (entry.unicode_path && entry.unicode_path->name_crc32 == crc32_of(stored) &&
      utf8::is_valid(entry.unicode_path->name))
    return checked(entry.unicode_path->name);
  if (is_ascii(stored)) return checked(stored);
  return Unexpected(label + " name is neither UTF-8 nor ASCII");
}

std::string SafePath::key() const {
  std::string joined;
  for (const std::string& piece : pieces) {
    if (!joined.empty()) joined += '/';
    joined += piece;
  }
  return joined;
}

SafePath make_safe_path(std::string_view name) {
  SafePath safe;
  safe.path.assign(name);
  std::replace(safe.path.begin(), safe.path.end(), '\\', '/');
  // A name of slashes alone finds no other character, so everything is erased, leaving an empty
  // path that is not a directory.
  safe.path.erase(0, safe.path.find_first_not_of('/'));
  safe.is_directory = !safe.path.empty() && safe.path.back() == '/';

  bool traversal = false;
  std::size_t start = 0;
  // The bound is inclusive so that an empty last piece ends the loop: "a/" gives "a", then "",
  // which is dropped.
  while (start <= safe.path.size()) {
    const std::size_t slash = std::min(safe.path.find('/', start), safe.path.size());
    const std::string_view piece = std::string_view(safe.path).substr(start, slash - start);
    if (piece == "..") traversal = true;
    if (!piece.empty() && piece != ".") safe.pieces.emplace_back(piece);
    start = slash + 1;
  }
  // The colon test comes first, so a name with both faults reports a drive prefix.
  if (safe.path.find(':') != std::string::npos)
    safe.fault = NameFault::DrivePrefix;
  else if (traversal)
    safe.fault = NameFault::PathTraversal;
  return safe;
}

}  // namespace kelvo::zip
