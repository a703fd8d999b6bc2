/*
 * Builds a profile archive. The manifest, the entry names and each category document are checked
 * and prepared in memory before a file is created. The documents are then compressed in parallel
 * and written in order, followed by the assets, to a temporary file that is flushed, closed and
 * renamed over the destination, so a failure on the way leaves what stood there untouched.
 * Position ties the steps together: documents[i] belongs to request.categories[i] and to
 * compressed entry i + 1.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <thread>

#include "archive_documents.h"
#include "kelvo/base/json.h"
#include "kelvo/password_encryption/password_encryption.h"
#include "kelvo/profile_archive/profile_archive.h"
#include "kelvo/zip/zip_writer.h"
#include "sensitive_fields.h"

namespace kelvo::profile_archive {
namespace {

namespace fs = std::filesystem;

// Reads errno, so it must be called before any other call that could overwrite it.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Owns one file descriptor. The destructor ignores the result of close, so code that needs it, as
// pack_archive does, releases the descriptor and closes it itself.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Leaves -1 behind so that the destructor does not close the same number again, when it might
  // already belong to another file.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The names the import refuses, and a name given twice, never reach an archive.
Expected<void, AppError> check_entry_names(const ExportRequest& request) {
  // Starting with the manifest's name makes a category or asset called "manifest.json" fail as a
  // duplicate.
  std::set<std::string> seen{"manifest.json"};
  const auto check = [&](const std::string& name) -> Expected<void, AppError> {
    bool unsafe = name.starts_with('/');
    std::size_t start = 0;
    for (bool first = true; !unsafe; first = false) {
      const std::size_t slash = name.find('/', start);
      // After the last slash the count is npos, which takes the rest of the name. "a/../b" is
      // refused at its second part; "./a" is refused too, but "a/./b" passes, as "." matters only
      // in first place.
      const std::string_view part =
          std::string_view(name).substr(start, slash == std::string::npos ? slash : slash - start);
      if (part == ".." || (first && part == ".")) unsafe = true;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    if (unsafe)
      return Unexpected(
          AppError::validation("Archive entry '" + name + "' contains an unsafe path"));
    // One set serves categories and assets, so a name used once in each is refused as well.
    if (!seen.insert(name).second)
      return Unexpected(AppError::validation("Archive entry '" + name + "' is given twice"));
    return {};
  };
  for (const CategoryEntry& category : request.categories)
    if (auto checked = check(category.filename); !checked) return checked;
  for (const AssetEntry& asset : request.binary_assets)
    if (auto checked = check(asset.archive_path); !checked) return checked;
  return {};
}

// An asset must be a regular file inside the data directory; a final link is not followed.
Expected<std::string, std::string> read_asset(const fs::path& source, const fs::path& data_dir) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, since the file type is
  // only checked afterwards. All later checks and reads use this descriptor, so replacing the path
  // meanwhile does not change which file is read.
  Descriptor fd(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return Unexpected(last_error().message());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Unexpected(last_error().message());
  if (!S_ISREG(info.st_mode)) return Unexpected(std::string("not a regular file"));
  std::error_code opened_error;
  std::error_code root_error;
  // The kernel reports the path of the file really opened, with links in parent directories
  // resolved, so a linked folder that leads out of the data directory is noticed.
  const fs::path opened =
      fs::read_symlink("/proc/self/fd/" + std::to_string(fd.get()), opened_error);
  const fs::path root = data_dir.empty() ? fs::path() : fs::canonical(data_dir, root_error);
  // Paths are compared component by component: root /data/app accepts /data/app/x.png but not
  // /data/app2/x.png. An empty root would match everything, hence the separate test for it below.
  const auto [root_end, _] = std::mismatch(root.begin(), root.end(), opened.begin(), opened.end());
  if (opened_error || root_error || root.empty() || root_end != root.end())
    return Unexpected(std::string("not inside the application data directory"));
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Unexpected(last_error().message());
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// A fresh file beside the destination, created as the destination would be.
Expected<std::pair<int, fs::path>, AppError> create_temporary(const fs::path& destination) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    // The suffix goes on the full name, so p.kelvo becomes something like p.kelvo.tmp-123 in the
    // same directory. The later rename needs both names on one file system.
    fs::path candidate = destination;
    candidate += ".tmp-" + std::to_string(random());
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return std::pair{fd, std::move(candidate)};
    // O_EXCL makes the open fail if the name is taken, and only that failure is worth another
    // random number.
    if (errno != EEXIST) return Unexpected(AppError::io(last_error()));
  }
  return Unexpected(AppError::io(std::make_error_code(std::errc::file_exists)));
}

using Deflated = Expected<zip::DeflatedEntry, std::string>;

// The manifest and the documents deflated on a few threads at once: the
// compression is most of an export's work. They are written in order after.
std::vector<std::optional<Deflated>> deflate_all(const std::vector<std::string_view>& contents) {
  // Sized once and never resized, so each thread can fill its own slot without a lock.
  std::vector<std::optional<Deflated>> deflated(contents.size());
  std::atomic<std::size_t> next{0};
  const auto deflate_some = [&] {
    // The atomic increment hands each index to exactly one thread; a thread that draws a number
    // past the end stops.
    for (std::size_t i = next++; i < contents.size(); i = next++) {
      // An exception must not leave a helper thread: it becomes this entry's error.
      try {
        deflated[i] = zip::deflate_entry(contents[i]);
      } catch (const std::bad_alloc&) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // g++ 12 false positive (GCC bug 80635)
        deflated[i] = Deflated(Unexpected(std::string("out of memory")));
#pragma GCC diagnostic pop
      }
    }
  };
  // The calling thread works too, hence the minus one: 8 cores and 3 contents give 2 helpers.
  // hardware_concurrency may return 0, which max lifts to 1. The contents must not be empty or the
  // subtraction would wrap; write_entries always puts the manifest in.
  const std::size_t helpers =
      std::min<std::size_t>(
          {std::max(1u, std::thread::hardware_concurrency()), 4, contents.size()}) -
      1;
  {
    // Leaving this block joins the helpers, so the results are complete before they are returned
    // and no thread outlives the locals it refers to.
    std::vector<std::jthread> threads;
    try {
      for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(deflate_some);
    } catch (const std::system_error&) {
      // Fewer helpers, or none: this thread deflates what they would have.
    }
    deflate_some();
  }
  return deflated;
}

Expected<void, AppError> write_entries(int fd, const ExportRequest& request,
                                       const std::vector<std::string>& documents,
                                       const fs::path& data_dir) {
  // Index 0 is the manifest, in the caller's own text and not re-printed. The views borrow from
  // request and documents, which must stay unchanged until compression ends.
  std::vector<std::string_view> contents{request.manifest_json};
  contents.insert(contents.end(), documents.begin(), documents.end());
  const std::vector<std::optional<Deflated>> deflated = deflate_all(contents);
  zip::ZipWriter writer(fd);
  const auto add = [&](std::size_t index, std::string_view name) -> Expected<void, std::string> {
    const Deflated& entry = *deflated[index];
    if (!entry) return Unexpected(entry.error());
    return writer.add(name, *entry);
  };
  if (auto done = add(0, "manifest.json"); !done)
    return Unexpected(AppError::extension("Failed to write manifest: " + done.error()));
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const std::string& name = request.categories[i].filename;
    if (auto done = add(i + 1, name); !done)
      return Unexpected(AppError::extension("Failed to write " + name + ": " + done.error()));
  }
  // Each asset is read whole but released before the next, so this loop holds the bytes of one
  // asset at a time.
  for (const AssetEntry& asset : request.binary_assets) {
    auto bytes = read_asset(asset.source_path, data_dir);
    if (!bytes)
      return Unexpected(
          AppError::extension("Failed to read asset " + asset.source_path + ": " + bytes.error()));
    if (auto done = writer.add(asset.archive_path, *bytes); !done)
      return Unexpected(
          AppError::extension("Failed to write asset " + asset.archive_path + ": " + done.error()));
  }
  // finish still writes to the file, so it must come before fsync; fsync in turn comes before the
  // rename, so that the destination name does not point to data that has not reached the disk.
  if (auto done = writer.finish(); !done)
    return Unexpected(AppError::extension("Failed to finalize ZIP: " + done.error()));
  if (::fsync(fd) != 0)
    return Unexpected(AppError::extension("Failed to finalize ZIP: " + last_error().message()));
  return {};
}

Expected<void, AppError> pack_archive(const ExportRequest& request,
                                      const std::vector<std::string>& documents,
                                      const fs::path& data_dir) {
  const fs::path destination(request.destination);
  struct stat existing {};
  // lstat examines a link itself, so links pass while directories, devices and FIFOs are refused.
  // If lstat fails, as it does for a destination that does not exist yet, the export goes on.
  if (::lstat(destination.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
      !S_ISLNK(existing.st_mode))
    return Unexpected(AppError::validation("Destination '" + request.destination +
                                           "' exists and is not a regular file"));
  auto created = create_temporary(destination);
  if (!created) return Unexpected(std::move(created).error());
  Descriptor fd(created->first);
  const fs::path& temporary = created->second;
  auto written = write_entries(fd.get(), request, documents, data_dir);
  // close can report a late write error, so it is checked while the rename can still be held back.
  if (written && ::close(fd.release()) != 0)
    written = Unexpected(AppError::extension("Failed to finalize ZIP: " + last_error().message()));
  // A link at the destination is replaced by the archive, never written through.
  if (written && ::rename(temporary.c_str(), destination.c_str()) != 0)
    written = Unexpected(AppError::io(last_error()));
  // A failed write, close or rename all arrive here, and the temporary file is removed.
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace

Expected<std::string, AppError> export_profile(const ExportRequest& request,
                                               const ProfileArchiveSettings& settings) {
  // The manifest is archived as given, yet it must parse within the depth bound, and the salt is
  // read from it.
  auto manifest = parse_document(request.manifest_json);
  if (!manifest) return Unexpected(std::move(manifest).error());
  if (auto names = check_entry_names(request); !names) return Unexpected(std::move(names).error());
  // An empty password counts as none: the named fields are then set to null instead of being
  // sealed.
  const bool has_password = request.password && !request.password->empty();
  const std::vector<std::uint8_t> salt = salt_of(*manifest);
  // One key for the whole export, derived when the first string needs it.
  password_encryption::ValueCipher cipher(
      password_encryption::bytes_of(has_password ? request.password->view() : std::string_view{}),
      salt);
  std::vector<std::string> documents;
  documents.reserve(request.categories.size());
  for (const CategoryEntry& category : request.categories) {
    auto document = parse_document(category.json_content);
    if (!document) return Unexpected(std::move(document).error());
    if (!category.sensitive_field_paths.empty()) {
      if (has_password) {
        if (auto sealed =
                encrypt_sensitive_fields(*document, category.sensitive_field_paths, cipher);
            !sealed)
          return Unexpected(std::move(sealed).error());
      } else {
        strip_sensitive_fields(*document, category.sensitive_field_paths);
      }
    }
    // Each category is re-printed, even one without sensitive fields, so the archived layout and
    // member order can differ from the input.
    auto text = canonical_text(*document);
    if (!text) return Unexpected(std::move(text).error());
    documents.push_back(std::move(*text));
  }
  if (auto packed = pack_archive(request, documents, settings.data_dir); !packed)
    return Unexpected(std::move(packed).error());
  return request.destination;
}

}  // namespace kelvo::profile_archive
