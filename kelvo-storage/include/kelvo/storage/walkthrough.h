#pragma once
// Which walkthrough tasks are complete and whether the user hid the progress
// row: the tables walkthrough_state (one row per completed task, the first
// completion's second and source) and walkthrough_meta (the key "dismissed").

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kelvo/base/expected.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage {
class Connection;
}

namespace kelvo::storage::walkthrough {

enum class CompletionSource { Auto, Manual };

// "auto" or "manual"; read back, only exactly "manual" is Manual.
std::string_view source_text(CompletionSource source);
CompletionSource source_from_text(std::string_view text);

struct CompletionRecord {
  std::string task_id;
  std::int64_t completed_at = 0;  // whole seconds since the Unix epoch
  CompletionSource source = CompletionSource::Auto;
};

using LatchedMap = std::unordered_map<std::string, CompletionRecord>;

Expected<LatchedMap, StorageError> latched(Connection& connection);
// The first completion wins: a task already recorded keeps its row.
Expected<void, StorageError> mark_complete(Connection& connection, std::string_view task_id,
                                           std::int64_t completed_at, CompletionSource source);
Expected<void, StorageError> clear(Connection& connection, std::string_view task_id);
Expected<void, StorageError> set_dismissed(Connection& connection, bool dismissed);
// True only for the stored text "1"; any failure reads as not dismissed.
bool is_dismissed(Connection& connection);
// Forgets every completion and the dismissal.
Expected<void, StorageError> reset(Connection& connection);

}  // namespace kelvo::storage::walkthrough
