// The plug-in commands act only on what their scopes admit, on real files, real children and
// a loopback HTTP server.

#include <filesystem>
#include <fstream>
#include <future>

#include "kelvo/host/window.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/platform/opener.h"
#include "loopback_server.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;
using json = kelvo::Json;

// Lays out real directories under the application's root: extensions, which the file commands may
// use, and home, which they may not, with a file in it as bait. Links and dot-dot paths can then
// lead from one to the other.
class PluginScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(extensions_);
    fs::create_directories(outside_);
    write(outside_ / "secret.txt", "outside");
    // This file lies beside the extensions directory, not in it, and is admitted command by
    // command: read_text_file may read it, while read_file may not.
    write(app_.root() / "data" / "org.kelvo" / "dev_extensions.json", "[]");
  }

  // The stream is a temporary, so the file is closed when the statement ends and a command can
  // read the text at once. The parent directory must exist already, since a failed open is not
  // reported.
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  // Calls as main, which is granted these plug-ins, so a refusal in these tests comes from a scope
  // or an argument and not from the window.
  InvokeResult call(const std::string& command, const json& args) {
    return app_.invoke("main", command, args);
  }

  // Must stay the first member: the paths below are initialised from its root, and extensions_ in
  // turn from data_.
  TestApp app_;
  fs::path data_ = app_.root() / "data" / "org.kelvo";
  fs::path extensions_ = data_ / "extensions";
  fs::path outside_ = app_.root() / "home";
};

TEST_F(PluginScopeTest, FileCommandsWorkInsideTheirScopes) {
  // Neither weather nor assets exists yet, so the call depends on the recursive option to create
  // both.
  auto made = call("plugin:fs|mkdir", {{"path", (extensions_ / "weather" / "assets").string()},
                                       {"options", {{"recursive", true}}}});
  ASSERT_TRUE(made) << made.error();
  const auto manifest = extensions_ / "weather" / "package.json";
  auto written = call("plugin:fs|write_text_file",
                      {{"path", manifest.string()}, {"contents", "{\"name\":1}"}});
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_file(manifest), "{\"name\":1}");

  auto text = call("plugin:fs|read_text_file", {{"path", manifest.string()}});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "{\"name\":1}");
  auto bytes = call("plugin:fs|read_file", {{"path", manifest.string()}});
  ASSERT_TRUE(bytes) << bytes.error();
  // The reply holds one element per byte, and {"name":1} has ten.
  EXPECT_EQ(bytes->size(), 10u);
  EXPECT_EQ((*bytes)[0], '{');

  auto listing = call("plugin:fs|read_dir", {{"path", (extensions_ / "weather").string()}});
  ASSERT_TRUE(listing) << listing.error();
  std::vector<std::string> names;
  for (const auto& entry : *listing) names.push_back(entry["name"]);
  // Directory entries come in no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"assets", "package.json"}));

  // A failed call becomes a null value, which equals neither true nor false, so a refusal cannot
  // pass for "does not exist".
  EXPECT_EQ(call("plugin:fs|exists", {{"path", manifest.string()}}).value_or(json()), true);
  EXPECT_EQ(call("plugin:fs|exists", {{"path", (extensions_ / "none").string()}}).value_or(json()),
            false);
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", (data_ / "dev_extensions.json").string()}})
                .value_or(json()),
            "[]");
}

TEST_F(PluginScopeTest, FileCommandsRefuseWhatTheirScopesDoNotAdmit) {
  // The link itself lies in the admitted directory while its target does not, so a check on the
  // path as written would let it through.
  fs::create_symlink(outside_, extensions_ / "escape");
  struct Case {
    const char* name;
    const char* command;
    fs::path path;
  };
  // The dot-dot case climbs from extensions through org.kelvo and data to the root, then goes down
  // to home/secret.txt. It names a file that exists, so the refusal is not just a failed lookup.
  const std::vector<Case> cases = {
      {"a file outside", "plugin:fs|read_text_file", outside_ / "secret.txt"},
      {"through a link", "plugin:fs|read_text_file", extensions_ / "escape" / "secret.txt"},
      {"dot-dot out", "plugin:fs|read_file",
       extensions_ / ".." / ".." / ".." / "home" / "secret.txt"},
      {"relative", "plugin:fs|read_text_file", "extensions/x"},
      {"another scope's file", "plugin:fs|read_file", data_ / "dev_extensions.json"},
      {"stat has the global scope only", "plugin:fs|stat", extensions_},
      {"listing outside", "plugin:fs|read_dir", outside_},
      {"exists outside", "plugin:fs|exists", outside_ / "secret.txt"},
  };
  for (const auto& c : cases) {
    auto result = call(c.command, {{"path", c.path.string()}});
    ASSERT_FALSE(result) << c.name << ": " << *result;
    // Checking the text matters because some of these paths, such as the relative one, could also
    // fail for another reason.
    EXPECT_NE(result.error().get<std::string>().find("outside the allowed scope"),
              std::string::npos)
        << c.name;
  }

  // The file does not exist yet, so the scope has to be judged by the directory that would hold
  // it. Both targets lead to the same place, which is why one check afterwards covers them.
  for (const fs::path& target :
       {outside_ / "written.txt", extensions_ / "escape" / "written.txt"}) {
    auto written =
        call("plugin:fs|write_text_file", {{"path", target.string()}, {"contents", "x"}});
    EXPECT_FALSE(written) << target;
  }
  EXPECT_FALSE(fs::exists(outside_ / "written.txt"));
  auto made = call("plugin:fs|mkdir", {{"path", (extensions_ / "escape" / "made").string()}});
  EXPECT_FALSE(made);
  EXPECT_FALSE(fs::exists(outside_ / "made"));
}

