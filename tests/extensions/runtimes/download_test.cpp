// Downloads through the runtime manager from a fake HTTPS server: installs
// from each archive kind, the progress events, and each failure with its one
// "failed" event. The private TMPDIR is empty after every outcome.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "download_fixture.h"
#include "kelvo/runtimes/code_signer.h"
#include "kelvo/runtimes/platform_key.h"
#include "private_path.h"

namespace kelvo::runtimes {
namespace {

namespace fs = std::filesystem;
using testing::CatalogArtifact;
using testing::Files;
using testing::runtime_script;

class DownloadTest : public testing::DownloadFixture {};

// Keeps the permission bits and drops the file type: 0100755 becomes 0755. If stat fails, the
// zeroed struct gives 0, which no test here expects as a mode.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

// Which tool packs the artifact; Raw serves the script itself with no archive around it.
enum class Maker { GnuTar, InfoZip, PythonTar, PythonZip, Raw };

// binary_path is what the catalog claims and inside is where the reference tool puts the file.
// They differ on purpose in some rows: "./uv-x/uv" against "uv-x/uv", and no path at all against
// "bun" at the top level.
struct ArchiveCase {
  const char* label;
  Maker maker;
  std::string name;
  std::string archive;  // its extension picks the tool that checks the tree
  std::string format;
  std::optional<std::string> binary_path;
  std::string inside;  // where the executable sits in the archive
};

// Each row packs a script, serves it, downloads it, and compares the installed file with what an
// outside tool unpacks from the same archive. The rows share one fixture, so the loop clears the
// installed tree and the manager itself.
TEST_F(DownloadTest, EachArchiveKindInstallsARunnableExecutable) {
  const ArchiveCase cases[] = {
      {"tar.gz by GNU tar", Maker::GnuTar, "bun", "bun.tar.gz", "tarGz", "bun-linux-x64/bun",
       "bun-linux-x64/bun"},
      {"zip by Info-ZIP", Maker::InfoZip, "uv", "uv.zip", "zip", "uv-x86_64/uv", "uv-x86_64/uv"},
      {"tar.gz by Python, ./ prefix", Maker::PythonTar, "uv", "uv-py.tar.gz", "tarGz", "./uv-x/uv",
       "uv-x/uv"},
      {"zip by Python, at the top level", Maker::PythonZip, "bun", "bun-py.zip", "zip",
       std::nullopt, "bun"},
      {"raw file, path ignored", Maker::Raw, "uv", "uv", "raw", "not/used", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(runtimes_root());
    // The next manager() call builds a new one, so nothing the old manager held in memory can make
    // a row pass.
    manager_.reset();
    // LICENSE is there to be left behind: the later count of one directory entry shows that only
    // the executable is installed.
    const Files files = {{c.inside, runtime_script(c.name)}, {"LICENSE", "MIT"}};
    // Quoting through JSON turns the script's newlines into \n escapes, so the whole script fits
    // on one line of the generated Python.
    const auto script = kelvo::Json(runtime_script(c.name)).dump();  // a Python literal too
    fs::path archive;
    switch (c.maker) {
      case Maker::GnuTar:
        archive = gnu_tar_gz(c.archive, files);
        break;
      case Maker::InfoZip:
        archive = info_zip(c.archive, files);
        break;
      case Maker::PythonTar:
        // addfile copies only entry.size bytes, so the size must be set or the entry would be
        // empty. TarInfo's default mode is not executable, hence the explicit 0o755. The entry
        // name comes from binary_path, which this row must therefore have, to get the "./" into
        // the archive.
        archive = python_archive(c.archive, R"(
with tarfile.open(out, "w:gz") as tar:
    data = )" + script + R"(.encode()
    entry = tarfile.TarInfo(")" + *c.binary_path +
                                                R"("); entry.size = len(data); entry.mode = 0o755
    tar.addfile(entry, io.BytesIO(data)))");
        break;
      case Maker::PythonZip:
        // A zip entry keeps its Unix mode in the upper 16 bits of external_attr, hence the shift.
        archive = python_archive(c.archive, R"(
with zipfile.ZipFile(out, "w") as z:
    entry = zipfile.ZipInfo(")" + c.inside + R"("); entry.external_attr = 0o755 << 16
    z.writestr(entry, )" + script + ")");
        break;
      case Maker::Raw:
        archive = art / c.archive;
        testing::write_file(archive, runtime_script(c.name));
        break;
    }
    // The bytes served and the digest in the catalog come from the same file, so the checksum step
    // passes in every row.
    const auto url = serve("/" + c.archive, read(archive));
    serve_catalog({{.name = c.name,
                    .url = url,
                    .sha256 = sha256_of(archive),
                    .format = c.format,
                    .binary_path = c.binary_path}});
    // The event list is not cleared between rows, so this row's events start here.
    const auto before = events().size();

    const auto result = download(c.name);

    ASSERT_TRUE(result) << result.error().message();
    // kSuccess holds a single "downloading", which fits because these small scripts stay far below
    // the 1 MiB step between progress events.
    EXPECT_EQ(statuses_since(before), kSuccess);
    const auto executable = installed(c.name);
    EXPECT_EQ(manager().resolve(c.name), executable);
    // An HTTP body carries no file mode, so in the raw row the executable bits can only come from
    // the install itself.
    EXPECT_EQ(mode_of(executable), 0755);
    // The raw row has nothing to unpack, so the served file is the reference.
    const auto expected = c.format == "raw" ? archive : unpacked_by_tool(archive) / c.inside;
    EXPECT_EQ(read(executable), read(expected));
    EXPECT_EQ(output_of(executable), c.name + " --version\n");
    // Counts the entries of the version directory; the executable must be alone there.
    EXPECT_EQ(std::distance(fs::directory_iterator(executable.parent_path()), {}), 1);
    EXPECT_FALSE(fs::exists(runtimes_root() / (c.name + "-staging")));
    EXPECT_TRUE(tmpdir_empty());
  }
}

// Each pair in downloading is the bytesDownloaded and totalBytes of one expected event, in order.
struct ProgressCase {
  const char* label;
  std::string body;
  bool chunked;  // no declared length
  std::vector<std::pair<std::uint64_t, std::uint64_t>> downloading;
};

// Pins the exact event sequence for three body sizes. A "downloading" event comes when a full MiB
// has arrived, and one more comes at the end of the body whatever its size.
TEST_F(DownloadTest, ProgressIsThrottledByTheMebibyteAndReportedOnceAtTheEnd) {
  const std::uint64_t mib = 1u << 20;
  // 5000 bytes never reach the step, so only the final event is sent. A body of 1048576 bytes
  // reaches it exactly, so the same pair appears twice, first from the step and then from the end.
  // The chunked body has no length to report, so its total is 0 even in the final event.
  const ProgressCase cases[] = {
      {"under 1 MiB: one event, at the end", std::string(5000, 'a'), false, {{5000, 5000}}},
      {"exactly 1 MiB in one write: the throttled event and the final one",
       std::string(mib, 'b'),
       false,
       {{mib, mib}, {mib, mib}}},
      {"no declared length: total 0", std::string(70'000, 'c'), true, {{70'000, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(runtimes_root());
    manager_.reset();
    const auto file = art / "body";
    testing::write_file(file, c.body);
    server.route("/body", {c.chunked ? testing::chunked_response(200, c.body, 16'384)
                                     : testing::http_response(200, c.body)});
    // The raw format lets any bytes serve as the artifact; these bodies are compared after the
    // install but not run.
    serve_catalog(
        {{.name = "uv", .url = server.url("/body"), .sha256 = sha256_of(file), .format = "raw"}});
    const auto before = events().size();

    ASSERT_TRUE(download("uv"));

    // The events are compared as whole JSON texts, so key order and spacing count as well as the
    // values.
    std::vector<std::string> expected = {R"({"status":"resolving"})"};
    for (const auto& [received, total] : c.downloading)
      expected.push_back(R"({"status":"downloading","bytesDownloaded":)" +
                         std::to_string(received) + R"(,"totalBytes":)" + std::to_string(total) +
                         "}");
    for (const char* status : {"verifying", "extracting", "ready"})
      expected.push_back(R"({"status":")" + std::string(status) + R"("})");
    EXPECT_EQ(events_since(before), expected);
    EXPECT_EQ(read(installed("uv")), c.body);
    EXPECT_TRUE(tmpdir_empty());
  }
}

// A signer that refuses every signature and fails the re-sign.
class RefusingSigner final : public CodeSigner {
 public:
  // The refusal is what sends the install on to resign_adhoc.
  bool has_valid_signature(const fs::path&) override { return false; }
  Expected<void, AppError> resign_adhoc(const fs::path& path) override {
    // The path in the message lets the test see which file the manager asked to have signed.
    return Unexpected(AppError::platform("codesign ad-hoc re-sign failed for " + path.string()));
  }
};

// The defaults describe a download of bun that succeeds, so a row names only what it changes.
// Designated initializers must follow the order of the fields, so a new field's place matters to
// the rows below.
struct FailureCase {
  const char* label;
  std::string name = "bun";
  std::string listed = "bun";           // the runtime the catalog lists
  std::string artifact = "bun.tar.gz";  // from `archives` below, or a raw body
  std::string format = "tarGz";
  std::optional<std::string> binary_path = "bun-linux-x64/bun";
  std::string digest = "";                 // empty: the artifact's own
  std::string reply = "";                  // empty: the artifact whole
  std::string error = "";                  // the "failed" text; empty: success
  std::vector<std::string> statuses = {};  // the statuses before the last event
  // All of them are listed with the same address, digest and format.
  std::vector<std::string> versions = {"1.2.3"};
  std::string url = "";  // empty: the fake's /artifact
};

// Each row starts from the same earlier state, replaces one part of a good download, and checks
// the returned error, the event sequence and the files left on disk. Two rows succeed, to mark
// where the digest and redirect rules stop refusing.
TEST_F(DownloadTest, EachFailureSendsOneFailedEventAndLeavesTheEarlierInstall) {
  const Files bun_tree = {{"bun-linux-x64/bun", runtime_script("bun")}};
  const auto tar = gnu_tar_gz("bun.tar.gz", bun_tree);
  const auto tar_digest = sha256_of(tar);
  // Drops the seven characters of "sha256:" and leaves the 64 hex digits.
  const auto hex = tar_digest.substr(7);
  std::string upper = tar_digest;
  // Starts after the prefix, so only the hex digits change case.
  for (std::size_t i = 7; i < upper.size(); ++i)
    upper[i] = static_cast<char>(std::toupper(upper[i]));
  // A real script waits at the target of the directory link, so following that link would find a
  // good executable and the row would wrongly succeed.
  const auto outside = art / "outside";
  testing::write_file(outside / "bun", runtime_script("bun"));
  // The target exists on the test machine, so a failure shows that the link itself was refused and
  // not that its target was absent. The expected text is the system's message for ELOOP.
  const auto link_to_passwd = python_archive("link.tar.gz", R"(
with tarfile.open(out, "w:gz") as tar:
    entry = tarfile.TarInfo("bun-linux-x64/bun"); entry.type = tarfile.SYMTYPE
    entry.linkname = "/etc/passwd"; tar.addfile(entry))");
  // Here the link is a parent directory of the executable instead of the executable itself, so a
  // check of the last path component alone would miss it.
  const auto link_dir = python_archive("link-dir.tar.gz", R"(
with tarfile.open(out, "w:gz") as tar:
    entry = tarfile.TarInfo("bun-linux-x64"); entry.type = tarfile.SYMTYPE
    entry.linkname = ")" + outside.string() + R"("; tar.addfile(entry))");
  // A valid archive with the right directory but no bun in it.
  const auto no_executable = gnu_tar_gz("other.tar.gz", {{"bun-linux-x64/README", "no bun"}});
  const std::string body_url = server.url("/artifact");
  const std::string mismatch = "Validation error: Checksum mismatch! Expected: ";
  const std::vector<std::string> to_extracting = {"resolving", "downloading", "verifying",
                                                  "extracting"};
  const std::vector<std::string> to_verifying = {"resolving", "downloading", "verifying"};

  testing::LoopbackServer plain;  // an http server that must never be asked
  const std::string http_url = plain.url("/bun.tar.gz");

  // The statuses show how far each download got. A bad name fails before "resolving", so "failed"
  // is its only event. Bad HTTP answers and cut bodies stop at "resolving", because the first
  // "downloading" needs a full MiB or a complete body. The 2 MiB error page would pass that step
  // if its bytes were counted. Digest errors come after "verifying", and bad executable paths only
  // after "extracting", once the checksum has matched.
  const std::vector<FailureCase> cases = {
      {.label = "invalid name",
       .name = "../bun",
       .error = "Validation error: Runtime name '../bun' contains invalid characters"},
      {.label = "runtime the catalog lacks",
       .name = "deno",
       .listed = "uv",
       .error = "Not found: Unknown runtime 'deno'",
       .statuses = {"resolving"}},
      {.label = "version keys that climb out are never chosen",
       .name = "deno",
       .listed = "deno",
       .error = "Not found: Runtime 'deno' has no semver-parseable versions (found: ../../x, "
                "1.0.0/../x)",
       .statuses = {"resolving"},
       .versions = {"../../x", "1.0.0/../x"}},
      {.label = "an http artifact address: the catalog is refused whole, nothing fetched",
       .name = "deno",
       .listed = "deno",
       .error = "Not found: Unknown runtime 'deno'",
       .statuses = {"resolving"},
       .url = http_url},
      {.label = "a redirect to http is refused before it is fetched",
       .reply = testing::redirect_response(302, http_url),
       .error = "Validation error: Runtime downloads require HTTPS. Insecure URL: " + http_url,
       .statuses = {"resolving"}},
      {.label = "a redirect to https is followed",
       .reply = testing::redirect_response(302, server.url("/moved")),
       .statuses = kSuccess},
      {.label = "a final 304 answer",
       .reply = "HTTP/1.1 304 Not Modified\r\nContent-Length: 0\r\n\r\n",
       .error = "Network error: HTTP status 304 for " + body_url,
       .statuses = {"resolving"}},
      {.label = "a 302 without a Location",
       .reply = testing::http_response(302, "moved"),
       .error = "Network error: HTTP status 302 for " + body_url,
       .statuses = {"resolving"}},
      {.label = "an interim 100 answer and then nothing",
       .reply = "HTTP/1.1 100 Continue\r\n\r\n",
       .error = "Network error: end of stream",
       .statuses = {"resolving"}},
      {.label = "404 with an error page of 2 MiB: no progress from its bytes",
       .reply = testing::http_response(404, std::string(2u << 20, 'x')),
       .error = "Network error: HTTP status 404 for " + body_url,
       .statuses = {"resolving"}},
      {.label = "a body cut short",
       .reply = testing::cut_response(200, read(tar), 100),
       .error = "Network error: partial message",
       .statuses = {"resolving"}},
      {.label = "checksum mismatch",
       .digest = "sha256:" + std::string(64, '0'),
       .error = mismatch + "sha256:" + std::string(64, '0') + ", Calculated: " + tar_digest,
       .statuses = to_verifying},
      {.label = "upper-case digest matches", .digest = upper, .statuses = kSuccess},
      {.label = "digest without the sha256: prefix never matches",
       .digest = hex,
       .error = mismatch + hex + ", Calculated: " + tar_digest,
       .statuses = to_verifying},
      {.label = "executable missing from the archive",
       .artifact = "other.tar.gz",
       .error = "IO error: No such file or directory",
       .statuses = to_extracting},
      {.label = "executable path climbing out",
       .binary_path = "../x",
       .error =
           "Validation error: Executable path '../x' must be relative and stay inside the archive",
       .statuses = to_extracting},
      {.label = "absolute executable path",
       .binary_path = "/x",
       .error =
           "Validation error: Executable path '/x' must be relative and stay inside the archive",
       .statuses = to_extracting},
      {.label = "executable that is a link to /etc/passwd",
       .artifact = "link.tar.gz",
       .error = "IO error: Too many levels of symbolic links",
       .statuses = to_extracting},
      {.label = "executable below a link to a directory outside",
       .artifact = "link-dir.tar.gz",
       .error = "IO error: Not a directory",
       .statuses = to_extracting},
  };
  // Keyed by FailureCase::artifact; at() throws on a name that is not listed here.
  const std::map<std::string, fs::path> archives = {{"bun.tar.gz", tar},
                                                    {"link.tar.gz", link_to_passwd},
                                                    {"link-dir.tar.gz", link_dir},
                                                    {"other.tar.gz", no_executable}};
  // The target of the https redirect row, which gets the good archive and so must end as a normal
  // install.
  server.route("/moved", {testing::http_response(200, read(tar))});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(runtimes_root());
    manager_.reset();
    // An older version and a broken newer one that the download is to fix.
    testing::write_file(installed("bun", "0.9.0"), "old");
    // This directory has no executable, so installed("bun") exists only after a download has
    // succeeded, and README shows whether the directory was replaced.
    testing::write_file(runtimes_root() / "bun" / "1.2.3" / "README", "earlier");
    const auto& archive = archives.at(c.artifact);
    // A row's reply is the raw HTTP response, status line and headers included.
    server.route("/artifact",
                 {c.reply.empty() ? testing::http_response(200, read(archive)) : c.reply});
    std::vector<CatalogArtifact> catalog;
    // Most rows list one version; the row with climbing version keys lists two, and both appear in
    // its error text.
    for (const auto& version : c.versions)
      catalog.push_back({.name = c.listed,
                         .version = version,
                         .url = c.url.empty() ? body_url : c.url,
                         .sha256 = c.digest.empty() ? sha256_of(archive) : c.digest,
                         .format = c.format,
                         .binary_path = c.binary_path});
    serve_catalog(catalog);
    const auto before = events().size();

    const auto result = download(c.name);

    const auto all = events_since(before);
    const auto statuses = statuses_since(before);
    // For a success, statuses is the whole sequence ending in "ready"; for a failure it stops
    // short of "failed", which is added below.
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().message();
      EXPECT_EQ(statuses, c.statuses);
      EXPECT_EQ(read(installed("bun")), runtime_script("bun"));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.error);
      auto expected = c.statuses;
      // Comparing the full list proves that "failed" is sent once and that nothing follows it.
      expected.push_back("failed");
      EXPECT_EQ(statuses, expected);
      // The event must carry the same text as the returned error.
      EXPECT_EQ(kelvo::Json::parse(all.back())["error"], c.error);
      EXPECT_EQ(read(runtimes_root() / "bun" / "1.2.3" / "README"), "earlier");
      EXPECT_FALSE(fs::exists(installed("bun")));
    }
    // The older version must survive the successful rows too.
    EXPECT_EQ(read(installed("bun", "0.9.0")), "old");
    // These are places where "../x" could land, depending on the directory it was resolved from.
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_FALSE(fs::exists(data_dir / "x"));
    EXPECT_FALSE(fs::exists(runtimes_root() / "x"));
    EXPECT_TRUE(tmpdir_empty());
  }
  // Checked after all rows, so it covers both the catalog with an http address and the redirect to
  // http.
  EXPECT_TRUE(plain.requests().empty());
}

// The catalog is outside text: a failure quoting its bytes still reaches the
// front end, its invalid UTF-8 replaced.
TEST_F(DownloadTest, AFailureQuotingInvalidUtf8FromTheCatalogIsStillSent) {
  // The catalog below is written by hand, so it needs the real platform key; the ASSERT guards the
  // dereference.
  const auto platform = build_platform_key();
  ASSERT_TRUE(platform);
  // Written as raw bytes to put a lone 0xFF, which is not valid UTF-8, into the version key.
  // "1.0." followed by that byte is no semver version either, so resolving fails with a message
  // that quotes the key.
  server.route(
      "/catalog.json",
      {testing::http_response(
          200, "{\"runtimes\":{\"deno\":{\"versions\":{\"1.0.\xff\":{\"" + *platform +
                   R"(":{"url":"https://127.0.0.1/x","sha256":"s","archiveFormat":"raw"}}}}}})")});
  const auto result = download("deno");
  ASSERT_FALSE(result);
  // The returned error keeps the original byte; only the event text is repaired.
  EXPECT_EQ(result.error().message(),
            "Not found: Runtime 'deno' has no semver-parseable versions (found: 1.0.\xff)");
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character, standing where 0xFF was.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"({"status":"resolving"})",
                          "{\"status\":\"failed\",\"error\":\"Not found: Runtime 'deno' has no "
                          "semver-parseable versions (found: 1.0.\xEF\xBF\xBD)\"}"}));
}

