#pragma once
// One read-only SQL statement against a database file on the user's disk:
// opened read-only, every action but reading denied by an authorizer, the
// statement interrupted after its time budget, the result capped in rows and
// in an estimate of its size. The file and its schema are outside input.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"

namespace kelvo::file_access {

struct QueryLimits {
  std::size_t max_rows = 2000;
  std::uint64_t max_response_bytes = 8'388'608;
  std::chrono::milliseconds time_budget{2000};
};

// The file SQLite must find at the path: anything else it meets there is
// refused (a file swapped in after the path was checked).
struct FileIdentity {
  dev_t device;
  ino_t inode;
};

kelvo::Expected<kelvo::Json, kelvo::AppError> execute_readonly_sqlite_query(
    const std::filesystem::path& path, std::string_view sql, const kelvo::Json& params,
    const QueryLimits& limits, std::optional<FileIdentity> expected = std::nullopt);

}  // namespace kelvo::file_access