TEST_F(PluginScopeTest, TheGlobalFileScopeCoversTheConfigurationDirectory) {
  // The global scope covers this directory. It is the only scope stat has, so stat works here
  // although it is refused for the extensions directory; the size of 2 is the text {}.
  const auto config = app_.root() / "config" / "org.kelvo";
  fs::create_directories(config);
  write(config / "settings.json", "{}");
  auto info = call("plugin:fs|stat", {{"path", (config / "settings.json").string()}});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["isFile"], true);
  EXPECT_EQ((*info)["size"], 2);
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", (config / "settings.json").string()}})
                .value_or(json()),
            "{}");
}

TEST_F(PluginScopeTest, BadArgumentsAreClearErrors) {
  auto missing = call("plugin:fs|read_text_file", json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `path` for command `plugin:fs|read_text_file`: command "
            "plugin:fs|read_text_file missing "
            "required key path");
  // The path is inside the scope, so the number given as contents is the only thing wrong with the
  // call.
  auto wrong =
      call("plugin:fs|write_text_file", {{"path", (extensions_ / "a").string()}, {"contents", 5}});
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().get<std::string>().find("invalid args `contents`"), std::string::npos);
}

TEST_F(PluginScopeTest, ShellRunsOnlyTheProgramsOfItsScopeAsRealChildren) {
  // With sh -c the argument after the script becomes $0. It comes back as "a b", so arguments
  // reach the child separately and are not joined and split again at spaces. The exit status 3 is
  // part of a successful reply, not an error.
  auto ran = call("plugin:shell|execute",
                  {{"program", "sh"}, {"args", {"-c", "echo \"$0\"; exit 3", "a b"}}});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ((*ran)["code"], 3);
  EXPECT_EQ((*ran)["stdout"], "a b\n");

  // bash or /bin/sh would create this file if it were started in spite of the refusal, which the
  // check after the loop would catch.
  const auto marker = outside_ / "ran";
  // Only the exact name sh is admitted: its full path and the name with a trailing space are
  // turned away like other programs.
  for (const char* program : {"bash", "/bin/sh", "touch", "sh "}) {
    auto refused = call("plugin:shell|execute",
                        {{"program", program}, {"args", {"-c", "touch " + marker.string()}}});
    ASSERT_FALSE(refused) << program;
    EXPECT_NE(refused.error().get<std::string>().find("program"), std::string::npos)
        << refused.error();
  }
  EXPECT_FALSE(fs::exists(marker));

  // The program is one that main may run, so it is the window that is refused, before the scope
  // has a say.
  auto from_hud =
      app_.invoke("hud", "plugin:shell|execute", {{"program", "sh"}, {"args", {"-c", "true"}}});
  ASSERT_FALSE(from_hud);
  EXPECT_EQ(from_hud.error(), "Command plugin:shell|execute not allowed by ACL");
}

TEST_F(PluginScopeTest, TheOpenerOpensWhatItsScopesAdmit) {
  // Lies in the same directory as secret.txt, yet open_path takes this file and refuses the other,
  // so the directory alone does not decide. Revealing secret.txt in its folder is still admitted.
  const auto shortcut = outside_ / "Editor.lnk";
  write(shortcut, "");
  ASSERT_TRUE(call("plugin:opener|open_url", {{"url", "mailto:dev@kelvo.org"}}));
  ASSERT_TRUE(
      call("plugin:opener|open_url", {{"url", "https://kelvo.org/docs"}, {"with", "firefox"}}));
  ASSERT_TRUE(call("plugin:opener|open_path", {{"path", shortcut.string()}}));
  ASSERT_TRUE(
      call("plugin:opener|reveal_item_in_dir", {{"path", (outside_ / "secret.txt").string()}}));
  ASSERT_TRUE(call("plugin:shell|open", {{"path", "https://kelvo.org"}}));

  EXPECT_FALSE(call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}));
  EXPECT_FALSE(call("plugin:opener|open_url", {{"url", "javascript:alert(1)"}}));
  EXPECT_FALSE(call("plugin:opener|open_path", {{"path", (outside_ / "secret.txt").string()}}));

  // The shell plug-in opens web, mail and telephone links in the default program, nothing else.
  for (const char* target : {"file:///etc/passwd", "/usr/bin/xterm", "smb://host/share", "-e"}) {
    auto refused = call("plugin:shell|open", {{"path", target}});
    ASSERT_FALSE(refused) << target;
    EXPECT_NE(
        refused.error().get<std::string>().find("opens only http, https, mailto and tel links"),
        std::string::npos);
  }
  // The address is admitted, so the refusal is about the argument itself; open_url of the opener
  // plug-in accepts a program name, as used above.
  auto with_program =
      call("plugin:shell|open", {{"path", "https://kelvo.org"}, {"with", "/bin/sh"}});
  ASSERT_FALSE(with_program);
  EXPECT_NE(with_program.error().get<std::string>().find("invalid args `with`"), std::string::npos);

  const auto opened = app_.opener().opened();
  // Five calls succeeded and five entries are recorded, in call order, so none of the refused ones
  // reached the opener.
  ASSERT_EQ(opened.size(), 5u);
  EXPECT_EQ(opened[0].target, "mailto:dev@kelvo.org");
  EXPECT_EQ(opened[1].with, "firefox");
  EXPECT_EQ(opened[2].kind, "path");
  // The opener receives the resolved path, so the expected one is resolved as well, in case the
  // temporary directory is reached through a link.
  EXPECT_EQ(fs::path(opened[2].target), fs::canonical(shortcut));
  EXPECT_EQ(opened[3].kind, "reveal");
  EXPECT_EQ(opened[4].target, "https://kelvo.org");
}

