/*
 * Fetches a release description, downloads the bundle it names and replaces the installed
 * executable with it. LinuxUpdater moves the two blocking functions, check_release and
 * download_verify_install, onto the task executor and turns exceptions into error strings. A find
 * carries its version, URL, signature and request headers from the first function to the second.
 * The bundle goes into a temporary file beside the target and is verified and flushed there before
 * a rename puts it in place, so a failure before the rename leaves the installed file untouched.
 */
#include "linux_updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "kelvo/app_config/plugin_settings.h"
#include "kelvo/base/json.h"
#include "kelvo/base/semver.h"
#include "kelvo/base/strict_wording.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/platform/http_client.h"
#include "minisign.h"

namespace kelvo::app_updater {

namespace {

constexpr unsigned kMaxRedirects = 5;

// The service's description of the release it offers; no other key.
struct ReleaseDescription {
  std::string version;
  std::string url;
  std::string signature;
};
KELVO_FIELDS(ReleaseDescription, version, url, signature);

Expected<FoundUpdate, std::string> read_description(std::string_view body) {
  auto description = fields::read_strictly<ReleaseDescription>(body, "release description",
                                                               fields::Wording::Configuration);
  if (!description) return Unexpected(std::move(description).error());
  FoundUpdate found;
  found.version = std::move(description->version);
  found.url = std::move(description->url);
  found.signature = std::move(description->signature);
  return found;
}

bool is_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  return true;
}

std::string http_failure(const platform::HttpError& error) {
  if (error.kind == platform::HttpErrorKind::InsecureRedirect)
    return "refused a redirect to a non-https address";
  return error.message;
}

// A new file beside the installed one, only ours (O_EXCL, 0700).
Expected<std::filesystem::path, std::string> create_temporary(
    const std::filesystem::path& installed) {
  std::random_device random;
  // Only a name that is already taken is worth another random number; any other error, such as a
  // directory without write permission, ends the attempts at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
    // Placed in the target's own directory because rename cannot cross filesystems. For an
    // executable named kelvo the result looks like .kelvo.update-123, hidden from a plain listing.
    const auto path = installed.parent_path() /
                      ("." + installed.filename().string() + ".update-" + std::to_string(random()));
#pragma GCC diagnostic pop
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
    // The descriptor is not needed further: the empty file reserves the name, and the download
    // writes to it by path.
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return Unexpected(std::string("install: ") + std::strerror(errno));
  }
  return Unexpected(std::string("install: no temporary file could be created"));
}

// Pushes the downloaded bytes to disk and widens the mode from 0700 to 0755, so that other users
// can run the executable once it is renamed.
Expected<void, std::string> flush_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Unexpected(std::string("install: ") + std::strerror(errno));
  const bool flushed = ::fsync(fd) == 0 && ::fchmod(fd, 0755) == 0;
  // Kept because close may overwrite errno before the message is built.
  const int saved = errno;
  ::close(fd);
  if (!flushed) return Unexpected(std::string("install: ") + std::strerror(saved));
  return {};
}

// Makes the rename itself last through a power loss. Errors are ignored, since the new executable
// is already in place by then.
void flush_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The tasks capture `this`, so the updater must live until they end; the check coroutine keeps it
// alive through the shared pointer in its context. The executor is held by reference and must
// outlive the updater.
class LinuxUpdater final : public Updater {
 public:
  LinuxUpdater(LinuxUpdaterOptions options, host::TaskExecutor& blocking)
      : options_(std::move(options)), blocking_(blocking) {}

  std::string current_version() const override { return options_.current_version; }

  UpdateResult<std::optional<FoundUpdate>> check(
      Headers headers, std::function<bool(std::string_view, std::string_view)> rule) override {
    auto checking = host::await_blocking(
        blocking_,
        [this, headers = std::move(headers), rule = std::move(rule)] {
          return check_release(options_, headers, rule);
        },
        [](const std::exception& e) -> Expected<std::optional<FoundUpdate>, std::string> {
          return Unexpected(std::string(e.what()));
        });
    co_return co_await std::move(checking);
  }

  UpdateResult<void> download_and_install(FoundUpdate update) override {
    auto installing = host::await_blocking(
        blocking_,
        [this, update = std::move(update)] { return download_verify_install(options_, update); },
        [](const std::exception& e) -> Expected<void, std::string> {
          return Unexpected(std::string(e.what()));
        });
    co_return co_await std::move(installing);
  }

 private:
  LinuxUpdaterOptions options_;
  host::TaskExecutor& blocking_;
};

}  // namespace

std::string build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#else
  return "unknown";
#endif
}

