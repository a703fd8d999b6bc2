/*
 * Extracts a gzip-compressed tar archive in one forward pass, without a plan, so entries placed
 * before an error stay on disk. The TarReader yields an entry, extract_entry checks its path and
 * chooses by type, and file data is read from that same reader before the next entry is requested.
 * The Extraction state links entries to each other: it remembers which regular files a hard link
 * may name and which directories still wait for their mode and time. Those are applied in
 * finish_directories once the archive has ended without error.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <unordered_set>

#include "destination_tree.h"
#include "gzip_stream.h"
#include "kelvo/base/debug_form.h"
#include "kelvo/base/log.h"
#include "kelvo/zip/extract.h"
#include "tar_reader.h"

namespace kelvo::zip {
namespace {

constexpr std::string_view kTarLogSource = "kelvo::zip";
constexpr std::size_t kTarCopyBufferSize = 16 * 1024;

AppError os_error() { return AppError::io(std::error_code(errno, std::system_category())); }

// A failure of the destination tree at one entry: a link leading out, a
// file where a directory is needed, the operating system's errors.
AppError placement_failed(const TarEntry& entry, const std::error_code& error) {
  return AppError::io("Failed to extract tar entry '" + entry.path + "': " + error.message());
}

AppError traversal_refused(const std::string& path) {
  return AppError::validation("Tar entry '" + path +
                              "' contains a path traversal sequence and was rejected");
}

AppError safety_refused(const std::string& path) {
  return AppError::validation("Tar entry '" + path +
                              "' was rejected by the archive extractor's safety check");
}

// The path's pieces without empty and "." ones; nothing for a root or "..".
std::optional<std::vector<std::string>> confined_pieces(const std::string& path) {
  // An absolute path is refused here, not stripped of its slash.
  if (path.starts_with('/')) return std::nullopt;
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    std::string piece = path.substr(start, end - start);
    // Any ".." is refused, even where the path would stay inside, as in "a/../b". An empty path or
    // "./" gives an empty list instead, which callers must test before using back().
    if (piece == "..") return std::nullopt;
    if (!piece.empty() && piece != ".") pieces.push_back(std::move(piece));
    start = end + 1;
  }
  return pieces;
}

// Builds a key for comparing places: {"a", "b"} becomes "a/b/". Pieces hold no slash, so different
// lists cannot give the same key.
std::string key_of(const std::vector<std::string>& pieces) {
  std::string key;
  for (const std::string& piece : pieces) key += piece + '/';
  return key;
}

std::array<timespec, 2> times_of(std::int64_t mtime) {
  // The first slot is the access time, which UTIME_OMIT leaves as it is; the second is the
  // modification time in whole seconds.
  return {timespec{0, UTIME_OMIT}, timespec{static_cast<time_t>(mtime), 0}};
}

Expected<UniqueFd, AppError> parent_of(const DestinationTree& tree, const TarEntry& entry,
                                       const std::vector<std::string>& pieces) {
  auto parent = tree.parent(pieces);
  if (!parent) return Unexpected(placement_failed(entry, parent.error()));
  return std::move(*parent);
}

// What was placed so far, and what waits for the end.
struct Extraction {
  // Borrowed, so the tree must outlive this state.
  const DestinationTree& tree;
  std::unordered_set<std::string> files;  // regular files written, for hard links
  struct PendingDirectory {
    std::vector<std::string> pieces;
    std::uint32_t mode;
    std::int64_t mtime;
  };
  // Modes and times of directories are set last: a read-only directory must
  // still take its entries, and writing into one changes its time.
  std::vector<PendingDirectory> directories;
};

// An earlier entry (or link) at the same place is replaced, as tar does.
void remove_existing(int parent, const std::string& name) { ::unlinkat(parent, name.c_str(), 0); }

Expected<void, AppError> write_file(TarReader& reader, const TarEntry& entry,
                                    const std::vector<std::string>& pieces, Extraction& state) {
  KELVO_TRY(const UniqueFd parent, parent_of(state.tree, entry, pieces));
  // Removing the old name first matters when it is a hard link: truncating it in place would also
  // change the file under its other names. The result of the removal is ignored; if a directory
  // stands here it stays, and creating the file reports the error.
  remove_existing(parent.get(), pieces.back());
  auto output = state.tree.create_file(pieces);
  if (!output) return Unexpected(placement_failed(entry, output.error()));
  std::array<std::uint8_t, kTarCopyBufferSize> buffer{};
  for (;;) {
    auto produced = reader.read(buffer);
    if (!produced)
      return Unexpected(
          AppError::io("Failed to read tar entry '" + entry.path + "': " + produced.error()));
    if (*produced == 0) break;
    if (auto stored = write_all(output->get(), buffer.data(), *produced); !stored)
      return Unexpected(AppError::io(stored.error()));
  }
  // Only the rwx bits: set-id and sticky bits are never restored.
  if (::fchmod(output->get(), entry.mode & 0777) != 0) return Unexpected(os_error());
  // Set after the last write, since writing would move the modification time again.
  const auto times = times_of(entry.mtime);
  if (::futimens(output->get(), times.data()) != 0) return Unexpected(os_error());
  // Recorded only once the file is complete, so a hard link cannot name one that failed.
  state.files.insert(key_of(pieces));
  return {};
}

Expected<void, AppError> write_symlink(const TarEntry& entry,
                                       const std::vector<std::string>& pieces, Extraction& state) {
  KELVO_TRY(const UniqueFd parent, parent_of(state.tree, entry, pieces));
  remove_existing(parent.get(), pieces.back());
  // The link text is stored as the archive gives it. Where it leads is checked when a later
  // entry's walk passes through it, under the FollowInside policy.
  if (::symlinkat(entry.link.c_str(), parent.get(), pieces.back().c_str()) != 0)
    return Unexpected(os_error());
  // Without AT_SYMLINK_NOFOLLOW the call would change the time of the link's target. Unlike for
  // files, a failure here is only a warning.
  const auto times = times_of(entry.mtime);
  if (::utimensat(parent.get(), pieces.back().c_str(), times.data(), AT_SYMLINK_NOFOLLOW) != 0)
    log_warn(kTarLogSource, "Failed to set the time of link '" + entry.path + "'");
  // The place may have held a regular file earlier; dropping its key makes a later hard link to it
  // fail the check.
  state.files.erase(key_of(pieces));
  return {};
}

// A hard link may only name a regular file this extraction already wrote, so
// it can never reach a file outside the destination.
Expected<void, AppError> write_hard_link(const TarEntry& entry,
                                         const std::vector<std::string>& pieces,
                                         Extraction& state) {
  const auto target = confined_pieces(entry.link);
  // The root has the key "", which is never in files, so this test also guarantees that
  // target->back() below has a piece to return.
  if (!target || state.files.count(key_of(*target)) == 0)
    return Unexpected(safety_refused(entry.path));
  // A link to itself has nothing to do. Going on would remove the file and then try to link to the
  // name just removed.
  if (key_of(*target) == key_of(pieces)) return {};
  KELVO_TRY(const UniqueFd from, parent_of(state.tree, entry, *target));
  KELVO_TRY(const UniqueFd to, parent_of(state.tree, entry, pieces));
  remove_existing(to.get(), pieces.back());
  if (::linkat(from.get(), target->back().c_str(), to.get(), pieces.back().c_str(), 0) != 0)
    return Unexpected(os_error());
  // The new name is a regular file as well, so later hard links may name it. The entry's own mode
  // and time are not applied, because both names share one file.
  state.files.insert(key_of(pieces));
  return {};
}

Expected<void, AppError> extract_entry(TarReader& reader, const TarEntry& entry,
                                       Extraction& state) {
  const auto pieces = confined_pieces(entry.path);
  if (!pieces) return Unexpected(traversal_refused(entry.path));
  log_debug(kTarLogSource, "Extracting tar entry '" + entry.path + "'");
  switch (entry.type) {
    case '5': {
      // An empty list is accepted here, unlike in the other cases, so an entry such as "./" stands
      // for the destination itself. The mode and time are only queued.
      auto made = state.tree.directory(*pieces);
      if (!made) return Unexpected(placement_failed(entry, made.error()));
      state.directories.push_back({*pieces, entry.mode, entry.mtime});
      return {};
    }
    case '0':
      if (pieces->empty())
        return Unexpected(AppError::io(std::make_error_code(std::errc::is_a_directory)));
      return write_file(reader, entry, *pieces, state);
    case '2':
      if (pieces->empty()) return Unexpected(safety_refused(entry.path));
      return write_symlink(entry, *pieces, state);
    case '1':
      if (pieces->empty()) return Unexpected(safety_refused(entry.path));
      return write_hard_link(entry, *pieces, state);
    default:  // devices, FIFOs and kinds this reader does not know
      return Unexpected(safety_refused(entry.path));
  }
}

Expected<void, AppError> finish_directories(Extraction& state) {
  // Deepest last-listed first, so a parent made read-only still lets its
  // children be reached.
  for (auto it = state.directories.rbegin(); it != state.directories.rend(); ++it) {
    // Directories are reopened by their pieces, so no descriptor has to stay open for each one
    // during extraction.
    auto directory = state.tree.directory(it->pieces);
    if (!directory) return Unexpected(AppError::io(directory.error()));
    if (::fchmod(directory->get(), it->mode & 0777) != 0) return Unexpected(os_error());
    const auto times = times_of(it->mtime);
    if (::futimens(directory->get(), times.data()) != 0) return Unexpected(os_error());
  }
  return {};
}

}  // namespace

Expected<void, AppError> extract_tar_gz(const std::filesystem::path& archive,
                                        const std::filesystem::path& destination,
                                        const ExtractLimits& limits) {
  // Tar archives may hold links to directories with later entries below them, so the walk follows
  // links here, where ZIP extraction keeps the refusing default.
  auto tree = DestinationTree::open(destination, LinkPolicy::FollowInside);
  if (!tree) return Unexpected(AppError::io(tree.error()));
  auto stream = GzipStream::open(archive);
  if (!stream)
    return Unexpected(
        AppError::io("Failed to open tar archive " + debug_path(archive) + ": " + stream.error()));
  // The reader takes over the stream and receives the limits; the code here does not count bytes
  // or entries itself.
  TarReader reader(std::move(*stream), limits);
  Extraction state{*tree, {}, {}};
  for (;;) {
    auto entry = reader.next();
    if (!entry)
      return Unexpected(
          AppError::io("Failed to read tar archive " + debug_path(archive) + ": " + entry.error()));
    // An empty optional marks the end of the archive, as distinct from a read error.
    if (!*entry) break;
    KELVO_TRY(extract_entry(reader, **entry, state));
  }
  return finish_directories(state);
}

}  // namespace kelvo::zip
