#pragma once
// Small arenas for tests: entries with fixed ids so nothing is read from disk.

#include <string>
#include <vector>

#include "kelvo/file_index/index.h"

namespace kelvo::file_index::testing {

inline constexpr std::uint64_t kNow = 1'700'000'000;

inline ScannedEntry file(std::string path, std::uint32_t mtime = kNow - 3600,
                         EntryKind kind = EntryKind::File) {
  ScannedEntry entry;
  entry.file_id = std::hash<std::string>{}(path);
  entry.hidden = path.substr(path.rfind('/') + 1).starts_with('.');
  entry.path = std::move(path);
  entry.mtime = mtime;
  entry.kind = kind;
  return entry;
}

inline ScannedEntry folder(std::string path, std::uint32_t mtime = kNow - 3600) {
  return file(std::move(path), mtime, EntryKind::Folder);
}

}  // namespace kelvo::file_index::testing