// An empty optional means that there is nothing to install, either because the service answered
// 204 or because the rule turned the offered version down. An error means that the check itself
// did not work.
Expected<std::optional<FoundUpdate>, std::string> check_release(
    const LinuxUpdaterOptions& options, const Headers& headers,
    const std::function<bool(std::string_view, std::string_view)>& rule) {
  auto url = app_config::update_request_url(options.endpoint, "linux", build_arch(),
                                            options.current_version);
  if (!url) return Unexpected(std::move(url).error());
  platform::HttpRequest request;
  request.url = std::move(*url);
  request.headers = headers;
  request.timeout = options.check_timeout;
  // Caps the answer at 64 KiB, as a description holds just three strings.
  request.body_limit = kDescriptionLimit;
  request.trust_anchor_pem = options.trust_anchor_pem;
  request.max_redirects = kMaxRedirects;
  request.https_redirects_only = true;
  request.user_agent = "kelvo/" + options.current_version;
  auto response = platform::http_send(request);
  if (!response) return Unexpected("update check failed: " + http_failure(response.error()));
  if (response->status == 204) return std::optional<FoundUpdate>();
  if (response->status != 200)
    return Unexpected("update check failed: " + std::to_string(response->status) + " " +
                      std::string(platform::reason_phrase(response->status)));
  auto found = read_description(response->body);
  if (!found) return Unexpected(std::move(found).error());
  // Tested before the rule is asked, so the rule and everything after it see only text that parses
  // as a version.
  if (!semver::parse_version(found->version))
    return Unexpected("release description: \"" + found->version + "\" is not a version");
  if (!rule(options.current_version, found->version)) return std::optional<FoundUpdate>();
  // The download repeats the headers of the check, apart from those the caller removes in between.
  found->headers = headers;
  return std::optional<FoundUpdate>(std::move(*found));
}

Expected<void, std::string> download_verify_install(const LinuxUpdaterOptions& options,
                                                    const FoundUpdate& update) {
  // Everything that can be refused before the download is.
  auto key = minisign::parse_public_key_base64(options.pubkey);
  if (!key) return Unexpected(std::move(key).error());
  auto signature = minisign::parse_signature(update.signature);
  if (!signature) return Unexpected(std::move(signature).error());
  // Ties the signature to the offered version: one whose comment names 1.9.0 is refused for a
  // description that offers 2.0.0.
  if (!minisign::names_version(signature->trusted_comment, update.version))
    return Unexpected("signature: the trusted comment does not name version " + update.version);
  if (!is_https(update.url))
    return Unexpected(std::string("download: the bundle URL is not https"));
  if (options.installed_path.empty())
    return Unexpected(std::string("install: the installed executable is unknown"));

  auto temporary = create_temporary(options.installed_path);
  if (!temporary) return Unexpected(std::move(temporary).error());
  // Every failure return from here up to the rename must call this, or the temporary file stays
  // beside the executable. A failed removal does not hide the first error.
  const auto discard = [&] {
    std::error_code ignored;
    std::filesystem::remove(*temporary, ignored);
  };
  platform::HttpRequest request;
  request.url = update.url;
  request.headers = update.headers;
  request.timeout = options.download_timeout;
  request.idle_timeout = options.idle_timeout;
  request.body_limit = options.bundle_limit;
  // The body goes straight to the temporary file, so a bundle of up to 512 MiB by default need not
  // fit in memory.
  request.body_file = *temporary;
  request.trust_anchor_pem = options.trust_anchor_pem;
  request.max_redirects = kMaxRedirects;
  request.https_redirects_only = true;
  request.user_agent = "kelvo/" + options.current_version;
  auto response = platform::http_send(request);
  if (!response) {
    discard();
    return Unexpected("download failed: " + http_failure(response.error()));
  }
  // Integer division keeps the hundreds: 200 gives 2 and passes, 404 gives 4 and is refused.
  if (response->status / 100 != 2) {
    discard();
    return Unexpected("download failed: " + std::to_string(response->status) + " " +
                      std::string(platform::reason_phrase(response->status)));
  }
  // Checks the file as it lies on disk, before it is made executable for others or takes the
  // installed name.
  if (auto verified = minisign::verify_file(*key, *signature, *temporary); !verified) {
    discard();
    return Unexpected(std::move(verified).error());
  }
  // Flushed before the rename; otherwise a crash could leave the installed name pointing at a file
  // whose contents never reached the disk.
  if (auto flushed = flush_file(*temporary); !flushed) {
    discard();
    return flushed;
  }
  std::error_code error;
  // Replaces the target in one step, so a launch at that moment finds either the old executable or
  // the new one, never a partial file. Afterwards the temporary name no longer exists and needs no
  // discard.
  std::filesystem::rename(*temporary, options.installed_path, error);
  if (error) {
    discard();
    return Unexpected("install: " + error.message());
  }
  flush_directory(options.installed_path.parent_path());
  return {};
}

std::shared_ptr<Updater> make_linux_updater(LinuxUpdaterOptions options,
                                            host::TaskExecutor& blocking) {
  return std::make_shared<LinuxUpdater>(std::move(options), blocking);
}

}  // namespace kelvo::app_updater
