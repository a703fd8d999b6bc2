// The real kelvo across runs: a fault kills it with its signal after the
// crash file was written, and the next start offers that crash; a kill
// leaves a forced quit. Run from a copy that trusts the loopback HTTPS
// server's throw-away certificate, it installs a signed stub over itself,
// keeps running, and "app_relaunch" ends it normally and runs the stub with
// the same arguments.

#include <signal.h>

#include <fstream>

#include "kelvo/base/json.h"
#include "kelvo_process.h"
#include "loopback_server.h"
#include "tls_identity.h"

namespace kelvo::process_testing {
namespace {

using namespace std::chrono_literals;
using json = kelvo::Json;
using kelvo::testing::LoopbackServer;
using kelvo::testing::Reply;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison rather than an exception.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary that closes before the function returns, so a process started next
// sees the whole text.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Returns stdout only. The exit status is dropped, so a command that fails shows itself just by
// empty or partial output.
std::string run_shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    ::pclose(pipe);
  }
  return out;
}

Reply sized(std::string_view body) {
  return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + std::string(body)};
}

// Four starts share one home: fault, offered crash, kill, then a normal end. Each start judges the
// previous run by two files, the run marker and last_crash.json, so the order of the steps
// matters.
TEST(KelvoAcrossRuns, AFaultIsOfferedAtTheNextStartAndAKillIsAForcedQuit) {
  KelvoHome home;
  write_text(home.data_dir() / "settings.dat",
             R"({"settings":{"privacy":{"crashReportMode":"ask"}}})");
  auto kelvo = home.start_kelvo();
  ASSERT_TRUE(home.wait_for_socket()) << kelvo->wait(1s).err;
  EXPECT_EQ(read_text(home.data_dir() / "running.marker"), "1");
  kelvo->signal(SIGSEGV);
  // A death by signal is reported as 128 plus its number, 139 for SIGSEGV on Linux. It shows that
  // kelvo still died of the fault after writing the crash file.
  EXPECT_EQ(kelvo->wait().exit_code, 128 + SIGSEGV);
  const auto crash = json::parse(read_text(home.data_dir() / "last_crash.json"));
  EXPECT_EQ(crash.begin().key(), "backtrace");
  EXPECT_EQ(crash["panic"], "fatal signal SIGSEGV");

  kelvo = home.start_kelvo();
  ASSERT_TRUE(home.wait_for_socket()) << kelvo->wait(1s).err;
  const auto pending = home.run("kelvo-ipc", {"get_pending_crash"});
  ASSERT_EQ(pending.exit_code, 0) << pending.err;
  EXPECT_EQ(json::parse(pending.out)["panic"], "fatal signal SIGSEGV");
  // The crash is now held by the running kelvo alone. With the file gone, the next start cannot
  // offer it a second time.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "last_crash.json"));

  // SIGKILL cannot be caught, so kelvo can neither write a crash file nor remove its marker. The
  // next start finds the marker alone, offers null and logs the forced quit.
  kelvo->signal(SIGKILL);
  kelvo->wait();
  kelvo = home.start_kelvo();
  ASSERT_TRUE(home.wait_for_socket()) << kelvo->wait(1s).err;
  EXPECT_TRUE(json::parse(home.run("kelvo-ipc", {"get_pending_crash"}).out).is_null());
  EXPECT_NE(read_text(home.data_dir() / "logs" / "kelvo.log")
                .find("run marker present but no last_crash.json"),
            std::string::npos);
  kelvo->signal(SIGTERM);
  EXPECT_EQ(kelvo->wait().exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "running.marker"));
}

TEST(KelvoAcrossRuns, InstallsASignedUpdateOverItselfAndRelaunchesIntoIt) {
  KelvoHome home;
  const auto bin = home.root() / "bin";
  std::filesystem::create_directories(bin);
  // The update overwrites the executable it runs from, so the test works on a copy and leaves the
  // built binary as it is.
  std::filesystem::copy_file(binary("kelvo"), bin / "kelvo");
  const auto out = home.root() / "relaunched.txt";
  // The stub records its arguments and whether the run marker exists at that moment, which tells a
  // normal end of the old kelvo from an abrupt one.
  const std::string stub = "#!/bin/sh\n{ echo \"args:$*\"; [ -e '" +
                           (home.data_dir() / "running.marker").string() +
                           "' ] && echo marker || echo no-marker; } > '" + out.string() + "'\n";
  write_text(home.root() / "stub", stub);
  // Signs the stub just written, so its bytes must not change after this point. The JSON supplies
  // both the public key and the signature used below.
  const auto forged = json::parse(run_shell("python3 " KELVO_FORGE_MINISIGN " '" +
                                            (home.root() / "stub").string() + "' 99.0.0"));

  const auto identity = kelvo::testing::make_self_signed_identity("IP:127.0.0.1");
  write_text(home.root() / "ca.pem", identity.certificate_pem);
  LoopbackServer server({.tls = identity});
  server.route("/bundle", sized(stub));
  // Answers everything but "/bundle". The path must begin with "linux-" where the endpoint has
  // {{target}}, so a request with the placeholder left unfilled gets 404.
  server.respond([&](const kelvo::testing::ServedRequest& request, const auto&) {
    if (request.path().rfind("/api/update/linux-", 0) != 0) return Reply{"HTTP/1.1 404 No\r\n\r\n"};
    return sized(json({{"version", "99.0.0"},
                       {"url", server.url("/bundle")},
                       {"signature", forged["signatures"]["prehashed"]}})
                     .dump());
  });

  auto env = home.env();
  // Inherited entries go first, because with a name listed twice a lookup usually finds the
  // earlier one and the values pushed below would be ignored.
  std::erase_if(env, [](const std::string& entry) {
    return entry.rfind("SSL_CERT_FILE=", 0) == 0 || entry.rfind("KELVO_UPDATER_", 0) == 0;
  });
  env.push_back("SSL_CERT_FILE=" + (home.root() / "ca.pem").string());
  env.push_back("KELVO_UPDATER_ENDPOINT=" +
                server.url("/api/update/{{target}}-{{arch}}/{{current_version}}"));
  env.push_back("KELVO_UPDATER_PUBKEY=" + forged["pubkey"].get<std::string>());
  Child kelvo(bin / "kelvo", {"--from-test"}, env);
  ASSERT_TRUE(home.wait_for_socket()) << kelvo.wait(1s).err;

  const auto checked = home.run("kelvo-ipc", {"app_updater_check_now"});
  ASSERT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  EXPECT_EQ(json::parse(checked.out), "99.0.0");
  // The file on disk is already the stub, while the running process goes on with the old program
  // until the relaunch.
  EXPECT_EQ(read_text(bin / "kelvo"), stub);
  EXPECT_EQ(json::parse(home.run("kelvo-ipc", {"app_updater_get_pending"}).out),
            json({{"version", "99.0.0"}}));
  EXPECT_TRUE(kelvo.running());

  home.run("kelvo-ipc", {"app_relaunch"});
  const auto ended = kelvo.wait();
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
  // "$*" gives back the argument kelvo was started with, and "no-marker" shows that the old kelvo
  // had cleaned up before the stub ran.
  EXPECT_EQ(read_text(out), "args:--from-test\nno-marker\n");
}

}  // namespace
}  // namespace kelvo::process_testing
