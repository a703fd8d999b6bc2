/*
 * Builds what the download tests share: a catalog and artifacts served by a loopback server, a
 * runtime manager pointed at them, and helpers that read back the results. Archives, reference
 * unpacking and digests come from command-line tools, so the manager's own code is not checked
 * against itself. A test serves artifacts and a catalog, sets options or signer if it needs
 * others, and only then asks for the manager, which is built on first use. Progress events pass
 * through a callback into one mutex-guarded list that outlives manager resets, so tests remember
 * its length and read from there.
 */
#include "download_fixture.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "kelvo/base/json.h"
#include "kelvo/extension_installer/staging.h"
#include "kelvo/platform/process.h"
#include "kelvo/runtimes/download_progress.h"
#include "kelvo/runtimes/platform_key.h"

namespace kelvo::testing {

namespace fs = std::filesystem;

namespace {

// ASSERT_EQ needs a void function and returns only from this one: after a failed command the
// caller still goes on and returns its path, with the test already marked as failed.
void sh(const std::string& command) {
  const int status = std::system(command.c_str());
  ASSERT_EQ(status, 0) << command;
}

void write_tree(const fs::path& root, const Files& files) {
  for (const auto& [name, text] : files) {
    write_file(root / name, text);
    // The mode is set before packing because tar and zip record it in the archive.
    fs::permissions(root / name, fs::perms(0755));
  }
}

}  // namespace

std::string runtime_script(const std::string& name) {
  if (name == "bun")
    return "#!/usr/bin/env node\nconsole.log(['bun', ...process.argv.slice(2)].join(' '));\n";
  // The script echoes its own arguments, so "uv" run with --version prints "uv --version".
  return "#!/usr/bin/env python3\nimport sys\nprint(' '.join(['" + name + "'] + sys.argv[1:]))\n";
}

std::string catalog_json(const std::vector<CatalogArtifact>& artifacts) {
  const auto platform = runtimes::build_platform_key();
  auto runtimes = kelvo::Json::object();
  for (const auto& a : artifacts) {
    kelvo::Json artifact = {{"url", a.url}, {"sha256", a.sha256}, {"archiveFormat", a.format}};
    if (a.binary_path) artifact["binaryPathInArchive"] = *a.binary_path;
    // Indexing creates the levels that are absent, so two artifacts with one name become two
    // versions of one runtime.
    runtimes[a.name]["versions"][a.version][platform ? *platform : "linux-x64"] = artifact;
  }
  return kelvo::Json{{"runtimes", runtimes}}.dump();
}

PrivateTmpdir::PrivateTmpdir(const fs::path& directory) {
  // An unset TMPDIR leaves saved_ empty, which the destructor tells apart from a TMPDIR set to an
  // empty string.
  if (const char* value = std::getenv("TMPDIR")) saved_ = value;
  fs::create_directories(directory);
  ::setenv("TMPDIR", directory.c_str(), 1);
}

PrivateTmpdir::~PrivateTmpdir() {
  if (saved_)
    ::setenv("TMPDIR", saved_->c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

DownloadFixture::DownloadFixture()
    : runtime(std::make_unique<host::AsyncRuntime>(
          host::AsyncRuntimeOptions{.worker_threads = 1, .blocking_threads = 4})) {
  fs::create_directories(art);
  options.catalog_endpoint = server.url("/catalog.json");
  options.trust_anchor_pem = identity.certificate_pem;
}

// The body runs before members are destroyed, so the runtime stops while the manager, the server
// and the event list still exist for work in flight.
DownloadFixture::~DownloadFixture() { runtime->shutdown(); }

runtimes::RuntimeManager& DownloadFixture::manager() {
  // Changes to options or signer count only before this point; after manager_.reset() the next
  // call builds a manager from the current values.
  if (!manager_) {
    runtimes::RuntimeManagerDeps deps{
        .data_dir = data_dir,
        .blocking = runtime->blocking(),
        .clock = std::make_shared<SystemClock>(),
        .signer = signer,
        .files = extension_installer::real_file_operations(),
        .emit_progress =
            [this](const runtimes::RuntimeDownloadProgress& progress) {
              // The callback may run on a runtime thread while the test thread reads the events.
              std::lock_guard lock(events_mutex_);
              events_.push_back(runtimes::to_json(progress).dump());
            },
    };
    manager_ = std::make_unique<runtimes::RuntimeManager>(std::move(deps), options);
  }
  return *manager_;
}

std::vector<std::string> DownloadFixture::events() const {
  std::lock_guard lock(events_mutex_);
  return events_;
}

std::vector<std::string> DownloadFixture::events_since(std::size_t first) const {
  const auto all = events();
  // Clamping makes a start past the end give an empty list: with 7 events, first 5 gives the last
  // two and first 9 gives none.
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
}

std::vector<std::string> DownloadFixture::statuses_since(std::size_t first) const {
  std::vector<std::string> out;
  for (const auto& event : events_since(first)) out.push_back(kelvo::Json::parse(event)["status"]);
  return out;
}

const std::vector<std::string> DownloadFixture::kSuccess = {"resolving", "downloading", "verifying",
                                                            "extracting", "ready"};

void DownloadFixture::serve_catalog(const std::vector<CatalogArtifact>& artifacts) {
  server.route("/catalog.json", {http_response(200, catalog_json(artifacts))});
}

std::string DownloadFixture::serve(const std::string& path, const std::string& body) {
  server.route(path, {http_response(200, body)});
  return server.url(path);
}

fs::path DownloadFixture::gnu_tar_gz(const std::string& archive, const Files& files) {
  const auto source = art / (archive + ".src");
  write_tree(source, files);
  // Packing "." makes GNU tar store names with a leading "./", though the catalogs name the
  // executable without it.
  sh("tar -czf '" + (art / archive).string() + "' -C '" + source.string() + "' .");
  return art / archive;
}

fs::path DownloadFixture::info_zip(const std::string& archive, const Files& files) {
  const auto source = art / (archive + ".src");
  write_tree(source, files);
  // The archive path must be absolute, as the command changes directory first.
  sh("cd '" + source.string() + "' && zip -qr '" + (art / archive).string() + "' .");
  return art / archive;
}

fs::path DownloadFixture::python_archive(const std::string& archive, const std::string& snippet) {
  const auto script = art / (archive + ".py");
  write_file(script, "import io, sys, tarfile, zipfile\nout = sys.argv[1]\n" + snippet + "\n");
  sh("python3 '" + script.string() + "' '" + (art / archive).string() + "'");
  return art / archive;
}

fs::path DownloadFixture::unpacked_by_tool(const fs::path& archive) {
  const auto out = fs::path(archive.string() + ".unpacked");
  fs::create_directories(out);
  // extension() is the last suffix only, so "bun.tar.gz" gives ".gz" and goes to tar.
  if (archive.extension() == ".zip")
    sh("unzip -q '" + archive.string() + "' -d '" + out.string() + "'");
  else
    sh("tar -xzf '" + archive.string() + "' -C '" + out.string() + "'");
  return out;
}

std::string DownloadFixture::sha256_of(const fs::path& file) {
  std::string digest;
  if (FILE* pipe = ::popen(("sha256sum '" + file.string() + "'").c_str(), "r")) {
    char buffer[65] = {};
    // sha256sum prints 64 hex digits before the file name; the zeroed 65th byte ends the string. A
    // short read leaves just "sha256:".
    if (std::fread(buffer, 1, 64, pipe) == 64) digest = buffer;
    ::pclose(pipe);
  }
  return "sha256:" + digest;
}

std::string DownloadFixture::output_of(const fs::path& executable) {
  auto ran = platform::run(platform::ProcessSpec::of(executable.string(), {"--version"}));
  // The reason is returned as text, so a failed comparison shows it.
  if (!ran) return "cannot run: " + ran.error().message();
  return ran->stdout_text;
}

}  // namespace kelvo::testing