TEST_F(PluginScopeTest, HttpFetchReachesOnlyAdmittedAddresses) {
  kelvo::testing::LoopbackServer server;
  server.route("/hello", {kelvo::testing::http_response(200, "{\"hi\":true}")});
  auto fetched = call("plugin:http|fetch", {{"url", server.url("/hello")},
                                            {"method", "POST"},
                                            {"headers", {{"X-Probe", "1"}}},
                                            {"body", "ping"}});
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ((*fetched)["status"], 200);
  const auto body = (*fetched)["body"].get<std::vector<unsigned char>>();
  EXPECT_EQ(std::string(body.begin(), body.end()), "{\"hi\":true}");
  // The raw request as the server saw it, which shows that method and header went over the wire
  // and were not just accepted.
  const std::string sent = server.requests().back().raw;
  EXPECT_NE(sent.find("POST /hello"), std::string::npos);
  EXPECT_NE(sent.find("X-Probe: 1"), std::string::npos);

  const std::string port = std::to_string(server.port());
  // Both name the server's own port and path, so the refusal rests on the IPv6 host in one and on
  // the ftp scheme in the other.
  for (const std::string& url :
       {"http://[::1]:" + port + "/hello", "ftp://127.0.0.1:" + port + "/hello"}) {
    auto refused = call("plugin:http|fetch", {{"url", url}});
    ASSERT_FALSE(refused) << url;
    EXPECT_NE(refused.error().get<std::string>().find("not allowed by the scope"),
              std::string::npos)
        << refused.error();
  }
  // Sent as it stands, the line break in the value would begin a second header line.
  auto injected = call("plugin:http|fetch", {{"url", server.url("/hello")},
                                             {"headers", {{"X-A", "1\r\nX-Injected: 1"}}}});
  EXPECT_FALSE(injected);
  // The single request is the first fetch, so neither the refused addresses nor the bad header led
  // to any traffic for this path.
  EXPECT_EQ(server.requests_to("/hello"), 1u);
}

// The fetch waits on the network as a coroutine: with a single worker thread, a server that
// never answers must not hold up the other asynchronous calls.
TEST(PluginFetchTest, ASlowServerDoesNotBlockOtherAsyncCalls) {
  // Declared before the application and so destroyed after it: the connection is still stalled
  // when the application shuts down.
  kelvo::testing::LoopbackServer server;
  server.route("/slow", {.stall = true});
  // With a second worker, a fetch that blocked its thread would go unnoticed, because the other
  // calls could run beside it.
  TestApp app(TestAppOptions{.worker_threads = 1});
  // The fetch is still waiting when the application goes; its rejection must find the promise.
  auto fetch_reply = std::make_shared<std::promise<host::IpcReply>>();
  auto fetched = fetch_reply->get_future();
  // Goes to the application directly with a callback, since app.invoke returns the answer itself
  // and would wait here for one that never comes.
  app.app().invoke(
      {"main", app.app().windows().get("main")->url(), "plugin:http|fetch",
       std::make_shared<const json>(json{{"url", server.url("/slow")}})},
      [fetch_reply](host::IpcReply reply) { fetch_reply->set_value(std::move(reply)); });
  // Makes sure that the fetch has reached the server first; otherwise the calls below could finish
  // before it started and prove nothing.
  server.wait_for(1);

  for (int i = 0; i < 3; ++i) {
    auto answer = app.invoke("main", "calculator_evaluate", {{"query", "40 + 2"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)[0]["value"], "42");
  }
  // A wait of zero seconds only polls. A timeout shows that the fetch was still open while all
  // three answers came in.
  EXPECT_EQ(fetched.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

}  // namespace
}  // namespace kelvo::testing
