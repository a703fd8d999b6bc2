/*
 * Lists the scripts found directly in the watched directories, together with the problems that
 * kept other files out. scan_directories runs one Scan over all directories; each regular file
 * passes through resolution, permission, reading and header parsing, and ends as either a script
 * or an issue at the first step that fails. Both lists are then sorted by path, and the to_json
 * functions turn the report into JSON.
 */
#include "kelvo/scripts/scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <unordered_set>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"

namespace kelvo::scripts {

namespace {

namespace fs = std::filesystem;

std::string os_text(int error) { return std::system_category().message(error); }

std::string_view reason_text(ScanIssueReason reason) {
  switch (reason) {
    case ScanIssueReason::DirectoryUnreadable:
      return "directoryUnreadable";
    case ScanIssueReason::MetadataUnreadable:
      return "metadataUnreadable";
    case ScanIssueReason::PathUnavailable:
      return "pathUnavailable";
    case ScanIssueReason::NotExecutable:
      return "notExecutable";
    case ScanIssueReason::ContentUnreadable:
      return "contentUnreadable";
    case ScanIssueReason::InvalidHeader:
      return "invalidHeader";
  }
  return "";
}

// Paths are written as text; a name that is not UTF-8 is written lossily.
std::string path_text(const fs::path& path) { return utf8::lossy(path.native()); }

// The root has a parent path, namely itself, but no relative part; the test on both leaves its
// directory empty instead of naming the root as its own parent.
ScriptScanIssue scan_issue(const fs::path& path, ScanIssueReason reason, std::string message,
                           bool make_executable = false) {
  return {path,
          path.has_parent_path() && path.has_relative_path() ? path.parent_path() : fs::path(),
          file_name(path),
          reason,
          std::move(message),
          make_executable};
}

std::optional<std::string> canonical(const std::string& path, int& error) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    error = errno;
    return std::nullopt;
  }
  std::string text(resolved);
  std::free(resolved);
  return text;
}

// The first kHeaderBytes of the file, or the error text.
std::variant<std::string, std::string> read_beginning(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  // Both alternatives are strings, so the value must be built by index: 0 holds the content and 1
  // the error text. Callers have to test index() for the same reason.
  if (fd < 0) return std::variant<std::string, std::string>(std::in_place_index<1>, os_text(errno));
  std::string bytes;
  bytes.reserve(kHeaderBytes);
  char buffer[kReadBytes];
  while (bytes.size() < kHeaderBytes) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal has not failed and is simply repeated.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      // Kept before close, which may change errno.
      const int error = errno;
      ::close(fd);
      return std::variant<std::string, std::string>(std::in_place_index<1>, os_text(error));
    }
    if (count == 0) break;
    // The last read can bring more than there is room for, so only the part up to kHeaderBytes is
    // taken.
    bytes.append(buffer, std::min(static_cast<std::size_t>(count), kHeaderBytes - bytes.size()));
  }
  ::close(fd);
  return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(bytes));
}

// A title that is present wins, even an empty one. Otherwise "deploy.sh" is shown as "deploy", and
// a stem that is not valid UTF-8 falls back to the given name.
std::string display_name(const fs::path& path, const ParsedScriptHeader& header,
                         const std::string& name) {
  if (header.title) return *header.title;
  const std::string stem = path.stem().native();
  if (!stem.empty() && utf8::is_valid(stem)) return stem;
  return name;
}

// `seen` spans all directories of one scan, so use a single Scan for the whole list.
struct Scan {
  ScriptScanReport report;
  std::unordered_set<std::string> seen;

  // `real_directory` is the directory's canonical path when it has one: a
  // regular entry (not a link) in it then has that path and its name as its
  // own, with no resolution per file.
  void entry(const std::string& directory, const std::optional<std::string>& real_directory,
             const std::string& name) {
    const fs::path entry_path = fs::path(directory) / name;
    struct stat status {};
    if (::lstat(entry_path.c_str(), &status) != 0) {
      report.issues.push_back(scan_issue(entry_path, ScanIssueReason::MetadataUnreadable,
                                         "Could not inspect file metadata: " + os_text(errno)));
      return;
    }
    // lstat does not follow links, so links are left out here along with subdirectories and
    // devices, without an issue.
    if (!S_ISREG(status.st_mode)) return;
    int error = 0;
    auto resolved = real_directory
                        ? std::optional<std::string>((fs::path(*real_directory) / name).native())
                        : canonical(entry_path.native(), error);
    if (!resolved) {
      report.issues.push_back(scan_issue(entry_path, ScanIssueReason::PathUnavailable,
                                         "Could not resolve file path: " + os_text(error)));
      return;
    }
    // Keyed by canonical path and filled before the checks below, so a directory listed twice, or
    // once through a link, gives each of its files one script or one issue, not two.
    if (!seen.insert(*resolved).second) return;
    const fs::path path(*resolved);
    // Must come before dynamic_id, which hashes the lossy text: different undecodable names could
    // become the same text and share an id.
    if (!utf8::is_valid(*resolved)) {
      report.issues.push_back(scan_issue(path, ScanIssueReason::PathUnavailable,
                                         "Could not resolve file path: path contains invalid "
                                         "UTF-8 characters"));
      return;
    }
    // One execute bit of the three is enough, so 0744 passes. The `true` marks the issue as
    // repairable, which to_json writes as the "makeExecutable" fix.
    if ((status.st_mode & 0111) == 0) {
      report.issues.push_back(
          scan_issue(path, ScanIssueReason::NotExecutable, "Script is not executable", true));
      return;
    }
    auto content = read_beginning(*resolved);
    if (content.index() == 1) {
      report.issues.push_back(scan_issue(path, ScanIssueReason::ContentUnreadable,
                                         "Could not read script: " + std::get<1>(content)));
      return;
    }
    // The content need not be UTF-8, and the cut at kHeaderBytes can split a character, so it is
    // converted lossily before parsing.
    auto parsed = parse_header(utf8::lossy(std::get<0>(content)));
    if (auto* error = std::get_if<HeaderError>(&parsed)) {
      log_warn("scripts",
               "scripts: skipping " + *resolved + " due to header error: " + error->display());
      report.issues.push_back(scan_issue(path, ScanIssueReason::InvalidHeader,
                                         "Invalid script header: " + error->display()));
      return;
    }
    auto header = std::get<ParsedScriptHeader>(std::move(parsed));
    const std::string script_name = file_name(path);
    std::string shown = display_name(path, header, script_name);
    report.scripts.push_back({path, path.parent_path(), script_name, std::move(shown),
                              dynamic_id(path), std::move(header)});
  }

