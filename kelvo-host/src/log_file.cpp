/*
 * Formats log records as UTC text lines and appends them to the package's current log file,
 * rotating it when the next line would exceed the size limit. Impl::write() filters the record,
 * passes its line to write_line() under the file mutex, then offers the record to an optional
 * mirror with no lock held. Rotation happens inside write_line(), with that mutex still held:
 * close, rename, prune, reopen. File errors go to stderr instead of the log, which would lead back
 * here.
 */
#include "kelvo/host/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace kelvo::host {
namespace {

// Uses gmtime_r, which fills the caller's own struct, so threads formatting at the same time do
// not share a buffer.
std::tm utc(Clock::Wall at) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  return parts;
}

// strftime returns 0 when the text does not fit, which gives an empty string. With four-digit
// years the formats used here need at most 22 characters plus the terminator.
std::string format_utc(Clock::Wall at, const char* format) {
  std::tm parts = utc(at);
  char buffer[64];
  auto length = std::strftime(buffer, sizeof buffer, format, &parts);
  return std::string(buffer, length);
}

// A rotated file's place in time: its timestamp text and its tie-breaking
// number, or nothing when the name is not one of ours.
struct RotatedName {
  std::string timestamp;
  int sequence = 0;
  std::filesystem::path path;
};

std::optional<RotatedName> parse_rotated(const std::filesystem::path& path,
                                         const std::string& package) {
  const std::string name = path.filename().string();
  const std::string prefix = package + "_";
  const std::string suffix = ".log";
  // 19 is the length of the YYYY-MM-DD_HH-MM-SS stamp that rotate() writes. For package "app" the
  // shortest accepted name has 4 + 19 + 4 = 27 characters. Checking this first keeps the substr
  // calls below in range.
  if (name.size() < prefix.size() + 19 + suffix.size()) return std::nullopt;
  if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return std::nullopt;
  std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  RotatedName rotated{middle.substr(0, 19), 0, path};
  if (middle.size() > 19) {
    // After the stamp comes either nothing, which leaves the sequence at 0, or an underscore and a
    // number: "_3" gives 3. stoi throws when no number follows or it does not fit an int, and the
    // file is then left out of pruning.
    if (middle[19] != '_') return std::nullopt;
    try {
      rotated.sequence = std::stoi(middle.substr(20));
    } catch (...) {
      return std::nullopt;
    }
  }
  return rotated;
}

}  // namespace

// Matches a source or anything nested under it, but only at a "::" boundary: quiet "net" covers
// "net" and "net::http", not "network".
bool is_quiet_source(std::string_view source) {
  return std::any_of(kQuietLogSources.begin(), kQuietLogSources.end(), [&](std::string_view quiet) {
    return source == quiet ||
           (source.size() > quiet.size() + 1 && source.substr(0, quiet.size()) == quiet &&
            source.substr(quiet.size(), 2) == "::");
  });
}

std::string format_log_line(const LogRecord& record, Clock::Wall at) {
  std::string line = format_utc(at, "[%Y-%m-%d][%H:%M:%S]");
  line += '[';
  line += record.source;
  line += "][";
  line += kelvo::to_string(record.level);
  line += "] ";
  line += record.message;
  line += '\n';
  return line;
}

struct LogFile::Impl {
  Impl(LogFileOptions options, const Clock& clock) : options(std::move(options)), clock(clock) {}
  ~Impl() { close_file(); }

  std::filesystem::path current() const {
    return options.directory / (options.package_name + ".log");
  }

  void report(const std::string& what) { std::fprintf(stderr, "[log] %s\n", what.c_str()); }

  // Called with the mutex held, and only when no file is open. A failure to create the directory
  // shows up as a failed open; fd then stays negative and the next write_line() tries again.
  bool open_file() {
    std::error_code error;
    std::filesystem::create_directories(options.directory, error);
    fd = ::open(current().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
      report("cannot open " + current().string() + ": " + std::generic_category().message(errno));
      return false;
    }
    struct stat info {};
    // Starts from the existing length, so bytes left by an earlier run count towards the limit.
    size = ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return true;
  }

  void close_file() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  void rotate() {
    close_file();
    const std::string stamp = format_utc(clock.wall_now(), "%Y-%m-%d_%H-%M-%S");
    // Within one second the number goes past every kept file of that
    // second: reusing a pruned, lower name would sort the newest file first
    // in line for deletion.
    std::optional<int> last_sequence;
    for (const auto& rotated : rotated_files()) {
      // The first file of a second has no number and reads as 0, so the next one gets "_1". If
      // only "_4" is left from that second, the next is "_5".
      if (rotated.timestamp == stamp)
        last_sequence = std::max(last_sequence.value_or(0), rotated.sequence);
    }
    std::string name = options.package_name + "_" + stamp;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
    if (last_sequence) name += "_" + std::to_string(*last_sequence + 1);
#pragma GCC diagnostic pop
    auto target = options.directory / (name + ".log");
    std::error_code error;
    std::filesystem::rename(current(), target, error);
    // After a failed rename, open_file() below reopens the same file in append mode. Logging
    // continues there, and the next line tries to rotate again.
    if (error) report("cannot rotate " + current().string() + ": " + error.message());
    prune();
    open_file();
  }

