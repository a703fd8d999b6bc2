#include "secret_sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <system_error>
#include <thread>

#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/utf8.h"
#include "kelvo/extension_permissions/files_scope.h"

namespace kelvo::network {

namespace {

namespace fs = std::filesystem;
using extension_permissions::files_scope::starts_with_case_aware;

kelvo::Unexpected<SecretError> secret_failure(SecretError error) {
  return kelvo::Unexpected(error);
}

std::vector<std::string> pointer_tokens(std::string_view pointer) {
  std::vector<std::string> tokens;
  if (pointer.empty()) return tokens;
  std::size_t start = 1;
  while (true) {
    const auto end = pointer.find('/', start);
    std::string token(pointer.substr(start, end - start));
    std::string unescaped;
    for (std::size_t i = 0; i < token.size(); ++i) {
      if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
        unescaped += token[i + 1] == '1' ? '/' : '~';
        ++i;
      } else {
        unescaped += token[i];
      }
    }
    tokens.push_back(std::move(unescaped));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return tokens;
}

// Walks the document keeping nothing but the string the pointer names; every
// other string and key is wiped as soon as it has been looked at.
class PointerWalk final : public nlohmann::json_sax<kelvo::Json> {
 public:
  explicit PointerWalk(std::vector<std::string> tokens) : tokens_(std::move(tokens)) {}
  ~PointerWalk() override {
    for (auto& frame : frames_) wipe(frame.key);
    for (auto& token : tokens_) wipe(token);
  }
  PointerWalk(const PointerWalk&) = delete;
  PointerWalk& operator=(const PointerWalk&) = delete;

