/*
 * Downloads an https address into a temporary file and hands that file to the caller once the
 * answer is a success. The HTTP client writes the body to the file's path itself, and its chunk
 * callback feeds a Throttle that thins out the progress reports. Client errors are translated into
 * the application's kinds, and a final report follows the transfer.
 */
#include "download_to_temp_file.h"

#include <limits>
#include <memory>

#include "kelvo/platform/http_client_async.h"
#include "kelvo/runtimes/content_length.h"

namespace kelvo::runtimes {

namespace {

constexpr std::uint64_t kReportEvery = 1u << 20;

AppError https_required(std::string_view url) {
  return AppError::validation("Runtime downloads require HTTPS. Insecure URL: " + std::string(url));
}

AppError as_app_error(const platform::HttpError& error) {
  switch (error.kind) {
    case platform::HttpErrorKind::InsecureRedirect:
      // For this kind the client's message is used as the refused address, so the text matches
      // that of an insecure first address.
      return https_required(error.message);
    case platform::HttpErrorKind::BodyWrite:
      return AppError::io(error.message);
    default:
      return AppError::network(error.message);
  }
}

// Counts what the client has stored; shared with its chunk callback.
struct Throttle {
  TransferProgress report;
  std::uint64_t received = 0;
  std::uint64_t last_reported = 0;

  void on_chunk(std::uint64_t now_received, std::uint64_t total) {
    // A redirect's own body counts from zero again.
    if (now_received < last_reported) last_reported = 0;
    received = now_received;
    // After a report at 1048576 bytes, a chunk ending at 2000000 stays silent and one ending at
    // 2100000 reports, being more than 1 MiB on.
    if (received - last_reported < kReportEvery) return;
    last_reported = received;
    report(received, total);
  }
};

}  // namespace

boost::asio::awaitable<Expected<extension_installer::TempFile, AppError>> download_to_temp_file(
    std::string url, TransferLimits limits, TransferProgress progress) {
  if (!url.starts_with("https://")) co_return Unexpected(https_required(url));
  auto file = extension_installer::TempFile::create();
  if (!file) co_return Unexpected(std::move(file).error());

  // Shared because the request, callback included, is moved into the client, while the count is
  // still needed here after the transfer.
  auto throttle = std::make_shared<Throttle>(Throttle{std::move(progress)});
  platform::HttpRequest request;
  request.url = url;
  request.timeout = std::chrono::milliseconds(0);  // a large runtime may take long
  request.connect_timeout = limits.connect_timeout;
  request.idle_timeout = limits.idle_limit;  // but one that stops sending fails
  request.on_body_chunk = [throttle](std::uint64_t received, std::uint64_t total) {
    throttle->on_chunk(received, total);
  };
  request.body_file = file->path();
  request.body_limit = std::numeric_limits<std::size_t>::max();  // the digest decides
  request.trust_anchor_pem = std::move(limits.trust_anchor_pem);
  request.max_redirects = limits.max_redirects;
  // The check at the top sees only the first address; this one covers the redirects.
  request.https_redirects_only = true;
  auto sending = platform::http_send_async(std::move(request));
  auto response = co_await std::move(sending);
  if (!response) co_return Unexpected(as_app_error(response.error()));
  // The body is in the file whatever the status, so an error page must be refused here before it
  // can pass for the artifact.
  if (response->status < 200 || response->status > 299)
    co_return Unexpected(
        AppError::network("HTTP status " + std::to_string(response->status) + " for " + url));
  // Bypasses the throttle: a body under 1 MiB gets its only report here, and a larger one its last
  // bytes.
  throttle->report(throttle->received, content_length_from_headers(response->headers).value_or(0));
  co_return std::move(*file);
}

}  // namespace kelvo::runtimes
