/*
 * Fetches a package over HTTPS into a temporary file and checks its SHA-256 digest. A TempFile
 * owns its path and unlinks it when destroyed, so a caller must keep it alive for as long as the
 * file is read. validate_download_url is the test for the first URL and has to run before
 * download_to_temp_file, which itself restricts redirects alone to HTTPS. verify_checksum is a
 * separate, synchronous step on the finished file.
 */
#include "kelvo/extension_installer/download.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <memory>
#include <random>

#include "kelvo/base/ascii.h"
#include "kelvo/base/log.h"
#include "kelvo/extension_installer/extension_installer.h"
#include "kelvo/platform/http_client_async.h"
#include "log_source.h"

namespace kelvo::extension_installer {

namespace {

namespace fs = std::filesystem;

std::string random_name() {
  static constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // Both ends of the range are inclusive, so the upper one is the last index, 61 for these 62
  // characters.
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string out = ".tmp";
  for (int i = 0; i < 6; ++i) out += kAlphabet[pick(generator)];
  return out;
}

AppError https_required(std::string_view url) {
  return AppError::validation("Extension downloads require HTTPS. Insecure URL: " +
                              std::string(url));
}

AppError as_app_error(const platform::HttpError& error) {
  using Kind = platform::HttpErrorKind;
  switch (error.kind) {
    case Kind::InsecureRedirect:
      // The message of this kind goes where https_required puts the URL.
      return https_required(error.message);
    case Kind::BodyWrite:
      return AppError::io(error.message);
    default:
      return AppError::network(error.message);
  }
}

std::string lower_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    // High half first: 0xaf gives index 10 and then 15, so "af". The bytes must be unsigned, or
    // values from 0x80 up would give negative indexes.
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xf];
  }
  return out;
}

}  // namespace

Expected<TempFile, AppError> TempFile::create() {
  std::error_code error;
  const auto directory = fs::temp_directory_path(error);
  if (error) return Unexpected(AppError::io(error));
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto path = directory / random_name();
    // O_EXCL makes the call fail on an existing entry, so a name is never taken over; that case
    // alone leads to another try. The descriptor is closed at once because the file is passed on
    // by path.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return TempFile(std::move(path));
    }
    if (errno != EEXIST)
      return Unexpected(AppError::io(std::error_code(errno, std::generic_category())));
  }
  return Unexpected(AppError::io(std::make_error_code(std::errc::file_exists)));
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  // Without this test a self-move would delete the file and keep its path.
  if (this != &other) {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempFile::~TempFile() {
  // An empty path marks an object that was moved from and owns nothing.
  if (!path_.empty()) ::unlink(path_.c_str());
}

Expected<void, AppError> validate_download_url(std::string_view url) {
  if (!url.starts_with("https://")) return Unexpected(https_required(url));
  return {};
}

boost::asio::awaitable<Expected<TempFile, AppError>> download_to_temp_file(
    std::string url, const DownloadOptions& options) {
  auto file = TempFile::create();
  if (!file) co_return Unexpected(std::move(file).error());
  platform::HttpRequest request;
  // A copy, since the request is moved away below and the status error still needs the URL.
  request.url = url;
  request.timeout = options.total_timeout;
  request.connect_timeout = options.connect_timeout;
  request.trust_anchor_pem = options.trust_anchor_pem;
  // The body goes straight to the file. On a failed return, file goes out of scope and takes a
  // partial download with it.
  request.body_file = file->path();
  request.body_limit = options.max_bytes;
  request.max_redirects = options.max_redirects;
  request.https_redirects_only = true;
  auto response_pending = platform::http_send_async(std::move(request));
  auto response = co_await std::move(response_pending);
  if (!response) co_return Unexpected(as_app_error(response.error()));
  if (response->status < 200 || response->status > 299)
    co_return Unexpected(
        AppError::network("HTTP status " + std::to_string(response->status) + " for " + url));
  co_return std::move(*file);
}

Expected<void, AppError> verify_checksum(const fs::path& file, std::string_view expected) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Unexpected(AppError::io(std::error_code(errno, std::generic_category())));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    return Unexpected(AppError::other("SHA-256 is not available"));
  std::array<char, 8192> piece;
  while (in) {
    in.read(piece.data(), piece.size());
    // A short last read sets the end and fail bits but not bad. A file of 10000 bytes gives pieces
    // of 8192 and 1808, and gcount keeps stale bytes of the buffer out of the digest.
    if (in.bad()) return Unexpected(AppError::io(std::error_code(errno, std::generic_category())));
    EVP_DigestUpdate(context.get(), piece.data(), static_cast<std::size_t>(in.gcount()));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int size = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &size);
  const std::string calculated = "sha256:" + lower_hex(digest.data(), size);
  // The prefix must be in lower case, while the hex digits may be in either case: "sha256:AB..."
  // can match, "SHA256:ab..." cannot.
  if (expected.starts_with("sha256:") && ascii::iequals(expected, calculated)) {
    log_info(kLogSource, "Checksum verified successfully.");
    return {};
  }
  return Unexpected(AppError::validation("Checksum mismatch! Expected: " + std::string(expected) +
                                         ", Calculated: " + calculated));
}

}  // namespace kelvo::extension_installer
