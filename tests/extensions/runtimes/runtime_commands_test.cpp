// The runtime commands through the whole application, as the settings page
// and the runtime prompts call them, on a throw-away data directory.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "kelvo/app_state/app_runtime_resolver.h"
#include "kelvo/host/fifo_gate.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/platform/process.h"
#include "kelvo/runtimes/platform_key.h"
#include "kelvo/runtimes/runtime_manager.h"
#include "loopback_server.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using json = kelvo::Json;
using testing::TestApp;

// The sum of the sizes find(1) reports for the regular files below `folder`.
std::uint64_t size_by_find(const fs::path& folder) {
  const std::string command = "find '" + folder.string() + "' -type f -printf '%s\\n'";
  // Closing with pclose also waits for find to end. A failed popen is reported by the check below,
  // and the sum is then 0.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  EXPECT_TRUE(pipe);
  std::uint64_t total = 0;
  unsigned long long size = 0;
  while (pipe && std::fscanf(pipe.get(), "%llu", &size) == 1) total += size;
  return total;
}

// Returns the keys in the order the object holds them, so the tests can compare the order of a
// reply's fields as well as their names.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

class RuntimeCommandsTest : public ::testing::Test {
 protected:
  // Taken from the application's own environment, so what the tests put on the disk is where the
  // commands look for it.
  fs::path root() { return app.app().environment().paths.data_dir / "runtimes"; }
  fs::path write(const fs::path& path, const std::string& text = "#!") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // <root>/<name>/<version>/<name>
  fs::path install(const std::string& name, const std::string& version,
                   const std::string& text = "#!") {
    return write(root() / name / version / name, text);
  }
  // The manager the application itself holds, not a new one: a lock taken through it is the lock
  // the commands meet.
  runtimes::RuntimeManager& manager() {
    auto found = app.app().state().try_get<runtimes::RuntimeManager>();
    EXPECT_TRUE(found);
    return *found;
  }
  // Asks through the command, so the reply's form is tested along with the record.
  json consumers(const std::string& name) {
    return app.ok("get_runtime_consumers", {{"name", name}});
  }
  std::vector<testing::RecordedEvent> progress() {
    // Lets the application deliver the events still waiting, so that they have reached the page
    // before they are read.
    app.pump();
    return page.events_named("runtime_download_progress");
  }
  // Writes a manifest straight into the extensions directory, past any installer. The test has to
  // call "discover_extensions" afterwards for the application to learn of it. The extra braces
  // make "commands" a list holding one object, while "background" is an object itself.
  void install_extension(const std::string& id, const json& runtimes) {
    const fs::path dir = app.ok("get_extensions_dir").get<std::string>() + "/" + id;
    fs::create_directories(dir);
    std::ofstream(dir / "manifest.json")
        << json{{"id", id},
                {"name", id + " name"},
                {"version", "1.0.0"},
                {"kelvoSdk", "*"},
                {"runtimes", runtimes},
                {"background", {{"main", "worker.js"}}},
                {"commands", {{{"id", "show"}, {"name", "Show"}, {"mode", "background"}}}}}
               .dump();
  }

  TestApp app;
  // Initialised from the application above it, so it has to stay declared after it.
  testing::TestPage& page = app.page("main");
};

