// The secure download against a fake HTTPS server on 127.0.0.1: bodies whole,
// chunked, cut short and stalled, status failures, redirects (https only,
// at most five), the size cap, and the digest check against sha256sum.

#include "kelvo/extension_installer/download.h"
#include "package_fixture.h"

namespace kelvo::extension_installer {
namespace {

using testing::chunked_response;
using testing::cut_response;
using testing::http_response;
using testing::redirect_response;

// g++ 12 places this false positive (GCC bug 109299) at the fixture's implicit constructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
class DownloadTest : public testing::PackageFixture {
 protected:
  // The options go in as they stand at the call, so a test changes its cap, time limit or trust
  // anchor first. The TempFile in the result owns the file on disk, so keep the result while
  // reading the path.
  Expected<TempFile, AppError> download(const std::string& path) {
    return run(download_to_temp_file(server.url(path), options));
  }
  // 5003 bytes, well over the 1000-byte limit set in the cap test.
  std::string body = std::string(5000, 'k') + "end";
};
#pragma GCC diagnostic pop

TEST_F(DownloadTest, WholeAndChunkedBodiesLandInATemporaryFile) {
  server.route("/whole", {http_response(200, body)});
  server.route("/chunked", {chunked_response(200, body)});
  for (const char* path : {"/whole", "/chunked"}) {
    // Declared outside the inner block so that the path outlives the TempFile; the last check
    // looks for the file after its owner is destroyed.
    std::filesystem::path kept;
    {
      auto file = download(path);
      ASSERT_TRUE(file) << file.error().message();
      kept = file->path();
      EXPECT_EQ(kept.parent_path(), std::filesystem::temp_directory_path());
      EXPECT_TRUE(kept.filename().string().starts_with(".tmp"));
      EXPECT_EQ(kept.filename().string().size(), 10u);
      EXPECT_EQ(testing::read_whole(kept), body);
    }
    EXPECT_FALSE(std::filesystem::exists(kept)) << "dropped with its owner";
  }
}

TEST_F(DownloadTest, FailuresAreNetworkErrors) {
  server.route("/gone", {http_response(404, "no")});
  // The status here is 200, so the failure has to come from the body, cut at 5003 / 2 = 2501.
  server.route("/cut", {cut_response(200, body, body.size() / 2)});
  for (const char* path : {"/gone", "/cut"}) {
    auto file = download(path);
    ASSERT_FALSE(file) << path;
    EXPECT_TRUE(file.error().message().starts_with("Network error: ")) << file.error().message();
  }
  EXPECT_TRUE(download("/gone").error().message().find("404") != std::string::npos);
}

TEST_F(DownloadTest, StalledBodyMeetsTheTotalTimeOut) {
  // The stalled reply doesn't complete by itself; this limit turns the wait into an error, and a
  // short one keeps the test quick.
  options.total_timeout = std::chrono::milliseconds(300);
  server.route("/stall", {.bytes = cut_response(200, body, 4), .stall = true});
  auto file = download("/stall");
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().message().starts_with("Network error: "));
}

TEST_F(DownloadTest, UntrustedCertificateIsRefused) {
  options.trust_anchor_pem.clear();  // the system store does not know the test certificate
  server.route("/whole", {http_response(200, body)});
  auto file = download("/whole");
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().message().starts_with("Network error: "));
}

TEST_F(DownloadTest, RedirectsAreFollowedOverHttpsOnly) {
  server.route("/final", {http_response(200, body)});
  // /hopN takes N redirects to reach /final: /hop1 points straight at it and each later one points
  // at the hop before. So /hop5 uses exactly the five allowed, and /hop6 needs a sixth and fails.
  for (int hop = 1; hop <= 6; ++hop)
    server.route("/hop" + std::to_string(hop),
                 {redirect_response(302, hop == 1 ? "/final" : "/hop" + std::to_string(hop - 1))});
  auto five = download("/hop5");
  ASSERT_TRUE(five) << five.error().message();
  EXPECT_EQ(testing::read_whole(five->path()), body);
  auto six = download("/hop6");
  ASSERT_FALSE(six);
  EXPECT_TRUE(six.error().message().find("too many redirects") != std::string::npos);

  server.route("/to-http", {redirect_response(301, "http://127.0.0.1:9/p")});
  // A redirect target meets the same https rule as the first URL, with the same validation
  // message, not a network error.
  auto insecure = download("/to-http");
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error().message(),
            "Validation error: Extension downloads require HTTPS. Insecure URL: "
            "http://127.0.0.1:9/p");
}

TEST_F(DownloadTest, BodyOverTheCapIsRefused) {
  options.max_bytes = 1000;
  server.route("/whole", {http_response(200, body)});
  // A chunked reply declares no length up front, so its size shows only as the chunks arrive.
  server.route("/chunked", {chunked_response(200, body)});
  for (const char* path : {"/whole", "/chunked"}) {
    auto file = download(path);
    ASSERT_FALSE(file) << path;
    EXPECT_TRUE(file.error().message().starts_with("Network error: "));
  }
}

TEST_F(DownloadTest, DownloadUrlMustBeHttps) {
  // The prefix must match exactly: upper case, a leading space and a missing slash are each
  // refused, and the message repeats the URL unchanged.
  for (const char* url : {"http://x/p", "HTTPS://x/p", " https://x/p", "https:/", ""})
    EXPECT_EQ(
        validate_download_url(url).error().message(),
        std::string("Validation error: Extension downloads require HTTPS. Insecure URL: ") + url);
  // A URL with no host passes, because this check stops at the prefix.
  EXPECT_TRUE(validate_download_url("https://"));
}

TEST_F(DownloadTest, ChecksumAgainstSha256sum) {
  const auto archive = dir / "p.kelvo";
  const auto digest = testing::make_package(archive, testing::package_files("a", "1.0.0"));
  std::string upper = digest;
  // Starts after the seven characters of "sha256:", so only the hex digits change case.
  for (std::size_t i = 7; i < upper.size(); ++i)
    upper[i] = static_cast<char>(std::toupper(upper[i]));
  EXPECT_TRUE(verify_checksum(archive, digest));
  EXPECT_TRUE(verify_checksum(archive, upper));
  const std::string bare = digest.substr(7);
  // Hex digits match in either case, but the prefix must be there in lower case. The message
  // repeats the refused value as given.
  for (const std::string& wrong :
       {"SHA256:" + bare, bare, std::string(), "sha256:" + std::string(64, '0')})
    EXPECT_EQ(
        verify_checksum(archive, wrong).error().message(),
        "Validation error: Checksum mismatch! Expected: " + wrong + ", Calculated: " + digest);
  // A file that can't be read is an IO error, not a mismatch.
  EXPECT_TRUE(verify_checksum(dir / "missing", digest).error().message().starts_with("IO error: "));
}

}  // namespace
}  // namespace kelvo::extension_installer
