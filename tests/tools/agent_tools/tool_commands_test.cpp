/*
 * Drives the agent tool commands through a running test app, as a page would, and checks the
 * replies and errors they give. The first tests cover the tool list, how an extension's tools
 * enter and leave it, and who may run a builtin. The rest call web-fetch with name lookup and
 * connecting swapped out: a name resolves from a table, the app checks that answer, and the
 * approved connection is recorded and then led to a loopback server. So a test can compare what
 * was asked for, where it was meant to go and what arrived.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "kelvo/host/managed_state.h"
#include "kelvo/network/outbound_routes.h"
#include "loopback_server.h"
#include "test_app.h"

namespace kelvo::agent_tools {
namespace {

using kelvo::Json;

// The built-in catalogue right after start-up, word for word: what models read.
constexpr std::string_view kBuiltinCatalogue = R"json([
{"id":"calculator","name":"Calculator","description":"Evaluate a mathematical expression.",
 "parameters":{"properties":{"expression":{"description":"Math expression to evaluate, e.g. '2 + 2 * 3'","type":"string"}},"required":["expression"],"type":"object"},
 "source":"builtin","fullyQualifiedId":"builtin:calculator"},
{"id":"clipboard-read","name":"Clipboard Read","description":"Read the current text content of the system clipboard.",
 "parameters":{"properties":{},"type":"object"},
 "source":"builtin","fullyQualifiedId":"builtin:clipboard-read"},
{"id":"clipboard-write","name":"Clipboard Write","description":"Write text to the system clipboard.",
 "parameters":{"properties":{"text":{"description":"The text to write to the clipboard.","type":"string"}},"required":["text"],"type":"object"},
 "source":"builtin","fullyQualifiedId":"builtin:clipboard-write"},
{"id":"fs-read","name":"Read File","description":"Read the contents of a UTF-8 text file at the given path.",
 "parameters":{"properties":{"path":{"description":"Absolute path to the file.","type":"string"}},"required":["path"],"type":"object"},
 "source":"builtin","fullyQualifiedId":"builtin:fs-read"},
{"id":"fs-write","name":"Write File","description":"Write UTF-8 text to a file at the given path. Overwrites existing files.",
 "parameters":{"properties":{"content":{"description":"Text content to write.","type":"string"},"path":{"description":"Absolute path to the file.","type":"string"}},"required":["path","content"],"type":"object"},
 "source":"builtin","fullyQualifiedId":"builtin:fs-write"},
{"id":"notes-append","name":"Append to Note","description":"Add a new line of text to the end of an existing note, found by id or exact title. Use this for 'add X to my Y note' or 'log this in my daily note' requests, instead of notes-create, when the note already exists. Look it up with notes-search/notes-list first if you don't already know its id or exact title.",
 "parameters":{"properties":{"idOrTitle":{"description":"The note's id, or its exact title.","type":"string"},"text":{"description":"Text to append as a new line.","type":"string"}},"required":["idOrTitle","text"],"type":"object"},
 "source":"builtin","fullyQualifiedId":"builtin:notes-append"},
{"id":"notes-create","name":"Create Note","description":"Create a new note. Use this when the user asks you to save, write down, jot down, or remember something as a note — e.g. 'save this as a note', 'write this down', 'make a note titled X with...'. This is for documents the user wants to read and edit later, not for facts about the user themselves (use the memory tools for that).",
 "parameters":{"properties":{"body":{"description":"The note's Markdown content. Defaults to empty.","type":"string"},"title":{"description":"The note's title.","type":"string"}},"required":["title"],"type":"object"},
 "source":"builtin","fullyQualifiedId":"builtin:notes-create"},
{"id":"notes-get","name":"Get Note","description":"Fetch a single note's full content by id (from notes-search / notes-list) or by its exact title. Call this before answering questions about a specific note's content — notes-search/notes-list only return short snippets, not the full body.",
 "parameters":{"properties":{"idOrTitle":{"description":"The note's id, or its exact title.","type":"string"}},"required":["idOrTitle"],"type":"object"},
 "source":"builtin","fullyQualifiedId":"builtin:notes-get"},
{"id":"notes-list","name":"List Notes","description":"Browse the user's most recent notes (pinned notes first, then newest-edited first), without a search query. Use this for open-ended requests like 'what are my notes' or 'show me my pinned notes', or when notes-search returns nothing and you want to check what exists at all.",
 "parameters":{"properties":{"limit":{"description":"Max notes to return (default 20).","type":"number"}},"type":"object"},
 "source":"builtin","fullyQualifiedId":"builtin:notes-list"},
{"id":"notes-search","name":"Search Notes","description":"Search the user's Notes by title AND body content (not just title). Use this whenever the user asks you to find, recall, or reference something they previously wrote down — e.g. 'what did I write about the Q3 roadmap', 'find my notes on the trip', 'do I have a note about X'. Returns matching notes with a short snippet; call notes-get with the returned id for the full body before answering.",
 "parameters":{"properties":{"limit":{"description":"Max results to return (default 10).","type":"number"},"query":{"description":"Search query.","type":"string"}},"required":["query"],"type":"object"},
 "source":"builtin","fullyQualifiedId":"builtin:notes-search"},
{"id":"ocr-image","name":"Read Text From Image (OCR)","description":"Extracts and recognizes text from a local image file using on-device OCR.",
 "parameters":{"properties":{"path":{"description":"Absolute filesystem path to the image file to read text from.","type":"string"}},"required":["path"],"type":"object"},
 "source":"builtin","fullyQualifiedId":"builtin:ocr-image"},
{"id":"search","name":"Search Launcher Index","description":"Search the launcher's index of installed apps and commands.",
 "parameters":{"properties":{"limit":{"description":"Max results to return (default 10).","type":"number"},"query":{"description":"Search query.","type":"string"}},"required":["query"],"type":"object"},
 "source":"builtin","fullyQualifiedId":"builtin:search"},
{"id":"shell-exec","name":"Run Shell Command","description":"Execute a command and return stdout, stderr, and exit code.",
 "parameters":{"properties":{"args":{"description":"Arguments.","items":{"type":"string"},"type":"array"},"command":{"description":"Executable to run.","type":"string"},"cwd":{"description":"Working directory (optional).","type":"string"}},"required":["command"],"type":"object"},
 "source":"builtin","fullyQualifiedId":"builtin:shell-exec"},
{"id":"web-fetch","name":"Fetch URL","description":"Perform an HTTP request and return the response.",
 "parameters":{"properties":{"body":{"description":"Request body.","type":"string"},"headers":{"description":"String-string headers.","type":"object"},"method":{"description":"HTTP method (default GET).","type":"string"},"timeoutMs":{"description":"Timeout in milliseconds.","type":"number"},"url":{"description":"Absolute http(s) URL.","type":"string"}},"required":["url"],"type":"object"},
 "source":"builtin","fullyQualifiedId":"builtin:web-fetch"},
{"id":"web-search","name":"Web Search","description":"Search the live internet for recent news, facts, and documentation.",
 "parameters":{"properties":{"limit":{"description":"Maximum number of results to return (default: 5)","type":"number"},"query":{"description":"Search query or keywords","type":"string"}},"required":["query"],"type":"object"},
 "source":"builtin","fullyQualifiedId":"builtin:web-search"}
])json";
// Must equal the number of entries in the catalogue above. The tests also use it as the index of
// the first extension tool, since builtins are listed first, so a new builtin means changing both.
constexpr std::size_t kBuiltinCount = 15;

class ToolCommandsTest : public ::testing::Test {
 protected:
  // Built anew for each test, so tools registered by one test are not in the list another one
  // reads.
  testing::TestApp app_;
};

TEST_F(ToolCommandsTest, TheCatalogueAfterStartUpListsTheBuiltinsWordForWord) {
  const auto listed = app_.invoke("main", "agents_tools_list");
  ASSERT_TRUE(listed);
  // Comparing dumped text checks the order of keys as well as their values. Parsing the expected
  // text first drops the line breaks and indentation it has for reading.
  EXPECT_EQ(listed->dump(), Json::parse(kBuiltinCatalogue).dump());
}

TEST_F(ToolCommandsTest, AnExtensionsListIsReplacedWholeInEitherForm) {
  // One list mixes both accepted forms: an object, whose unknown key "extra" is ignored, and an
  // array holding id, name, description and parameters by position. "b" is given before "a" so
  // that the sorted listing below proves something.
  const Json tools = Json::parse(R"([
    {"id":"b","name":"B","description":"second","parameters":{"type":"object"},"extra":1},
    ["a","A","first",null]])");
  ASSERT_TRUE(app_.invoke("main", "agents_tools_register_tier2",
                          {{"extensionId", "ext.one"}, {"tools", tools}}));
  // A second owner, whose tool must stay in place while the first owner's list is refused,
  // replaced and emptied further down.
  ASSERT_TRUE(app_.invoke(
      "main", "agents_tools_register_tier2",
      {{"extensionId", "ext.two"}, {"tools", Json::array({Json::array({"c", "C", "third", 1})})}}));
  auto listed = app_.invoke("main", "agents_tools_list");
  ASSERT_TRUE(listed);
  std::vector<std::string> ids;
  for (const auto& descriptor : *listed) ids.push_back(descriptor["fullyQualifiedId"]);
  // Drops the first 15 entries, the builtins, and leaves the extension tools in listing order.
  ids.erase(ids.begin(), ids.begin() + kBuiltinCount);
  EXPECT_EQ(ids, (std::vector<std::string>{"ext.one:a", "ext.one:b", "ext.two:c"}));
  // Index 15 is the first entry after the builtins. It came in as an array with null parameters,
  // and the null is kept instead of becoming an empty object.
  EXPECT_EQ((*listed)[kBuiltinCount].dump(),
            R"({"id":"a","name":"A","description":"first","parameters":null,)"
            R"("source":{"extensionId":"ext.one"},"fullyQualifiedId":"ext.one:a"})");

  struct Refused {
    Json tools;
    std::string message;
  };
  // One case for each way a tool can fail to parse: an array one element short, an object without
  // parameters, and an id that is a number.
  const std::vector<Refused> refused{
      {Json::array({Json::array({"d", "D", "x"})}),
       "invalid length 3, expected struct ManifestTool with 4 elements"},
      {Json::array({{{"id", "d"}, {"name", "D"}, {"description", "x"}}}),
       "missing field `parameters`"},
      {Json::array({{{"id", 1}, {"name", "D"}, {"description", "x"}, {"parameters", {}}}}),
       "invalid type"},
  };
  for (const auto& [bad, message] : refused) {
    const auto outcome = app_.invoke("main", "agents_tools_register_tier2",
                                     {{"extensionId", "ext.one"}, {"tools", bad}});
    ASSERT_FALSE(outcome) << bad.dump();
    // Searches for a part of the dumped error, so the check does not depend on the fields or
    // wording around it.
    EXPECT_NE(outcome.error().dump().find(message), std::string::npos) << outcome.error().dump();
  }
  // A colon joins the owner to the tool id in a fully qualified id, so an id that contained one,
  // such as "ext.one:x:y", could be split in two ways.
  const auto colon = app_.invoke(
      "main", "agents_tools_register_tier2",
      {{"extensionId", "ext.one"}, {"tools", Json::array({Json::array({"x:y", "X", "x", {}})})}});
  ASSERT_FALSE(colon);
  EXPECT_NE(colon.error().dump().find("tool id 'x:y' must not contain ':'"), std::string::npos);

  // Registration replaces the whole list, so an empty list takes away the tools of ext.one without
  // an unregister call.
  ASSERT_TRUE(app_.invoke("main", "agents_tools_register_tier2",
                          {{"extensionId", "ext.one"}, {"tools", Json::array()}}));
  // Unregistering an owner that never registered succeeds and leaves the list as it was.
  ASSERT_TRUE(
      app_.invoke("main", "agents_tools_unregister_tier2", {{"extensionId", "never.registered"}}));
  listed = app_.invoke("main", "agents_tools_list");
  // 15 builtins and the one tool of ext.two make 16; ext.one no longer adds anything.
  EXPECT_EQ(listed->size(), kBuiltinCount + 1);
  EXPECT_EQ(listed->back()["fullyQualifiedId"], "ext.two:c");
  ASSERT_TRUE(app_.invoke("main", "agents_tools_unregister_tier2", {{"extensionId", "ext.two"}}));
  EXPECT_EQ(app_.invoke("main", "agents_tools_list")->size(), kBuiltinCount);
}

TEST_F(ToolCommandsTest, ABuiltinRunsByItsBareIdAndOnlyForTheAppsOwnPages) {
  const Json call = {{"id", "calculator"}, {"args", {{"expression", "6 * 7"}}}};
  // The result is the JSON number 42; a string would dump with quotes around it.
  EXPECT_EQ(app_.invoke("main", "agents_invoke_builtin_tool", call)->dump(), "42");
  auto prefixed = call;
  // The fully qualified id from the listing is not accepted here: the whole text is taken as a
  // bare id, and the error repeats it unchanged.
  prefixed["id"] = "builtin:calculator";
  const auto missing = app_.invoke("main", "agents_invoke_builtin_tool", prefixed);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().dump().find("builtin tool 'builtin:calculator' not found"),
            std::string::npos);
  // The same call that succeeded above, now made from an extension's page. It is refused by the
  // command permissions, so the error is a plain string and not a tool error with fields.
  const auto from_extension = app_.invoke_from("main", "kelvo-extension://weather/index.html",
                                               "agents_invoke_builtin_tool", call);
  ASSERT_FALSE(from_extension);
  EXPECT_EQ(from_extension.error(), "Command agents_invoke_builtin_tool not allowed by ACL");
}

// Names resolve to chosen addresses, and a connection meant for a checked
// address is carried to the loopback server, which records where it was meant to go.
class ChosenAnswers final : public network::NameResolver {
 public:
  // Ignores the port and looks the host up by its exact text, so "localhost." with its final dot
  // needs an entry of its own. A name without an entry fails the lookup instead of giving an empty
  // list.
  kelvo::Expected<std::vector<std::string>, std::string> resolve(const std::string& host,
                                                                 std::uint16_t) override {
    const auto found = answers.find(host);
    if (found == answers.end()) return kelvo::Unexpected(std::string("no such name"));
    return found->second;
  }
  // Public so that a test can change what a name resolves to between two fetches. It has no lock,
  // so it must not change while a fetch is running.
  std::map<std::string, std::vector<std::string>> answers;
};

// The app's outbound connections carried to one loopback server, each
// recorded as the checked address and port it was meant for; web-fetch
// called as a model's tool call would.
class RoutedFetches {
 public:
  // Puts the resolver and a connecting callback in place of the app's own routes. The callback
  // holds a pointer to this object, so this object must outlive the fetches made through it. The
  // server's port is copied and needs no such care.
  RoutedFetches(testing::TestApp& app, const testing::LoopbackServer& server,
                std::map<std::string, std::vector<std::string>> answers)
      : resolver(std::make_shared<ChosenAnswers>()), app_(app) {
    resolver->answers = std::move(answers);
    app_.app().state().try_get<network::OutboundRoutes>()->replace(
        {resolver,
         [this, port = server.port()](const std::string& address, std::uint16_t meant_port) {
           // Taken here and in the two accessors below, so a connection made on another thread
           // cannot change the list while the test reads or clears it.
           const std::lock_guard lock(mutex_);
           connected_.push_back(address + " " + std::to_string(meant_port));
           return std::pair<std::string, std::uint16_t>{"127.0.0.1", port};
         },
         {}});
  }

  testing::InvokeResult fetch_with(const Json& args) {
    return app_.invoke("main", "agents_invoke_builtin_tool", {{"id", "web-fetch"}, {"args", args}});
  }
  testing::InvokeResult fetch(const std::string& url) { return fetch_with({{"url", url}}); }

  // Returns a copy made under the lock, so the caller can compare it while later connections are
  // added.
  std::vector<std::string> connected() {
    const std::lock_guard lock(mutex_);
    return connected_;
  }
  // Starts the record afresh, so that the next check sees the connections of one fetch alone.
  void forget_connections() {
    const std::lock_guard lock(mutex_);
    connected_.clear();
  }

  // Shared with the installed routes, so a change to its answers takes effect at the app's next
  // lookup without installing the routes again.
  const std::shared_ptr<ChosenAnswers> resolver;

 private:
  testing::TestApp& app_;
  std::mutex mutex_;
  std::vector<std::string> connected_;
};

// A refused fetch's developer detail; "(fetched)" for one that was not refused.
std::string detail(const testing::InvokeResult& reply) {
  // The placeholder turns an unexpected success into a readable mismatch in the test output, and
  // avoids reading an error that a successful reply does not have.
  return reply ? std::string("(fetched)") : reply.error()["developerDetail"].get<std::string>();
}

TEST_F(ToolCommandsTest, WebFetchReachesPublicAddressesOnlyAcrossEveryRedirect) {
  testing::LoopbackServer server;
  RoutedFetches routes(app_, server,
                       {{"public.example", {"93.184.216.34"}},
                        {"inward.example", {"127.0.0.1"}},
                        {"localhost.", {"127.0.0.1"}}});
  // The byte E9 is "é" in ISO-8859-1. The reply below must hold C3 A9, its UTF-8 form, which shows
  // that the declared charset was used to convert the body.
  server.route("/page", {testing::http_response(
                            200, "caf\xe9", "Content-Type: text/plain; charset=iso-8859-1\r\n")});
  const auto page = routes.fetch("http://public.example/page");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ((*page)["body"], "caf\xc3\xa9");
  EXPECT_EQ((*page)["status"], 200);
  // One connection, to the address the name resolved to and on port 80, the default for http when
  // the URL names no port.
  EXPECT_EQ(routes.connected(), std::vector<std::string>{"93.184.216.34 80"});

  // A second listener stands for another service on this machine: nothing reaches it.
  testing::LoopbackServer other_service;
  // Builds the refusal expected for an address written in the URL itself. The address is given in
  // its normal form, whatever spelling the URL used.
  const auto loopback = [](std::string_view address) {
    return "Requests to private or loopback address '" + std::string(address) + "' are not allowed";
  };
  const std::vector<std::pair<std::string, std::string>> refused{
      {"http://127.0.0.1:" + std::to_string(other_service.port()) + "/", loopback("127.0.0.1")},
      {"http://127.1/", loopback("127.0.0.1")},
      {"http://0x7f000001/", loopback("127.0.0.1")},
      {"http://[::1]/", loopback("::1")},
      {"http://localhost./", "Requests to localhost are not allowed"},
      {"http://inward.example/",
       "Permission denied: Requests to loopback, link-local, or metadata address "
       "'inward.example' are not allowed"},
      {"http://169.254.169.254/latest/meta-data/", loopback("169.254.169.254")},
      {"http://10.0.0.1/", loopback("10.0.0.1")},
  };
  // Each target is tried twice. Fetched directly, it must fail before any connection. Behind a
  // redirect, the public first hop makes one connection and the refused second hop adds none, so
  // the check has to run again for each hop.
  for (const auto& [target, text] : refused) {
    routes.forget_connections();
    EXPECT_EQ(detail(routes.fetch(target)), text) << target;
    EXPECT_TRUE(routes.connected().empty()) << target;
    // Setting the route again on each pass points the same path at the next target.
    server.route("/hop", {testing::redirect_response(302, target)});
    routes.forget_connections();
    EXPECT_EQ(detail(routes.fetch("http://public.example/hop")), text) << target;
    EXPECT_EQ(routes.connected(), std::vector<std::string>{"93.184.216.34 80"}) << target;
  }
  // The first target carries this listener's port, so a connection that went around the recorded
  // route would be counted here.
  EXPECT_EQ(other_service.connections(), 0u);
}

TEST_F(ToolCommandsTest, WebFetchKeepsCredentialsToTheirOriginAndFollowsNineRedirects) {
  testing::LoopbackServer server;
  RoutedFetches routes(app_, server,
                       {{"public.example", {"93.184.216.34"}}, {"other.example", {"8.8.8.8"}}});
  // The first redirect is relative and stays on public.example; the second names another host.
  // Both hosts lead to the same loopback server, so one server sees the whole chain.
  server.route("/start", {testing::redirect_response(302, "/same")});
  server.route("/same", {testing::redirect_response(307, "http://other.example/away")});
  server.route("/away", {testing::http_response(200, "there")});
  const Json credentials = {{"Authorization", "Bearer a"},
                            {"Cookie", "session=b"},
                            {"Proxy-Authorization", "Basic c"},
                            {"X-Plain", "kept"}};
  const auto reply =
      routes.fetch_with({{"url", "http://public.example/start"}, {"headers", credentials}});
  ASSERT_TRUE(reply) << reply.error();
  const auto requests = server.requests();
  // Requests are kept in order of arrival: /start, /same, then /away on the other host.
  ASSERT_EQ(requests.size(), 3u);
  for (const char* name : {"authorization", "cookie", "proxy-authorization", "x-plain"}) {
    EXPECT_TRUE(requests[0].header(name)) << name;
    EXPECT_TRUE(requests[1].header(name)) << name;  // the same origin
    // After the change of host the three credential headers must be gone, while x-plain must still
    // be there. That rules out an implementation that simply drops all the caller's headers.
    EXPECT_EQ(requests[2].header(name).has_value(), std::string_view(name) == "x-plain") << name;
  }

  // Nine redirects are followed; the tenth fails the call.
  for (int hop = 0; hop < 10; ++hop)
    server.route("/r" + std::to_string(hop),
                 {testing::redirect_response(302, "/r" + std::to_string(hop + 1))});
  // Replaces the redirect the loop set for /r9. Now /r0 to /r8 redirect, which makes nine, and /r9
  // answers.
  server.route("/r9", {testing::http_response(200, "nine")});
  const auto nine = routes.fetch("http://public.example/r0");
  ASSERT_TRUE(nine) << nine.error();
  EXPECT_EQ((*nine)["body"], "nine");
  // With /r9 redirecting again the chain is ten long.
  server.route("/r9", {testing::redirect_response(302, "/r10")});
  // The page at the end of the chain exists, so the failure below can come from the redirect limit
  // and not from a missing route.
  server.route("/r10", {testing::http_response(200, "ten")});
  const auto ten = routes.fetch("http://public.example/r0");
  ASSERT_FALSE(ten);
  EXPECT_EQ(ten.error()["developerDetail"], "Too many redirects");
}

// A connection kept after a whole answer serves the next fetch only when the
// hop's target passes the checks again and is the exact target it was opened
// for; a body cut short leaves none behind.
TEST_F(ToolCommandsTest, WebFetchReusesAConnectionOnlyForItsExactCheckedTarget) {
  testing::LoopbackServer server;
  RoutedFetches routes(app_, server, {{"public.example", {"93.184.216.34"}}});
  server.route("/kept", testing::kept_response(200, "kept"));
  // Ten bytes more than 1 MiB, just enough for the body to be cut.
  server.route("/long", testing::kept_response(200, std::string((1u << 20) + 10, 'l')));
  testing::Reply inward_hop;
  // Written out by hand because this redirect must leave its connection open. The zero
  // Content-Length lets the client know that the answer is whole without waiting for a close.
  inward_hop.bytes =
      "HTTP/1.1 302 Found\r\nLocation: http://10.0.0.1/\r\nContent-Length: 0\r\n\r\n";
  inward_hop.keep_open = true;
  server.route("/hop", inward_hop);

  for (int i = 0; i < 3; ++i)
    EXPECT_EQ((*routes.fetch("http://public.example/kept"))["body"], "kept");
  // Three fetches over one connection: the first opened it and the other two reused it.
  EXPECT_EQ(server.connections(), 1u);
  // Its first hop on the kept connection, the refused second hop on none.
  EXPECT_EQ(detail(routes.fetch("http://public.example/hop")),
            "Requests to private or loopback address '10.0.0.1' are not allowed");
  EXPECT_EQ(server.connections(), 1u);
  // The unchanged count above and this request together show that the first hop really went out,
  // over the connection already open.
  EXPECT_EQ(server.requests_to("/hop"), 1u);

  // The name now answers a private address: refused before any connection, the kept one unused.
  routes.resolver->answers["public.example"] = {"10.0.0.7"};
  // The host is resolved and checked again although an open connection to its earlier address
  // exists. Reusing by name alone would have sent this request out.
  EXPECT_EQ(detail(routes.fetch("http://public.example/kept")),
            "Permission denied: Requests to private address 'public.example' require network:lan");
  // Still the three requests from the loop, so the refused fetch sent nothing.
  EXPECT_EQ(server.requests_to("/kept"), 3u);
  // Another public address is another target: a connection of its own.
  routes.resolver->answers["public.example"] = {"93.184.216.35"};
  ASSERT_TRUE(routes.fetch("http://public.example/kept"));
  EXPECT_EQ(server.connections(), 2u);
  // Only new connections pass through the recording callback. The reused ones and the refused
  // fetch leave no entry, so two fetched addresses make two entries.
  EXPECT_EQ(routes.connected(), (std::vector<std::string>{"93.184.216.34 80", "93.184.216.35 80"}));

  // The cut body's connection is closed with the rest unread; the next fetch opens another.
  const auto cut = routes.fetch("http://public.example/long");
  // A cut body is still a successful fetch; the marker at its end is the sign that something is
  // missing.
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_TRUE((*cut)["body"].get<std::string>().ends_with("[body cut at 1 MiB]\n"));
  ASSERT_TRUE(routes.fetch("http://public.example/kept"));
  // The fetch of /long reused the second connection, which was then closed, so the last fetch had
  // to open the third.
  EXPECT_EQ(server.connections(), 3u);
}

// A body is read to 1 MiB and no further: cut on a character boundary, marked.
TEST_F(ToolCommandsTest, WebFetchCutsALongBodyAtOneMebibyteWithAMarker) {
  testing::LoopbackServer server;
  RoutedFetches routes(app_, server, {{"public.example", {"93.184.216.34"}}});
  // 1,048,576 bytes. The cap counts the bytes of the body and leaves out the marker added after a
  // cut.
  constexpr std::size_t kCap = 1u << 20;
  // Exactly at the cap, so nothing is lost and no marker may be added.
  const std::string exact(kCap, 'a');
  // A two-byte character straddling the cap, then 11 MiB more: past the old refusal too.
  const std::string straddling =
      std::string(kCap - 1, 'b') + "\xc3\xa9" + std::string(11u << 20, 'c');
  // Declares UTF-8, so the expected bodies can be compared byte for byte with what the server
  // sent.
  const std::string utf8 = "Content-Type: text/plain; charset=utf-8\r\n";
  struct Case {
    std::string path;
    std::string reply;
    std::string body;  // expected
    unsigned status;
  };
  // In the straddling body, byte 1,048,576 is the first half of "é". Keeping it would leave a
  // broken character, so the expected text stops at the 1,048,575 letters before it and then has
  // the marker. The chunked and the 404 replies must be cut at the same place.
  const std::vector<Case> cases{
      {"/exact", testing::http_response(200, exact, utf8), exact, 200},
      {"/straddling", testing::http_response(200, straddling, utf8),
       std::string(kCap - 1, 'b') + "\n[body cut at 1 MiB]\n", 200},
      {"/chunked", testing::chunked_response(200, straddling, 65536),
       std::string(kCap - 1, 'b') + "\n[body cut at 1 MiB]\n", 200},
      {"/missing", testing::http_response(404, straddling, utf8),
       std::string(kCap - 1, 'b') + "\n[body cut at 1 MiB]\n", 404},
  };
  for (const auto& c : cases) {
    server.route(c.path, {c.reply});
    const auto reply = routes.fetch("http://public.example" + c.path);
    ASSERT_TRUE(reply) << c.path << ": " << reply.error();
    EXPECT_EQ((*reply)["status"], c.status) << c.path;
    const auto body = (*reply)["body"].get<std::string>();
    // Compared before the content, so a wrong cut shows up as two numbers.
    EXPECT_EQ(body.size(), c.body.size()) << c.path;
    // Compares inside EXPECT_TRUE so that a failure does not print two strings of a mebibyte each.
    EXPECT_TRUE(body == c.body) << c.path;
  }
}

}  // namespace
}  // namespace kelvo::agent_tools