TEST_F(RuntimeCommandsTest, ListRuntimesShowsEveryVersionDirectoryWithItsSize) {
  // Before anything is installed the command answers with an empty list, not an error.
  EXPECT_EQ(app.ok("list_runtimes"), json::array());

  // The two executables differ in size, so sizes given to the wrong version would show. With the
  // five bytes of notes.txt, 1.2.0 comes to 3405.
  install("bun", "1.0.0", std::string(1200, 'a'));
  install("bun", "1.2.0", std::string(3400, 'b'));
  write(root() / "bun" / "1.2.0" / "share" / "notes.txt", "notes");
  write(root() / "stray-file");
  write(root() / "bun" / "stray-file");
  const json list = app.ok("list_runtimes");
  // The stray files, one beside the runtimes and one beside the versions, must not appear as
  // entries.
  ASSERT_EQ(list.size(), 2u) << list.dump();
  // A set, because the test does not fix the order of the listing; a version listed twice would
  // leave it one short.
  std::set<std::string> versions;
  for (const auto& info : list) {
    EXPECT_EQ(keys_of(info), (std::vector<std::string>{"name", "version", "path", "sizeBytes"}));
    EXPECT_EQ(info["name"], "bun");
    versions.insert(info["version"].get<std::string>());
    const fs::path path = info["path"].get<std::string>();
    EXPECT_EQ(path, root() / "bun" / info["version"].get<std::string>());
    EXPECT_EQ(info["sizeBytes"].get<std::uint64_t>(), size_by_find(path)) << path;
  }
  EXPECT_EQ(versions, (std::set<std::string>{"1.0.0", "1.2.0"}));
}

TEST_F(RuntimeCommandsTest, ResolveAndEnsureAnswerFromTheDisk) {
  const auto bun = install("bun", "1.3.14");
  // A runtime that is not installed and a name that is not valid both resolve to null. Resolving
  // reports no error for a bad name, whereas ensuring or removing it does, as the table below
  // shows.
  EXPECT_EQ(app.ok("resolve_runtime", {{"name", "bun"}}), bun.string());
  EXPECT_EQ(app.ok("resolve_runtime", {{"name", "uv"}}), nullptr);
  EXPECT_EQ(app.ok("resolve_runtime", {{"name", "../bun"}}), nullptr);

  const json installed = app.ok("ensure_runtime", {{"name", "bun"}});
  // The field order is compared separately, since the comparison of the whole object need not show
  // it.
  EXPECT_EQ(keys_of(installed), (std::vector<std::string>{"status", "path"}));
  EXPECT_EQ(installed, (json{{"status", "installed"}, {"path", bun.string()}}));
  // No catalog lists it: nothing to probe, size 0.
  const json missing = app.ok("ensure_runtime", {{"name", "deno"}});
  // This reply spells its field "size_bytes", while the listing and the download sizes use
  // "sizeBytes". Both spellings are part of what callers receive and must not be unified on one
  // side alone.
  EXPECT_EQ(keys_of(missing), (std::vector<std::string>{"status", "size_bytes"}));
  EXPECT_EQ(missing, (json{{"status", "needsDownload"}, {"size_bytes", 0}}));

  struct Case {
    std::string name;
    std::string detail;
  };
  // Each name meets a different rule. "../bun" is refused for its characters, "a/b" passes that
  // check but is not a single directory name, and a name of blanks counts as empty.
  const Case refused[] = {
      {"../bun", "Validation error: Runtime name '../bun' contains invalid characters"},
      {"a/b", "Validation error: Runtime name 'a/b' must be a single plain directory name"},
      {"  ", "Validation error: Runtime name cannot be empty"},
  };
  for (const auto& c : refused) {
    // Both commands refuse a bad name in the same words.
    for (const char* command : {"ensure_runtime", "remove_runtime"}) {
      const json error = app.refused(command, {{"name", c.name}});
      EXPECT_EQ(error["kind"], "validation_failure") << command << " " << c.name;
      EXPECT_EQ(error["developerDetail"], c.detail) << command;
    }
  }
  // The MCP client's resolver reaches the same manager.
  auto resolver = app.app().state().try_get<app_state::AppRuntimeResolver>();
  // The resolver is a separate object in the application's state; it has to find the same
  // executable as the command did.
  ASSERT_TRUE(resolver);
  EXPECT_EQ(resolver->resolve("bun"), bun);
}