  void directory(const std::string& directory) {
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) {
      ScriptScanIssue issue = scan_issue(directory, ScanIssueReason::DirectoryUnreadable,
                                         "Could not read watched directory: " + os_text(errno));
      // scan_issue fills in the parent of the path it is given, but here that path is the watched
      // directory itself, so the field is replaced.
      issue.directory_path = directory;
      report.issues.push_back(std::move(issue));
      return;
    }
    int ignored = 0;
    // A failure here is not reported: without a canonical directory, entry() resolves each file by
    // itself.
    const auto real_directory = canonical(directory, ignored);
    while (const dirent* found = ::readdir(listing)) {
      const std::string_view name = found->d_name;
      if (name == "." || name == "..") continue;
      entry(directory, real_directory, std::string(name));
    }
    ::closedir(listing);
  }
};

}  // namespace

// Takes the first 8 bytes of the SHA-256 of the path, each as two hex digits, giving 16
// characters; a byte 0xa7 becomes "a7". The id depends on the path alone, so editing a script
// keeps it and moving the script changes it. Callers should pass the canonical path, since another
// spelling gives another id.
std::string dynamic_id(const fs::path& path) {
  const std::string text = utf8::lossy(path.native());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 8; ++i) {
    id += kHex[digest[i] >> 4];
    id += kHex[digest[i] & 0xF];
  }
  return id;
}

// The result is valid UTF-8 in every case. A path without a last part, such as "/", is returned
// whole, and the fixed text is used when the whole path does not decode either.
std::string file_name(const fs::path& path) {
  const std::string last = path.filename().native();
  if (!last.empty() && utf8::is_valid(last)) return last;
  if (utf8::is_valid(path.native())) return path.native();
  return "Unknown path";
}

ScriptScanReport scan_directories(const std::vector<std::string>& directories) {
  Scan scan;
  for (const auto& directory : directories) scan.directory(directory);
  // readdir gives no useful order, so sorting makes the report independent of how the file system
  // lists its entries.
  const auto by_path = [](const auto& a, const auto& b) {
    return path_less(a.absolute_path.native(), b.absolute_path.native());
  };
  std::stable_sort(scan.report.scripts.begin(), scan.report.scripts.end(), by_path);
  std::stable_sort(scan.report.issues.begin(), scan.report.issues.end(), by_path);
  // A member of a local object is not moved implicitly on return; without std::move the whole
  // report would be copied.
  return std::move(scan.report);
}

// Kept by hand: paths are written lossily as text and "executable" is always true.
void to_json(kelvo::Json& out, const ScannedScript& script) {
  out = {{"absolutePath", path_text(script.absolute_path)},
         {"directoryPath", path_text(script.directory_path)},
         {"fileName", script.file_name},
         {"displayName", script.display_name},
         {"dynamicId", script.dynamic_id},
         {"header", script.header},
         {"executable", true}};
}

// Kept by hand: paths are written lossily as text and "fix" is computed from a flag.
void to_json(kelvo::Json& out, const ScriptScanIssue& issue) {
  out = {{"absolutePath", path_text(issue.absolute_path)},
         {"directoryPath", path_text(issue.directory_path)},
         {"fileName", issue.file_name},
         {"reason", std::string(reason_text(issue.reason))},
         {"message", issue.message},
         {"fix", issue.make_executable ? kelvo::Json("makeExecutable") : kelvo::Json(nullptr)}};
}

KELVO_FIELDS(ScriptScanReport, scripts, issues);
KELVO_FIELDS_TO_JSON(ScriptScanReport);

}  // namespace kelvo::scripts
