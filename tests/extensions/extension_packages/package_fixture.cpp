/*
 * Writes package trees, zips them with command-line tools and sets up the application state that
 * installs run against. write_tree serves both make_package, which builds an archive to install,
 * and install_tree, which puts an extension in place without the installer. The constructor
 * registers the rest of the state but leaves ExtensionPackages to ensure_packages at the first
 * run(), so a test can change the options and file operations until then. Recorded events share
 * one list in arrival order, from which events_named picks.
 */
#include "package_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "kelvo/extension_lifecycle/directories.h"
#include "kelvo/extension_lifecycle/registry_state.h"

namespace kelvo::testing {

namespace fs = std::filesystem;

// The values go in unescaped, so a quote in an ID or version breaks the JSON.
std::string manifest_json(const std::string& id, const std::string& version,
                          const std::string& extra) {
  return R"({"id": ")" + id + R"(", "name": "Notes", "version": ")" + version +
         R"(", "description": "d", "commands": [{"id": "open", "name": "Open", "mode": "view", "component": "Open"}])" +
         extra + "}";
}

Files package_files(const std::string& id, const std::string& version, const std::string& extra) {
  return {{"manifest.json", manifest_json(id, version, extra)},
          {"view.html", "<html>" + version + "</html>"}};
}

void write_tree(const fs::path& root, const Files& files) {
  for (const auto& [name, text] : files) {
    fs::create_directories((root / name).parent_path());
    std::ofstream(root / name, std::ios::binary) << text;
  }
}

std::string read_whole(const fs::path& path) { return read_file(path); }

void run_or_fail(const std::string& command) {
  const int status = std::system(command.c_str());
  // ASSERT_EQ returns from this function alone: the test is marked failed, but the caller carries
  // on.
  ASSERT_EQ(status, 0) << command;
}

std::string make_package(const fs::path& archive, const Files& files) {
  const auto source = archive.string() + ".src";
  fs::remove_all(source);
  write_tree(source, files);
  // zip adds to an existing archive, so an old one would leave its entries in the new package.
  fs::remove(archive);
  // Running inside the source folder keeps entry names relative to it; the archive path must then
  // be absolute.
  run_or_fail("cd '" + source + "' && zip -qr '" + archive.string() + "' .");
  fs::remove_all(source);
  std::string digest;
  if (FILE* pipe = ::popen(("sha256sum '" + archive.string() + "'").c_str(), "r")) {
    char buffer[65] = {};
    // A SHA-256 digest is 64 hex digits, and the zeroed 65th byte ends the string. After a short
    // read the result is just "sha256:".
    if (std::fread(buffer, 1, 64, pipe) == 64) digest = buffer;
    ::pclose(pipe);
  }
  return "sha256:" + digest;
}

std::vector<std::string> entries_starting(const fs::path& directory, const std::string& prefix) {
  std::vector<std::string> out;
  std::error_code error;
  // With the error code passed in, a folder that can't be opened gives an empty list, not an
  // exception.
  for (const auto& entry : fs::directory_iterator(directory, error))
    if (entry.path().filename().string().starts_with(prefix))
      out.push_back(entry.path().filename().string());
  return out;
}

PackageFixture::PackageFixture() {
  fs::create_directories(extensions());
  app.manage(std::make_shared<extension_lifecycle::ExtensionRegistryState>());
  app.manage(std::make_shared<extension_lifecycle::ExtensionDirectories>(data_dir, dir / "res"));
  auto bus = std::make_shared<host::EventBus>();
  app.manage(bus);
  for (const char* name :
       {"extensions_updated", "extension_update_progress", "kelvo:extension-update:tick"})
    subscriptions.push_back(
        bus->listen(name, [this](const std::string& event, const kelvo::Json& payload) {
          events.emplace_back(event, payload);
        }));
  options.trust_anchor_pem = identity.certificate_pem;
}

void PackageFixture::ensure_packages() {
  if (app.try_get<extension_installer::ExtensionPackages>()) return;
  app.manage(std::make_shared<extension_installer::ExtensionPackages>(blocking, options, files));
}

std::vector<kelvo::Json> PackageFixture::events_named(const std::string& name) const {
  std::vector<kelvo::Json> out;
  for (const auto& [event, payload] : events)
    if (event == name) out.push_back(payload);
  return out;
}

void PackageFixture::install_tree(const std::string& id, const Files& files) {
  write_tree(extensions() / id, files);
}

}  // namespace kelvo::testing