  bool null() override { return other(); }
  bool boolean(bool) override { return other(); }
  bool number_integer(number_integer_t) override { return other(); }
  bool number_unsigned(number_unsigned_t) override { return other(); }
  bool number_float(number_float_t, const string_t& text) override {
    (void)text;
    return other();
  }
  bool binary(binary_t&) override { return other(); }
  bool string(string_t& value) override {
    if (enter().full) {
      found_ = SecretString::take(std::move(value));
      found_other_ = false;
    }
    wipe(value);
    return true;
  }
  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool key(string_t& value) override {
    wipe(frames_.back().key);
    frames_.back().key = value;
    wipe(value);
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  SecretValue result() {
    if (!found_ || found_other_) return secret_failure(SecretError::InvalidValue);
    return std::move(*found_);
  }

 private:
  struct Frame {
    bool array = false;
    bool matches = false;  // the container's own place lies on the pointer's path
    std::size_t index = 0;
    std::string key;
  };
  struct Place {
    bool on_path = false;
    bool full = false;
  };

  // The place of the value that begins now.
  Place enter() {
    if (frames_.empty()) return {true, tokens_.empty()};
    Frame& frame = frames_.back();
    const std::size_t depth = frames_.size();
    bool on_path = frame.matches && depth <= tokens_.size();
    if (on_path)
      on_path = frame.array ? tokens_[depth - 1] == std::to_string(frame.index)
                            : tokens_[depth - 1] == frame.key;
    if (frame.array) ++frame.index;
    return {on_path, on_path && depth == tokens_.size()};
  }
  bool other() {
    if (enter().full) {
      found_.reset();
      found_other_ = true;
    }
    return true;
  }
  bool open(bool array) {
    const Place place = enter();
    if (place.full) {
      found_.reset();
      found_other_ = true;
    }
    frames_.push_back(Frame{array, place.on_path, 0, {}});
    return true;
  }
  bool close() {
    wipe(frames_.back().key);
    frames_.pop_back();
    return true;
  }

  std::vector<std::string> tokens_;
  std::vector<Frame> frames_;
  std::optional<SecretString> found_;
  bool found_other_ = false;
};

class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

bool under_denied_root(const fs::path& file, const fs::path& root) {
  if (starts_with_case_aware(file, root)) return true;
  std::error_code error;
  const auto canonical = fs::canonical(root, error);
  return !error && starts_with_case_aware(file, canonical);
}

struct WipedBuffer {
  std::string bytes;
  ~WipedBuffer() { wipe(bytes); }
};

class UnsupportedKeychain final : public KeychainReader {
 public:
  kelvo::Expected<platform::SecretBytes, SecretError> read(
      const std::string&, const std::optional<std::string>&) override {
    return secret_failure(SecretError::SourceUnsupported);
  }
};

}  // namespace

SecretValue extract_json_secret(std::string_view data, std::string_view pointer) {
  PointerWalk walk(pointer_tokens(pointer));
  const bool parsed = kelvo::parse_json_events(data, &walk);
  if (!parsed) return secret_failure(SecretError::InvalidValue);
  return walk.result();
}

SecretValue read_json_file_secret(std::string_view path, std::string_view pointer,
                                  const fs::path& home,
                                  const std::vector<fs::path>& extra_denied_roots) {
  using network_rules::validate_json_file_path;
  if (auto valid = validate_json_file_path(path); !valid) return secret_failure(valid.error());
  std::error_code error;
  const fs::path canonical_home = fs::canonical(home, error);
  if (error) return secret_failure(SecretError::SourceDenied);
  const fs::path file = fs::canonical(canonical_home / std::string(path.substr(2)), error);
  if (error) return secret_failure(SecretError::SourceUnavailable);
  if (!starts_with_case_aware(file, canonical_home))
    return secret_failure(SecretError::SourceDenied);
  std::string below = utf8::lossy(file.lexically_relative(canonical_home).generic_string());
  std::replace(below.begin(), below.end(), '\\', '/');
  if (auto valid = validate_json_file_path("~/" + below); !valid)
    return secret_failure(SecretError::SourceDenied);
  for (const auto& root :
       extension_permissions::files_scope::secret_source_deny_roots(canonical_home))
    if (under_denied_root(file, root)) return secret_failure(SecretError::SourceDenied);
  for (const auto& root : extra_denied_roots)
    if (under_denied_root(file, root)) return secret_failure(SecretError::SourceDenied);

  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return secret_failure(SecretError::SourceUnavailable);
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kSecretSourceLimit)
    return secret_failure(SecretError::SourceDenied);
  // A FIFO swapped in after the check neither blocks the open nor is read.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return secret_failure(SecretError::SourceUnavailable);
  FileCloser closer(fd);
  if (::fstat(fd, &info) != 0) return secret_failure(SecretError::SourceUnavailable);
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kSecretSourceLimit)
    return secret_failure(SecretError::SourceDenied);
  WipedBuffer buffer;
  buffer.bytes.resize(kSecretSourceLimit + 1);
  std::size_t filled = 0;
  while (filled < buffer.bytes.size()) {
    const ssize_t got = ::read(fd, buffer.bytes.data() + filled, buffer.bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return secret_failure(SecretError::SourceUnavailable);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > kSecretSourceLimit) return secret_failure(SecretError::SourceDenied);
  return extract_json_secret(std::string_view(buffer.bytes).substr(0, filled), pointer);
}

std::shared_ptr<KeychainReader> system_keychain_reader() {
  return std::make_shared<UnsupportedKeychain>();
}

struct KeychainSession::Entry {
  std::mutex turn;  // held from before the reader call until it returns
  bool denied = false;
};

std::shared_ptr<KeychainSession::Entry> KeychainSession::entry(const std::string& lookup_key) {
  std::lock_guard lock(mutex_);
  auto& slot = entries_[lookup_key];
  if (!slot) slot = std::make_shared<Entry>();
  return slot;
}

kelvo::Expected<platform::SecretBytes, SecretError> KeychainSession::read(
    const std::string& lookup_key, std::shared_ptr<KeychainReader> reader,
    const std::string& service, const std::optional<std::string>& account,
    std::chrono::milliseconds limit) {
  using Result = kelvo::Expected<platform::SecretBytes, SecretError>;
  auto held = entry(lookup_key);
  auto promise = std::make_shared<std::promise<Result>>();
  auto answer = promise->get_future();
  // The call may outlive the wait: it keeps its key's turn and may still
  // record a refusal, but its answer is dropped.
  std::thread([held, reader = std::move(reader), service, account, promise] {
    std::lock_guard turn(held->turn);
    if (held->denied) {
      promise->set_value(secret_failure(SecretError::AccessDeniedByUser));
      return;
    }
    Result result = [&]() -> Result {
      try {
        return reader->read(service, account);
      } catch (const std::exception&) {
        return secret_failure(SecretError::SourceUnavailable);
      }
    }();
    if (!result && result.error() == SecretError::AccessDeniedByUser) held->denied = true;
    promise->set_value(std::move(result));
  }).detach();
  if (answer.wait_for(limit) != std::future_status::ready)
    return secret_failure(SecretError::TimedOut);
  return answer.get();
}

SecretValue keychain_secret(const platform::SecretBytes& data,
                            const std::optional<std::string>& pointer) {
  if (data.size() > kSecretSourceLimit) return secret_failure(SecretError::InvalidValue);
  const std::string_view text(reinterpret_cast<const char*>(data.bytes().data()), data.size());
  if (pointer) return extract_json_secret(text, *pointer);
  if (!utf8::is_valid(text)) return secret_failure(SecretError::InvalidValue);
  return SecretString(text);
}

}  // namespace kelvo::network
