// The updater on Linux against a loopback HTTPS server whose throw-away
// certificate is the only trust anchor: the description, the download, the
// check of its signature and the install. Whatever fails leaves the
// installed file as sha256sum saw it and no temporary file beside it.

#include <gtest/gtest.h>

#include <cstdio>

#include "command_output.h"
#include "kelvo/base/base64.h"
#include "kelvo/base/json.h"
#include "linux_updater.h"
#include "loopback_server.h"
#include "temp_directory.h"
#include "tls_identity.h"

namespace kelvo::app_updater {
namespace {

using kelvo::testing::command_output;
using kelvo::testing::LoopbackServer;
using kelvo::testing::read_file;
using kelvo::testing::Reply;
using kelvo::testing::TempDir;
using kelvo::testing::write_file;

// Content-Length is taken from the body itself, so the length the client is told is the length it
// gets. Connection: close ends the exchange after one reply.
Reply ok_reply(std::string_view body, std::string_view type = "application/octet-stream") {
  return {"HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) + "\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body)};
}

class LinuxUpdaterTest : public ::testing::Test {
 protected:
  // The order matters: the forging script signs the bundle file, so that file has to be on disk
  // first, and the sum of the old script is taken before a test can install anything over it.
  void SetUp() override {
    write_file(dir_ / "kelvo", "#!/bin/sh\necho old\n");
    installed_sum_ = sha256(dir_ / "kelvo");
    // The text is 24 bytes of script, 50,000 filler bytes and a newline, 50,025 in all, so the
    // tests can cut the end or flip a byte of filler.
    bundle_ = "#!/bin/sh\necho new \"$@\"\n" + std::string(50'000, '#') + "\n";
    write_file(dir_ / "bundle", bundle_);
    forged_ = kelvo::Json::parse(command_output("python3 " KELVO_FORGE_MINISIGN " " +
                                                (dir_ / "bundle").string() + " 1.1.0"));
    // The updater fills in the placeholders. With current_version 1.0.0 the path it asks for is
    // /api/update/linux-, the build architecture and /1.0.0, which is the route the tests set.
    options_.endpoint = server_.url("/api/update/{{target}}-{{arch}}/{{current_version}}");
    options_.pubkey = forged_["pubkey"].get<std::string>();
    options_.current_version = "1.0.0";
    options_.installed_path = dir_ / "kelvo";
    options_.trust_anchor_pem = identity_.certificate_pem;
    options_.check_timeout = std::chrono::milliseconds(5000);
    options_.download_timeout = std::chrono::milliseconds(5000);
    server_.route("/bundle", ok_reply(bundle_));
  }

  std::string sha256(const std::filesystem::path& path) const {
    // sha256sum prints 64 hex digits and then the file name; the cut keeps the digest alone, so
    // sums compare without the path.
    return command_output("sha256sum '" + path.string() + "'").substr(0, 64);
  }

  // Makes by hand what a successful check would return, so the download tests need no description
  // route. The version has to equal the 1.1.0 given to the forging script, because the trusted
  // comment is checked against it.
  FoundUpdate found(const std::string& signature_case) const {
    return {"1.1.0",
            server_.url("/bundle"),
            forged_["signatures"][signature_case],
            {{"X-Update-Channel", "stable"}}};
  }

  // The directory holds the installed file only.
  void expect_untouched() const {
    EXPECT_EQ(sha256(dir_ / "kelvo"), installed_sum_);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      left.push_back(entry.path().filename().string());
    // A directory is iterated in no particular order, so the names are sorted before they are
    // compared. The fixture's own bundle file belongs in the list; a third name would be a
    // temporary file left behind.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"bundle", "kelvo"}));
  }

  // Has to stay above server_: members are built in the order they are declared, and the
  // initialiser of server_ reads this identity.
  kelvo::testing::TlsIdentity identity_ = kelvo::testing::make_self_signed_identity("IP:127.0.0.1");
  LoopbackServer server_{{.tls = identity_}};
  TempDir dir_;
  std::string installed_sum_;
  std::string bundle_;
  kelvo::Json forged_;
  LinuxUpdaterOptions options_;
};

// The callback has the last word on an offered release: true takes it, while false turns a valid
// description into "no update".
const auto kTakeAll = [](std::string_view, std::string_view) { return true; };

TEST_F(LinuxUpdaterTest, TheDescriptionIsReadStrictlyAndNothingMeansNone) {
  const std::string description =
      R"({"version":"1.1.0","url":"https://127.0.0.1/b","signature":"s"})";
  server_.route("/api/update/linux-" + build_arch() + "/1.0.0", ok_reply(description));
  auto checked = check_release(options_, {{"X-Update-Channel", "stable"}}, kTakeAll);
  ASSERT_TRUE(checked) << checked.error();
  // The result has two layers: the outer one tells whether the check worked, the inner one whether
  // there is a release. That is why an absent update is tested with a star in front of the call
  // and a failure without one.
  ASSERT_TRUE(*checked);
  EXPECT_EQ((*checked)->version, "1.1.0");
  EXPECT_EQ(server_.requests()[0].header("x-update-channel"), "stable");
  EXPECT_FALSE(*check_release(options_, {}, [](auto, auto) { return false; }));

  // In turn: a member given twice, no signature, a version of two parts, a version part with a
  // leading zero, text after the object, and 102,400 blanks that hold no JSON value.
  for (const std::string& bad :
       {std::string(R"({"version":"1.1.0","version":"1.2.0","url":"u","signature":"s"})"),
        std::string(R"({"version":"1.1.0","url":"u"})"),
        std::string(R"({"version":"1.2","url":"u","signature":"s"})"),
        std::string(R"({"version":"01.2.3","url":"u","signature":"s"})"),
        std::string(R"({"version":"1.1.0","url":"u","signature":"s"} trailing)"),
        std::string(100 * 1024, ' ')}) {
    server_.route("/api/update/linux-" + build_arch() + "/1.0.0", ok_reply(bad));
    EXPECT_FALSE(check_release(options_, {}, kTakeAll)) << bad.substr(0, 60);
  }
  // 204 is a successful check that found nothing, so the outer result holds a value and the inner
  // one is empty.
  server_.route("/api/update/linux-" + build_arch() + "/1.0.0",
                {"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"});
  EXPECT_FALSE(*check_release(options_, {}, kTakeAll));
  // Comparing the whole message shows that the redirect was refused for its scheme, rather than
  // followed until the connection to port 1 failed.
  server_.route("/api/update/linux-" + build_arch() + "/1.0.0",
                {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/x\r\nContent-Length: "
                 "0\r\nConnection: close\r\n\r\n"});
  EXPECT_EQ(check_release(options_, {}, kTakeAll).error(),
            "update check failed: refused a redirect to a non-https address");
  options_.endpoint = "http://127.0.0.1:1/";
  EXPECT_FALSE(check_release(options_, {}, kTakeAll));
}

TEST_F(LinuxUpdaterTest, AVerifiedBundleReplacesTheInstalledFileInBothForms) {
  for (const char* form : {"prehashed", "legacy"}) {
    SCOPED_TRACE(form);
    // The round before has installed the new bundle here, so the old script is put back; otherwise
    // the second form could pass without installing anything.
    write_file(dir_ / "kelvo", "#!/bin/sh\necho old\n");
    auto installed = download_verify_install(options_, found(form));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(dir_ / "kelvo"), bundle_);
    // The mask 0777 leaves the set-id and sticky bits out of the comparison; 0755 keeps the
    // installed script executable for everyone.
    EXPECT_EQ(std::filesystem::status(dir_ / "kelvo").permissions() & std::filesystem::perms::all,
              static_cast<std::filesystem::perms>(0755));
  }
  const auto request = server_.requests().back();
  EXPECT_EQ(request.header("x-update-channel"), "stable");
}

TEST_F(LinuxUpdaterTest, NoUncheckedBundleIsEverInstalled) {
  struct Case {
    std::string name;
    std::string signature;
    std::string served;  // the bundle as served
    std::string error;   // the start of the message
  };
  std::string altered = bundle_;
  // Byte 100 lies in the filler, and flipping its lowest bit turns '#' into '"'. The length stays
  // the same, so only a check of the content can notice.
  altered[100] ^= 1;
  const std::vector<Case> cases = {
      {"other key id", "other_key_id", bundle_, "signature: made with another key"},
      {"bad global signature", "bad_global", bundle_, "signature: the trusted comment"},
      {"unknown algorithm", "unknown_algorithm", bundle_, "signature: unsupported algorithm"},
      {"another version", "other_version", bundle_, "signature: the trusted comment does not name"},
      {"cut bundle", "prehashed", bundle_.substr(0, bundle_.size() - 10), "signature: the bundle"},
      {"one byte changed", "legacy", altered, "signature: the bundle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.route("/bundle", ok_reply(c.served));
    auto installed = download_verify_install(options_, found(c.signature));
    ASSERT_FALSE(installed);
    // rfind with position 0 matches at the very start or not at all, so this is a prefix test; the
    // full message is printed when it fails.
    EXPECT_EQ(installed.error().rfind(c.error, 0), 0u) << installed.error();
    expect_untouched();
  }

  server_.route("/bundle", ok_reply(bundle_));
  // The genuine bundle has 50,025 bytes and a valid signature, so the size limit is the one thing
  // that can refuse it here.
  options_.bundle_limit = 1000;  // over the cap
  EXPECT_FALSE(download_verify_install(options_, found("prehashed")));
  expect_untouched();
  // The normal limit is restored so that the cases below fail for their own reasons and not
  // because of the size.
  options_.bundle_limit = kBundleLimit;

  server_.route("/bundle", {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/b\r\n"
                            "Content-Length: 0\r\nConnection: close\r\n\r\n"});
  EXPECT_FALSE(download_verify_install(options_, found("prehashed")));
  expect_untouched();

  // The header promises 100,000 bytes but the body is the 7 bytes of "partial"; a short download
  // has to be an error and must not reach the installed file.
  server_.route("/bundle",
                {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial", false, {}, true});
  EXPECT_FALSE(download_verify_install(options_, found("prehashed")));
  expect_untouched();

  auto plain = found("prehashed");
  plain.url = "http://127.0.0.1:1/bundle";
  EXPECT_EQ(download_verify_install(options_, plain).error(),
            "download: the bundle URL is not https");
  expect_untouched();
}

}  // namespace
}  // namespace kelvo::app_updater