// With no bytes at all the final "downloading" event must still come, as 0 of 0. The digest of 64
// f's then fails the checksum, so the sequence ends after "verifying" without an install.
TEST_F(DownloadTest, AnEmptyBodyDeclaredAsZeroReportsZeroOfZero) {
  server.route("/artifact", {testing::http_response(200, "")});
  serve_catalog({{.name = "uv",
                  .url = server.url("/artifact"),
                  .sha256 = "sha256:" + std::string(64, 'f'),
                  .format = "raw"}});
  // Hashing an empty file with sha256sum gives the "Calculated" digest for the expected message.
  const auto empty = art / "empty";
  testing::write_file(empty, "");
  const std::string text =
      "Validation error: Checksum mismatch! Expected: sha256:" + std::string(64, 'f') +
      ", Calculated: " + sha256_of(empty);
  const auto result = download("uv");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), text);
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"({"status":"resolving"})",
                          R"({"status":"downloading","bytesDownloaded":0,"totalBytes":0})",
                          R"({"status":"verifying"})",
                          kelvo::Json({{"status", "failed"}, {"error", text}}).dump()}));
  EXPECT_TRUE(tmpdir_empty());
}

// Downloads a version whose directory already exists and holds a leftover file. The new directory
// must take its place whole, not be merged with it.
TEST_F(DownloadTest, AnExistingVersionDirectoryIsReplacedWithoutABackup) {
  const auto tar = gnu_tar_gz("bun.tar.gz", {{"bun-linux-x64/bun", runtime_script("bun")}});
  // Sits in the directory of the version that the catalog offers, 1.2.3 by default.
  testing::write_file(runtimes_root() / "bun" / "1.2.3" / "stale", "left from before");
  serve_catalog({{.name = "bun",
                  .url = serve("/bun.tar.gz", read(tar)),
                  .sha256 = sha256_of(tar),
                  .binary_path = "bun-linux-x64/bun"}});
  ASSERT_TRUE(download("bun"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(runtimes_root() / "bun"))
    names.push_back(entry.path().filename().string());
  // An exact list of one name also rules out a backup or staging directory beside the version.
  EXPECT_EQ(names, std::vector<std::string>{"1.2.3"});
  EXPECT_FALSE(fs::exists(runtimes_root() / "bun" / "1.2.3" / "stale"));
  EXPECT_EQ(output_of(installed("bun")), "bun --version\n");
}

// Signing comes after the new version is in place, so a failed re-sign reports an error but does
// not undo the install.
TEST_F(DownloadTest, ARefusedSignatureIsReSignedAndItsFailureKeepsTheNewVersion) {
  // Must come before the first download, which builds the manager with the signer of that moment.
  signer = std::make_shared<RefusingSigner>();
  const auto tar = gnu_tar_gz("bun.tar.gz", {{"bun-linux-x64/bun", runtime_script("bun")}});
  serve_catalog({{.name = "bun",
                  .url = serve("/bun.tar.gz", read(tar)),
                  .sha256 = sha256_of(tar),
                  .binary_path = "bun-linux-x64/bun"}});
  const auto result = download("bun");
  ASSERT_FALSE(result);
  // The message names the final installed path, so the signer was given the file in its place and
  // not a staged copy.
  const auto text =
      "Platform error: codesign ad-hoc re-sign failed for " + installed("bun").string();
  EXPECT_EQ(result.error().message(), text);
  const auto all = events();
  // Resolving, downloading, verifying, extracting, signing and failed make six; the ASSERT
  // protects the indexes below.
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[4], R"({"status":"signing"})");
  EXPECT_EQ(all[5], kelvo::Json({{"status", "failed"}, {"error", text}}).dump());
  // The manager still resolves the version whose signing failed.
  EXPECT_EQ(manager().resolve("bun"), installed("bun"));
  EXPECT_TRUE(tmpdir_empty());
}

