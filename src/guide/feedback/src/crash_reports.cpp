/*
 * Keeps the on-disk trace of a run and its crash: the run marker, the crash JSON, and the log tail
 * sent along with it. write_crash_report and read_and_clear_crash are the two ends of one file:
 * the writer takes the crash claim and creates the file, and the reader at the next start removes
 * it and clears the claim so that a later crash can be recorded. File errors come back as an empty
 * value, false or a plain return, without their cause. The mode functions turn the settings text
 * into an action, and whatever they do not recognise counts as Off.
 */
#include "crash_reports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/panic.h"
#include "kelvo/base/small_file.h"
#include "kelvo/base/utf8.h"

namespace kelvo::feedback {

namespace {

// The signal path writes at most 128 KiB; anything much larger is not ours.
constexpr std::size_t kCrashFileLimit = 1u << 20;

// A non-object, a missing member and a value of another type all give "", so {"panic": 5} still
// counts as a crash, only without text.
std::string string_member(const kelvo::Json& object, const char* name) {
  if (!object.is_object()) return {};
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Continuation bytes have the form 10xxxxxx: 0xA9 & 0xC0 is 0x80, while a lead byte such as 0xC3
// gives 0xC0.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string_view to_string(CrashReportMode mode) {
  switch (mode) {
    case CrashReportMode::Ask:
      return "Ask";
    case CrashReportMode::Auto:
      return "Auto";
    case CrashReportMode::Off:
      break;
  }
  return "Off";
}

std::string_view to_string(CrashAction action) {
  switch (action) {
    case CrashAction::Prompt:
      return "Prompt";
    case CrashAction::SendSilently:
      return "SendSilently";
    case CrashAction::Ignore:
      break;
  }
  return "Ignore";
}

CrashAction action_for(CrashReportMode mode) {
  switch (mode) {
    case CrashReportMode::Ask:
      return CrashAction::Prompt;
    case CrashReportMode::Auto:
      return CrashAction::SendSilently;
    case CrashReportMode::Off:
      break;
  }
  return CrashAction::Ignore;
}

void write_marker(const std::filesystem::path& dir) {
  const auto path = dir / kRunMarkerFile;
  std::error_code ignored;
  // A marker that is not a plain file (a directory) is replaced.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored)))
    std::filesystem::remove_all(path, ignored);
  // O_NOFOLLOW makes the open fail on a symbolic link, so the link's target is not truncated; that
  // run then has no marker.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // The next start tests only that the file exists, so the result of writing the byte does not
  // matter.
  [[maybe_unused]] const auto written = ::write(fd, "1", 1);
  ::close(fd);
}

std::optional<std::pair<std::string, std::string>> read_and_clear_crash(
    const std::filesystem::path& dir) {
  const auto path = dir / kCrashFile;
  std::error_code error;
  // symlink_status looks at the link itself, so a dangling link counts as present and is removed
  // below.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return std::nullopt;
  auto text = kelvo::read_small_file(path, {.regular_only = true, .max_bytes = kCrashFileLimit});
  // Whatever it held, an unreadable file must not keep later crashes from being written.
  std::filesystem::remove_all(path, error);
  // Reached even when the read failed; only the return for an absent file leaves the claim as it
  // was.
  kelvo::clear_crash_claim();
  if (!text) return std::nullopt;
  const auto parsed = kelvo::parse_json_or_discarded(*text);
  if (parsed.is_discarded()) return std::nullopt;
  return std::pair{string_member(parsed, "panic"), string_member(parsed, "backtrace")};
}

// May return less than max_bytes, because a cut inside a character moves forward to the next one.
// "aéb" is 4 bytes; with a limit of 2 the cut falls on the second byte of "é" and moves on,
// leaving "b".
std::string trim_log_tail(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t start = text.size() - max_bytes;
  while (start < text.size() && is_continuation(static_cast<unsigned char>(text[start]))) ++start;
  return std::string(text.substr(start));
}

std::string read_log_tail(const std::filesystem::path& path, std::size_t max_bytes) {
  if (path.empty()) return {};
  // Non-blocking, so a named pipe in the log's place is never waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat info {};
  std::string tail;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const auto size = static_cast<std::size_t>(info.st_size);
    // Comparing first keeps the unsigned subtraction from wrapping: 100000 bytes with a limit of
    // 65536 start at 34464, a shorter file at 0.
    const std::size_t start = size < max_bytes ? 0 : size - max_bytes;
    if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) >= 0) {
      // The log grows while it is read: the window is what fstat saw.
      std::string bytes(size - start, '\0');
      std::size_t got = 0;
      bool failed = false;
      // One read may return fewer bytes than asked. Zero means the file has shrunk since fstat,
      // and what was read is kept; an error discards it all.
      while (got < bytes.size()) {
        const auto step = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (step < 0) {
          failed = true;
          break;
        }
        if (step == 0) break;
        got += static_cast<std::size_t>(step);
      }
      bytes.resize(got);
      // Decoding can make the text longer than the bytes read, so the limit is applied again
      // afterwards.
      if (!failed) tail = trim_log_tail(kelvo::utf8::lossy(bytes), max_bytes);
    }
  }
  ::close(fd);
  return tail;
}

std::string encode_crash(std::string_view panic, std::string_view backtrace) {
  auto crash = kelvo::Json::object();
  crash["backtrace"] = kelvo::utf8::lossy(backtrace);
  crash["panic"] = kelvo::utf8::lossy(panic);
  return crash.dump();
}

bool write_crash_report(const std::filesystem::path& dir, std::string_view panic,
                        std::string_view backtrace) {
  // The claim comes first, and nothing below gives it back on failure.
  if (!kelvo::claim_crash_file()) return false;
  const auto path = dir / kCrashFile;
  // O_EXCL fails on any existing name, a symbolic link included, so an earlier report is left as
  // it is.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const auto text = encode_crash(panic, backtrace);
  std::size_t written = 0;
  while (written < text.size()) {
    const auto step = ::write(fd, text.data() + written, text.size() - written);
    if (step <= 0) break;
    written += static_cast<std::size_t>(step);
  }
  // fsync runs only after a complete write. A file cut short stays behind, and the reader drops it
  // if it does not parse.
  const bool whole = written == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  return whole;
}

// Each level's type is checked before the next lookup. Values match exactly: "auto" gives Auto,
// but "Auto" gives Off.
CrashReportMode parse_crash_report_mode(std::string_view settings_json) {
  const auto settings = kelvo::parse_json_or_discarded(settings_json);
  if (!settings.is_object()) return CrashReportMode::Off;
  const auto privacy = settings.find("privacy");
  if (privacy == settings.end() || !privacy->is_object()) return CrashReportMode::Off;
  const auto mode = privacy->find("crashReportMode");
  if (mode == privacy->end() || !mode->is_string()) return CrashReportMode::Off;
  if (*mode == "auto") return CrashReportMode::Auto;
  if (*mode == "ask") return CrashReportMode::Ask;
  return CrashReportMode::Off;
}

}  // namespace kelvo::feedback