TEST_F(RuntimeCommandsTest, RemoveRuntimeTakesEveryVersionAndKeepsTheConsumers) {
  EXPECT_EQ(app.ok("remove_runtime", {{"name", "bun"}}), nullptr);  // no root yet
  EXPECT_EQ(consumers("bun"), json::array());
  install("bun", "1.0.0");
  install("bun", "1.2.0");
  install("uv", "0.5.0");
  // The runtime is already on the disk, so nothing is fetched and the call just records the
  // consumer.
  EXPECT_EQ(app.ok("download_runtime", {{"name", "bun"}, {"consumer", "ext:weather"}}), nullptr);

  EXPECT_EQ(app.ok("remove_runtime", {{"name", "bun"}}), nullptr);
  EXPECT_FALSE(fs::exists(root() / "bun"));
  EXPECT_TRUE(fs::exists(root() / "uv" / "0.5.0" / "uv"));
  // The record outlives the files: the extension still counts as a consumer after the runtime it
  // used is gone.
  EXPECT_EQ(consumers("bun"), json::array({"ext:weather"}));
  // Removing what is no longer there succeeds, so the command can be repeated.
  EXPECT_EQ(app.ok("remove_runtime", {{"name", "bun"}}), nullptr);
}

TEST_F(RuntimeCommandsTest, RemoveRuntimeRefusesWhileADownloadHoldsTheLock) {
  install("bun", "1.0.0");
  const auto lock = manager().download_lock_for("bun");
  // Stands for a download in progress. The command has to refuse while the lock is held, and not
  // wait for it, because the test releases it only after the reply.
  ASSERT_TRUE(lock->try_enter());
  const json error = app.refused("remove_runtime", {{"name", "bun"}});
  EXPECT_EQ(error["kind"], "validation_failure");
  EXPECT_EQ(error["developerDetail"],
            "Validation error: Runtime 'bun' is being downloaded; try again when it has finished");
  EXPECT_TRUE(fs::exists(root() / "bun" / "1.0.0" / "bun"));
  lock->release();
  // The same call passes once the lock is free, which shows that the lock alone caused the
  // refusal.
  EXPECT_EQ(app.ok("remove_runtime", {{"name", "bun"}}), nullptr);
  EXPECT_FALSE(fs::exists(root() / "bun"));
}

TEST_F(RuntimeCommandsTest, DownloadSizesListWhatIsMissingInTheOrderAsked) {
  install("bun", "1.0.0");
  struct Case {
    json names;
    json reply;
  };
  // Installed runtimes are left out and the rest keep their order and their repeats: "deno",
  // "bun", "deno" gives two entries for "deno". A runtime without a catalog entry has size 0.
  const Case cases[] = {
      {json::array(), json::array()},
      {json::array({"bun"}), json::array()},
      {json::array({"deno"}), json::parse(R"([{"name":"deno","sizeBytes":0}])")},
      {json::array({"deno", "bun", "deno"}),
       json::parse(R"([{"name":"deno","sizeBytes":0},{"name":"deno","sizeBytes":0}])")},
  };
  for (const auto& c : cases) {
    const json reply = app.ok("get_runtime_download_sizes", {{"names", c.names}});
    EXPECT_EQ(reply, c.reply) << c.names.dump();
    // The reply is empty when nothing is missing, and then it has no first entry to look at.
    if (!reply.empty()) {
      EXPECT_EQ(keys_of(reply[0]), (std::vector<std::string>{"name", "sizeBytes"}));
    }
  }
  // One invalid name refuses the whole request, even when it comes last after valid ones; no
  // partial list is returned.
  for (const json& names : {json::array({"../x"}), json::array({"deno", "bun", "../x"})}) {
    const json error = app.refused("get_runtime_download_sizes", {{"names", names}});
    EXPECT_EQ(error["developerDetail"],
              "Validation error: Runtime name '../x' contains invalid characters")
        << names.dump();
  }
}

