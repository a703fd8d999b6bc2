/*
 * Turns a program name into the path of an existing file. A name with a slash or backslash is
 * checked as it stands; another is tried in the PATH directories in order until one fits. Failures
 * all give the same not-found error.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "kelvo/shell/shell.h"

namespace kelvo::shell {

namespace {

AppError not_found(const std::string& program) {
  return AppError::not_found("Executable \"" + program + "\" not found.");
}

bool is_regular_file(const std::string& path) {
  struct stat status {};
  // stat follows symbolic links, so a link to a regular file counts.
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

Expected<std::string, AppError> resolve_path(const std::string& program,
                                             const std::string& path_variable) {
  if (program.empty()) return Unexpected(not_found(program));
  if (program.find_first_of("/\\") != std::string::npos) {
    if (is_regular_file(program)) return program;
    return Unexpected(not_found(program));
  }
  // Every entry counts, an empty one (leading, doubled or trailing ':') as
  // the current directory; an empty PATH has none.
  std::size_t begin = 0;
  // The bound is inclusive so that a trailing ':' still yields its empty entry: for "/bin:" begin
  // reaches 5, the size, which gives ".", and then 6 ends the loop.
  while (!path_variable.empty() && begin <= path_variable.size()) {
    std::size_t end = path_variable.find(':', begin);
    if (end == std::string::npos) end = path_variable.size();
    std::string directory = path_variable.substr(begin, end - begin);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
    if (directory.empty()) directory = ".";
#pragma GCC diagnostic pop
    const std::string candidate = directory + "/" + program;
    // X_OK on a directory means search permission, so the file test is needed to pass over
    // directories.
    if (is_regular_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return Unexpected(not_found(program));
}

Expected<std::string, AppError> resolve_path(const std::string& program) {
  // getenv gives null when PATH is unset, and a std::string must not be built from null.
  const char* path = std::getenv("PATH");
  return resolve_path(program, path ? path : "");
}

}  // namespace kelvo::shell