  std::vector<RotatedName> rotated_files() const {
    std::vector<RotatedName> rotated;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(options.directory, error)) {
      if (auto name = parse_rotated(entry.path(), options.package_name))
        rotated.push_back(std::move(*name));
    }
    return rotated;
  }

  // Deletes the oldest rotated files beyond the number kept.
  void prune() {
    auto rotated = rotated_files();
    std::error_code error;
    // Newest first. The stamp's fixed-width fields make text order match time order, while the
    // sequence compares as a number, so 10 comes after 9. With five files and two kept, indexes 2
    // to 4 are deleted.
    std::sort(rotated.begin(), rotated.end(), [](const auto& a, const auto& b) {
      return std::tie(a.timestamp, a.sequence) > std::tie(b.timestamp, b.sequence);
    });
    for (std::size_t i = options.kept_old_files; i < rotated.size(); ++i) {
      std::filesystem::remove(rotated[i].path, error);
      if (error) report("cannot delete " + rotated[i].path.string() + ": " + error.message());
    }
  }

  void write_line(const std::string& line) {
    std::lock_guard lock(mutex);
    if (fd < 0 && !open_file()) return;
    // A file deleted under us (a factory reset empties the data directory,
    // logs included) would swallow every later line: start a new one.
    if (struct stat info{}; ::fstat(fd, &info) == 0 && info.st_nlink == 0) {
      close_file();
      if (!open_file()) return;
    }
    // With a limit of 100 and 90 bytes written, a 10-byte line still fits and an 11-byte line
    // rotates. An empty file is not rotated, so a line longer than the whole limit is still
    // written.
    if (size > 0 && size + line.size() > options.max_file_bytes) rotate();
    // rotate() may have failed to reopen the file.
    if (fd < 0) return;
    // One write() may take only part of the line, so the loop continues from what was accepted.
    // Counting as it goes keeps size right even if a later part fails.
    for (std::size_t written = 0; written < line.size();) {
      auto n = ::write(fd, line.data() + written, line.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        report("cannot write " + current().string() + ": " +
               std::generic_category().message(errno));
        return;
      }
      written += static_cast<std::size_t>(n);
      size += static_cast<std::uint64_t>(n);
    }
  }

  void write(const LogRecord& record) {
    // This drops the record for the mirror as well as for the file.
    if (record.level < LogLevel::Warn && is_quiet_source(record.source)) return;
    write_line(format_log_line(record, clock.wall_now()));
    // Called from a copy, outside the lock, so the mirror can log or replace itself without
    // deadlock. A call already under way may therefore outlast set_mirror().
    std::function<void(const LogRecord&)> mirror_copy;
    {
      std::lock_guard lock(mirror_mutex);
      mirror_copy = mirror;
    }
    // A record logged while mirroring (by an event subscriber) stays in the
    // file only, or it would be mirrored forever.
    static thread_local bool mirroring = false;
    if (!mirror_copy || mirroring) return;
    // Resets the flag in its destructor, so a mirror that throws does not switch off mirroring for
    // this thread.
    struct Flag {
      bool& flag;
      explicit Flag(bool& flag) : flag(flag) { flag = true; }
      ~Flag() { flag = false; }
    } during(mirroring);
    mirror_copy(record);
  }

  const LogFileOptions options;
  // Held by reference: the clock must outlive this object, including a write still running through
  // a sink.
  const Clock& clock;
  std::mutex mutex;
  int fd = -1;
  std::uint64_t size = 0;
  std::mutex mirror_mutex;
  std::function<void(const LogRecord&)> mirror;
};

LogFile::LogFile(LogFileOptions options, const Clock& clock)
    : impl_(std::make_shared<Impl>(std::move(options), clock)) {
  // A failed open is reported but does not fail construction, since the first write tries again.
  std::lock_guard lock(impl_->mutex);
  impl_->open_file();
}

LogFile::~LogFile() = default;

void LogFile::write(const LogRecord& record) { impl_->write(record); }

void LogFile::set_mirror(std::function<void(const LogRecord&)> mirror) {
  std::lock_guard lock(impl_->mirror_mutex);
  impl_->mirror = std::move(mirror);
}

std::filesystem::path LogFile::current_path() const { return impl_->current(); }

LogSink LogFile::sink() {
  // Weak, so a sink left installed after the log file is gone does nothing.
  std::weak_ptr<Impl> weak = impl_;
  return [weak](const LogRecord& record) {
    // The locked pointer keeps the state alive until this write ends, even if the LogFile is
    // destroyed meanwhile.
    if (auto alive = weak.lock()) alive->write(record);
  };
}

}  // namespace kelvo::host