// The catalog address and the trusted certificate come from the environment.
TEST(RuntimeCommandsFromTheEnvironment, SizesComeFromTheConfiguredCatalogsArtifactHost) {
  const auto identity = testing::make_self_signed_identity("IP:127.0.0.1");
  testing::LoopbackServer server{{.tls = identity}};
  json document;
  // Filed under the key of the machine running the test, as an entry for another platform would
  // not be found. The digest is never compared here, since neither command in this test downloads
  // the artifact.
  document["runtimes"]["fakert"]["versions"]["1.0.0"]
          [runtimes::build_platform_key().value_or("linux-x64")] = {
              {"url", server.url("/fakert")}, {"sha256", "sha256:00"}, {"archiveFormat", "raw"}};
  // The server is already running at this point, because the document contains its address.
  server.route("/catalog.json", {testing::http_response(200, document.dump())});
  // The body too, so the length holds whether or not the client reads a HEAD answer's body.
  server.route("/fakert",
               {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody"});
  // The application is created with these variables, after both routes are in place.
  TestApp app({.variables = {{"KELVO_RUNTIMES_CATALOG_URL", server.url("/catalog.json")},
                             {"KELVO_RUNTIMES_TRUST_ANCHOR_PEM", identity.certificate_pem}}});
  // The 4 is the Content-Length of the artifact's answer; the catalog itself gives no size. "deno"
  // is not in the catalog and so gets 0.
  EXPECT_EQ(app.ok("get_runtime_download_sizes", {{"names", json::array({"fakert", "deno"})}}),
            json::parse(R"([{"name":"fakert","sizeBytes":4},{"name":"deno","sizeBytes":0}])"));
  EXPECT_EQ(app.ok("ensure_runtime", {{"name", "fakert"}}),
            (json{{"status", "needsDownload"}, {"size_bytes", 4}}));
  EXPECT_EQ(server.requests_to("/catalog.json"), 1u);  // the hour's catalog serves both
  // One request for each of the two commands: the catalog is kept, but the artifact's size is
  // asked for again.
  EXPECT_EQ(server.requests_to("/fakert"), 2u);
}

// "download_runtime" as the front end calls it: a bun stand-in run by
// Node.js from a GNU tar archive and a uv one run by python3 from an Info-ZIP
// archive, fetched from the configured catalog's host, installed, run, and
// their consumers recorded; the progress events reach the page in order.
TEST(RuntimeCommandsFromTheEnvironment, DownloadRuntimeInstallsProgramsThatRun) {
  const auto identity = testing::make_self_signed_identity("IP:127.0.0.1");
  testing::LoopbackServer server{{.tls = identity}};
  // Holds the source trees and the finished archives, apart from the application's own data
  // directory.
  testing::TempDir art;
  const auto sh = [](const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  };
  // "inside" is the executable's path within the archive, and the catalog repeats it as
  // "binaryPathInArchive". Both programs sit one directory down, so the installer has to go by
  // that path.
  struct Artifact {
    std::string name, inside, archive, format, script;
  };
  const Artifact artifacts[] = {
      {"bun", "bun-linux-x64/bun", "bun.tar.gz", "tarGz",
       "#!/usr/bin/env node\nconsole.log(`bun ${process.argv.slice(2).join(' ')}`);\n"},
      {"uv", "uv-x86_64/uv", "uv.zip", "zip",
       "#!/usr/bin/env python3\nimport sys\nprint('uv', *sys.argv[1:])\n"},
  };
  json document;
  for (const auto& a : artifacts) {
    // Each program gets a tree of its own, so that its archive holds nothing of the other one.
    const auto tree = art / (a.name + ".src");
    fs::create_directories((tree / a.inside).parent_path());
    std::ofstream(tree / a.inside) << a.script;
    // Set before packing, so that the archives are made from a file that is already executable.
    fs::permissions(tree / a.inside, fs::perms(0755));
    const auto archive = art / a.archive;
    // Both commands pack from within the tree, so the stored names are relative to it. GNU tar
    // puts "./" before them: the archive has "./bun-linux-x64/bun" where the catalog says
    // "bun-linux-x64/bun", and the two must be taken as the same path.
    if (a.format == "zip")
      sh("cd '" + tree.string() + "' && zip -qr '" + archive.string() + "' .");
    else
      sh("tar -czf '" + archive.string() + "' -C '" + tree.string() + "' .");
    // sha256sum prints 64 hexadecimal digits and then the file name. Exactly 64 bytes are read
    // into the prepared string, so the name stays out of the digest.
    std::string digest(64, ' ');
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        ::popen(("sha256sum '" + archive.string() + "'").c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe && std::fread(digest.data(), 1, 64, pipe.get()) == 64);
    std::ifstream in(archive, std::ios::binary);
    // The whole archive, read in binary mode, is the response body; the digest above was taken
    // from the same file, so the two agree.
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    server.route("/" + a.archive, {testing::http_response(200, bytes)});
    document["runtimes"][a.name]["versions"]["1.0.0"][runtimes::build_platform_key().value_or(
        "linux-x64")] = {{"url", server.url("/" + a.archive)},
                         {"sha256", "sha256:" + digest},
                         {"archiveFormat", a.format},
                         {"binaryPathInArchive", a.inside}};
  }
  // Added after the loop, when the document lists both runtimes. An earlier dump would be a copy
  // that lacks the later ones.
  server.route("/catalog.json", {testing::http_response(200, document.dump())});
  TestApp app({.variables = {{"KELVO_RUNTIMES_CATALOG_URL", server.url("/catalog.json")},
                             {"KELVO_RUNTIMES_TRUST_ANCHOR_PEM", identity.certificate_pem}}});
  // The page is opened before the downloads begin, so it is there to receive their events.
  auto& page = app.page("main");

  EXPECT_EQ(app.ok("download_runtime", {{"name", "bun"}, {"consumer", "ext:weather"}}), nullptr);
  // A null consumer is allowed: the runtime is installed and nobody is recorded for it, which the
  // last line of the test checks.
  EXPECT_EQ(app.ok("download_runtime", {{"name", "uv"}, {"consumer", nullptr}}), nullptr);

  app.pump();
  std::vector<std::string> statuses;
  for (const auto& event : page.events_named("runtime_download_progress"))
    statuses.push_back(event.payload["status"]);
  // The steps of one successful download, each reported once. The two downloads run one after the
  // other, so the page must see this sequence twice, ten events with no mixing.
  const std::vector<std::string> one = {"resolving", "downloading", "verifying", "extracting",
                                        "ready"};
  std::vector<std::string> both = one;
  both.insert(both.end(), one.begin(), one.end());
  EXPECT_EQ(statuses, both);
  for (const auto& a : artifacts) {
    const auto path = app.ok("resolve_runtime", {{"name", a.name}});
    ASSERT_TRUE(path.is_string()) << a.name;
    // Running the installed file shows more than its presence: the content has to be intact and
    // the file executable. Both scripts drop their own name and print the remaining arguments, so
    // "--version" gives "bun --version" and "uv --version".
    auto ran = platform::run(platform::ProcessSpec::of(path.get<std::string>(), {"--version"}));
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_EQ(ran->stdout_text, a.name + " --version\n");
  }
  EXPECT_EQ(app.ok("get_runtime_consumers", {{"name", "bun"}}), json::array({"ext:weather"}));
  EXPECT_EQ(app.ok("get_runtime_consumers", {{"name", "uv"}}), json::array());
}

TEST_F(RuntimeCommandsTest, DownloadingAnInstalledRuntimeRecordsTheConsumerSilently) {
  install("bun", "1.0.0");
  // The three calls cover a named consumer, a null one and none at all. The last two mean the same
  // and add nothing, so one name remains in the record.
  EXPECT_EQ(app.ok("download_runtime", {{"name", "bun"}, {"consumer", "ext:weather"}}), nullptr);
  EXPECT_EQ(app.ok("download_runtime", {{"name", "bun"}, {"consumer", nullptr}}), nullptr);
  EXPECT_EQ(app.ok("download_runtime", {{"name", "bun"}}), nullptr);
  // With the runtime already installed there is no download to follow, so not even a "ready" event
  // is sent.
  EXPECT_TRUE(progress().empty());
  EXPECT_EQ(consumers("bun"), json::array({"ext:weather"}));
}

TEST_F(RuntimeCommandsTest, AFailedDownloadSendsOneFailureAndRecordsNoConsumer) {
  // The name is valid, but no catalog lists it, so the request gets past the name check and fails
  // as a download.
  const json error = app.refused("download_runtime", {{"name", "deno"}, {"consumer", "mcp:x"}});
  ASSERT_TRUE(error.is_object()) << error.dump();
  const auto events = progress();
  ASSERT_FALSE(events.empty());
  std::size_t failures = 0;
  // Each comparison adds 1 or 0. Other steps may be reported before the failure, but the failure
  // itself must come exactly once.
  for (const auto& event : events) failures += event.payload["status"] == "failed";
  EXPECT_EQ(failures, 1u);
  // The last event carries the same text as the command's own error, so the page and the caller
  // are told the same thing.
  EXPECT_EQ(events.back().payload,
            (json{{"status", "failed"}, {"error", error["developerDetail"]}}));
  // A consumer is recorded only for a download that succeeded; the name given with the failed one
  // leaves no trace.
  EXPECT_EQ(consumers("deno"), json::array());
}

TEST_F(RuntimeCommandsTest, UnreadableArgumentsAreRefusedBeforeAnythingRuns) {
  // Installed first, so that a command which ran in spite of its arguments would show: a removal
  // would delete the file, and a download would record a consumer.
  install("bun", "1.0.0");
  // A consumer of the wrong type is refused and not treated as absent, unlike null. The calls
  // below lack the name, mix a number into the list of names, or have no arguments at all.
  EXPECT_FALSE(app.invoke("main", "download_runtime", {{"name", "bun"}, {"consumer", 5}}));
  EXPECT_FALSE(app.invoke("main", "download_runtime", {{"consumer", "ext:weather"}}));
  EXPECT_FALSE(
      app.invoke("main", "get_runtime_download_sizes", {{"names", json::array({"bun", 1})}}));
  EXPECT_FALSE(app.invoke("main", "remove_runtime", json::object()));
  EXPECT_TRUE(progress().empty());
  EXPECT_EQ(consumers("bun"), json::array());
  EXPECT_TRUE(fs::exists(root() / "bun" / "1.0.0" / "bun"));
}

TEST_F(RuntimeCommandsTest, UninstallingAnExtensionForgetsItAsAConsumerOfItsRuntimes) {
  install("bun", "1.0.0");
  install("uv", "0.5.0");
  install_extension("weather", json::array({"bun", "uv"}));
  install_extension("other", json::array({"bun"}));
  // The manifests were written by hand, so the application has to read them before it can
  // uninstall one of these extensions.
  app.ok("discover_extensions", json::object());
  for (const char* runtime : {"bun", "uv"}) {
    // Both runtimes are already installed, so these calls just record consumers. Each runtime gets
    // the extension that will go and another consumer that has to stay.
    app.ok("download_runtime", {{"name", runtime}, {"consumer", "ext:weather"}});
    app.ok("download_runtime", {{"name", runtime}, {"consumer", "mcp:tools"}});
  }
  app.ok("download_runtime", {{"name", "bun"}, {"consumer", "ext:other"}});

  // The extension's id is "weather" while its consumer name is "ext:weather"; uninstalling has to
  // match the two, for both runtimes in its manifest.
  app.ok("uninstall_extension", {{"extensionId", "weather"}});
  // "bun" had three consumers and loses just the one. The reply is in alphabetical order:
  // "ext:other" comes first although it was added last.
  EXPECT_EQ(consumers("bun"), json::array({"ext:other", "mcp:tools"}));
  EXPECT_EQ(consumers("uv"), json::array({"mcp:tools"}));
}

}  // namespace
}  // namespace kelvo