// The signer that runs "codesign", against fake ones on a private PATH: an
// accepted signature, a refused one re-signed, a re-sign that fails and a
// codesign that is not there. The new version stays installed in every row.
TEST_F(DownloadTest, TheCodesignSignerDecidesTheSigningSteps) {
  // arguments is what the fake codesign records over all its calls in one row, one argument per
  // line.
  struct Case {
    const char* label;
    std::optional<std::string> codesign;  // the script's body; none: absent
    std::vector<std::string> statuses;
    std::string error;  // empty: success
    std::string arguments;
  };
  // installed() only builds a path, so it can be used before anything is installed.
  const auto executable = installed("bun").string();
  // The fake prints each argument on its own line and appends, so a refused signature leaves the
  // verify block followed by the re-sign block.
  const std::string verify = "--verify\n--strict\n" + executable + "\n";
  const std::string resign = "-s\n-\n--force\n" + executable + "\n";
  const std::vector<std::string> to_signing = {"resolving", "downloading", "verifying",
                                               "extracting", "signing"};
  auto signed_ok = to_signing;
  signed_ok.push_back("ready");
  auto signing_failed = to_signing;
  signing_failed.push_back("failed");
  // In the second row the first call has --verify as $1 and exits 1, while the second call has -s
  // and exits 0, so the install ends in "ready". The third row exits 1 both times. An accepted
  // signature sends no "signing" event, so the first row expects plain kSuccess.
  const Case cases[] = {
      {"signature accepted", "exit 0", kSuccess, "", verify},
      {"refused, then re-signed", "[ \"$1\" = --verify ] && exit 1; exit 0", signed_ok, "",
       verify + resign},
      {"refused, and the re-sign fails", "exit 1", signing_failed,
       "Platform error: codesign ad-hoc re-sign failed for \"" + executable + "\"",
       verify + resign},
      {"no codesign", std::nullopt, signing_failed,
       "IO error: cannot start codesign: No such file or directory", ""},
  };
  const auto tar = gnu_tar_gz("bun.tar.gz", {{"bun-linux-x64/bun", runtime_script("bun")}});
  serve_catalog({{.name = "bun",
                  .url = serve("/bun.tar.gz", read(tar)),
                  .sha256 = sha256_of(tar),
                  .binary_path = "bun-linux-x64/bun"}});
  // Set before the loop because all rows share the manager that the first download builds; only
  // the codesign it finds changes.
  signer = codesign_code_signer();
  const auto bin = dir / "bin";
  const auto recorded = dir / "codesign-arguments";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(runtimes_root());
    fs::remove_all(bin);
    // The fake appends to this file, so arguments from the row before would otherwise be counted
    // again.
    fs::remove(recorded);
    fs::create_directories(bin);
    if (c.codesign) {
      // The recording comes before the row's body, since that body exits. The interpreter is given
      // by its full path, so the fake starts even with the private PATH.
      testing::write_file(bin / "codesign", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" +
                                                recorded.string() + "'\n" + *c.codesign + "\n");
      ::chmod((bin / "codesign").c_str(), 0755);
    }
    const auto before = events().size();
    // The lambda limits the PrivatePath object to the download, so it is gone before output_of
    // runs the installed script, whose first line looks up node through env.
    const auto result = [&] {
      const testing::PrivatePath path(bin);
      return download("bun");
    }();
    EXPECT_EQ(result ? "" : result.error().message(), c.error);
    EXPECT_EQ(statuses_since(before), c.statuses);
    // With no codesign there is no record, which reads as the empty text that row expects.
    EXPECT_EQ(fs::exists(recorded) ? read(recorded) : "", c.arguments);
    // Checked in the failing rows too: the script must be installed and runnable whatever the
    // signer said.
    EXPECT_EQ(output_of(installed("bun")), "bun --version\n");
    EXPECT_TRUE(tmpdir_empty());
  }
}

}  // namespace
}  // namespace kelvo::runtimes
