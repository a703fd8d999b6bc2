// The account service client against the loopback server: what each reply
// status becomes, the Retry-After and quota readings, and what never leaves;
// the pairing round trip and feedback against the fake account service.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "fake_account_service.h"
#include "kelvo/auth/api_client.h"
#include "kelvo/base/json.h"
#include "loopback_server.h"
#include "temp_directory.h"

namespace kelvo::auth {
namespace {

using testing::http_response;
using testing::LoopbackServer;

// Runs one client operation to its end on the calling thread. run() returns once the operation has
// no work left, so the future is ready by then, and get() rethrows anything the coroutine threw.
// Each call has its own io_context, so a connection the client keeps between calls must outlive
// the context it was opened under.
template <class T>
Expected<T, AppError> wait(boost::asio::awaitable<Expected<T, AppError>> operation) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(operation), boost::asio::use_future);
  io.run();
  return done.get();
}

// The time-outs are short so that a stalled server costs a test under a second; the loopback
// replies arrive well within them.
ApiClient client_for(const std::string& base) {
  ApiClientOptions options;
  options.base = base;
  options.connect_timeout = std::chrono::milliseconds(500);
  options.request_timeout = std::chrono::milliseconds(800);
  return ApiClient(std::move(options));
}

// Joins kind and message into one string, so a table row can pin both with a single comparison.
std::string outcome(const AppError& error) {
  return std::string(error.kind()) + " | " + error.message();
}

// Covers the failing replies to a pull, the unusable 200 bodies included. The request line and
// bearer are checked on each row too, so an error path cannot pass with a malformed request.
TEST(ApiClient, StatusTable) {
  struct Case {
    std::string name;
    unsigned status;
    std::string body;
    std::string headers;
    std::string expected;
  };
  // Retry-After is trimmed and may carry a plus sign, so " 30 " and "+30" both give 30 seconds,
  // while a date, a fraction or no header gives 60. The quota fields may be numbers or digit
  // strings, as in 900 and "950"; -1 and " 950" both read as 0. A server error quotes its body
  // only when there is one. Columns count from 1: the short body is 12 characters long, so the
  // missing field is reported at its closing brace, and column 38 comes right after the second
  // "hasMore", which ends at 37.
  const std::vector<Case> pull = {
      {"401", 401, "", "", "auth_failure | Authentication error: Token expired or invalid"},
      {"404", 404, "", "", "unknown | pull items failed: 404 Not Found"},
      {"503 body", 503, "down", "",
       "sync_server_unavailable | Sync server unavailable: pull items server unavailable (503 "
       "Service Unavailable): down"},
      {"599", 599, "", "",
       "sync_server_unavailable | Sync server unavailable: pull items server unavailable (599 "
       "<unknown status code>)"},
      {"422 empty", 422, "", "",
       "validation_failure | Validation error: Server rejected pull items: 422"},
      {"429 spaced", 429, "", "Retry-After:  30 \r\n",
       "sync_rate_limited | Sync rate limited: retry after 30s"},
      {"429 plus", 429, "", "Retry-After: +30\r\n",
       "sync_rate_limited | Sync rate limited: retry after 30s"},
      {"429 date", 429, "", "Retry-After: Wed, 21 Oct 2015 07:28:00 GMT\r\n",
       "sync_rate_limited | Sync rate limited: retry after 60s"},
      {"429 fraction", 429, "", "Retry-After: 1.5\r\n",
       "sync_rate_limited | Sync rate limited: retry after 60s"},
      {"429 none", 429, "", "", "sync_rate_limited | Sync rate limited: retry after 60s"},
      {"413 mixed", 413, R"({"usedBytes":900,"limitBytes":"950"})", "",
       "sync_quota_exceeded | Sync quota exceeded: used 900 bytes of 950 bytes"},
      {"413 bad numbers", 413, R"({"usedBytes":-1,"limitBytes":" 950"})", "",
       "sync_quota_exceeded | Sync quota exceeded: used 0 bytes of 0 bytes"},
      {"200 bad body", 200, R"({"items":[]})", "",
       "network_failure | Network error: pull page: missing field `hasMore` at line 1 column 12"},
      {"200 repeated key", 200, R"({"items":[],"hasMore":false,"hasMore":false,"serverVersion":1})",
       "",
       "network_failure | Network error: pull page.hasMore: repeated member \"hasMore\" at line 1 "
       "column 38"},
  };
  for (const auto& c : pull) {
    // A new server for each row keeps its request log to that row, so the count of one below also
    // shows that the client does not retry, not even on 429 or 503.
    LoopbackServer server;
    server.answer({http_response(static_cast<int>(c.status), c.body, c.headers)});
    const auto page = wait(client_for(server.url()).pull_items_since("t", -2, 500));
    // Must stop the test when a page did arrive, because the next line reads the error.
    ASSERT_FALSE(page) << c.name;
    EXPECT_EQ(outcome(page.error()), c.expected) << c.name;
    ASSERT_EQ(server.requests().size(), 1u);
    // The negative version is sent as given, neither clamped to 0 nor refused.
    EXPECT_EQ(server.requests()[0].target, "/api/sync/items?since=-2&limit=500");
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer t");
  }
}

// The same status means different things to different calls, so each row names the call it
// exercises. The lambdas turn the differing result types into text, which lets one table hold them
// all.
TEST(ApiClient, EncryptionStateAndLoginStatuses) {
  struct Case {
    std::string name;
    unsigned status;
    std::string body;
    std::function<std::string(const ApiClient&)> call;
    std::string expected;
  };
  // Two layers: the outer result says whether the request worked, the inner optional whether the
  // account has encryption state. A 404 is therefore a success without state, "none", and not an
  // error.
  auto state = [](const ApiClient& c) {
    auto r = wait(c.get_e2ee_state("t"));
    if (!r) return outcome(r.error());
    return std::string(*r ? "state" : "none");
  };
  auto finalize = [](const ApiClient& c) {
    auto r = wait(c.finalize_e2ee("t", 5));
    return r ? std::to_string(r->deleted_rows) : outcome(r.error());
  };
  auto cancel = [](const ApiClient& c) {
    auto r = wait(c.delete_e2ee_state("t"));
    return r ? std::string("ok") : outcome(r.error());
  };
  // An expired code arrives as a normal poll result with the status "expired", although the server
  // answered 410; other failures come back as errors.
  auto poll = [](const ApiClient& c) {
    auto r = wait(c.poll_auth("code"));
    return r ? r->status : outcome(r.error());
  };
  // 204 is unexpected when reading the state but is the success reply when deleting it, where 202
  // in turn is an error. A 409 on finalize takes the version from the body, 42 here, and falls
  // back to 0 when the body is empty.
  const std::vector<Case> cases = {
      {"state 404", 404, "", state, "none"},
      {"state 204", 204, "", state, "unknown | GET /api/sync/e2ee/state unexpected status 204"},
      {"state without keyVersion", 200, R"({"enrolledAt":"t"})", state,
       "network_failure | Network error: encryption state.keyVersion: missing"},
      {"state 200", 200, R"({"keyVersion":1,"enrolledAt":"t"})", state, "state"},
      {"delete 202", 202, "", cancel, "unknown | DELETE /api/sync/e2ee/state status 202 Accepted"},
      {"delete 204", 204, "", cancel, "ok"},
      {"finalize 409", 409, R"({"plaintextMaxVersion":42})", finalize,
       "sync_finalize_behind | Sync finalize behind: plaintext max version 42"},
      {"finalize 409 empty", 409, "", finalize,
       "sync_finalize_behind | Sync finalize behind: plaintext max version 0"},
      {"poll 410", 410, "", poll, "expired"},
      {"poll 500", 500, "", poll,
       "auth_failure | Authentication error: Auth poll failed: 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    LoopbackServer server;
    server.answer({http_response(static_cast<int>(c.status), c.body)});
    // A non-fatal check, so one wrong row does not hide the rows after it.
    EXPECT_EQ(c.call(client_for(server.url())), c.expected) << c.name;
  }
}

// Adds the expected path to each row, because the pairing calls differ in how they build it: the
// bare collection, an id below it, or an id followed by /approve.
TEST(ApiClient, PairingAndFeedbackStatuses) {
  struct Case {
    std::string name;
    unsigned status;
    std::string body;
    std::function<std::string(const ApiClient&)> call;
    std::string expected;
    std::string target;
  };
  auto list = [](const ApiClient& c) {
    auto r = wait(c.list_pairings("t"));
    return r ? std::to_string(r->size()) : outcome(r.error());
  };
  auto create = [](const ApiClient& c) {
    auto r = wait(c.create_pairing("t", {"Laptop", "cHVi"}));
    return r ? r->id + " " + r->expires_at : outcome(r.error());
  };
  // The space in the id is deliberate: the rows expect it as p%201 in the path. A missing sealed
  // seed prints as "-", which tells a pending reply from an approved one.
  auto poll = [](const ApiClient& c) {
    auto r = wait(c.poll_pairing("t", "p 1"));
    return r ? r->status + " " + r->sealed_seed.value_or("-") : outcome(r.error());
  };
  auto approve = [](const ApiClient& c) {
    auto r = wait(c.approve_pairing("t", "p1", {"sealed", "pub"}));
    return r ? std::string("ok") : outcome(r.error());
  };
  auto cancel = [](const ApiClient& c) {
    auto r = wait(c.cancel_pairing("t", "p1"));
    return r ? std::string("ok") : outcome(r.error());
  };
  // Sent without a token, and a 401 is reported as a plain submit failure, not as the
  // authentication error the pairing calls give.
  auto feedback = [](const ApiClient& c) {
    auto r = wait(c.submit_feedback(R"({"message":"hi"})", std::nullopt));
    return r ? std::string("ok") : outcome(r.error());
  };
  const std::string pairings = "/api/sync/e2ee/pairings";
  const std::string wrong_mode =
      "sync_e2ee_wrong_mode | Sync E2EE wrong mode: account is not in device-key mode";
  // A 404 means "not enrolled" on the collection but "pairing not found" once an id is in the
  // path. For list and poll a 409 is wrong mode whatever the body. For create and approve the
  // body's code decides, compared with exact case: "Sync.Pairing.Too-Many" is not recognised and
  // is quoted in a general conflict message, and a body that is not JSON leaves that message's
  // code empty. An approval refused without a status reads "unknown".
  const std::vector<Case> cases = {
      {"list 200", 200,
       R"([{"id":"a","deviceName":"d","devicePublicKey":"k","createdAt":"c","expiresAt":"e"}])",
       list, "1", pairings},
      {"list empty", 200, "[]", list, "0", pairings},
      {"list item lacks expiresAt", 200,
       R"([{"id":"a","deviceName":"d","devicePublicKey":"k","createdAt":"c"}])", list,
       "network_failure | Network error: pairing list[0].expiresAt: missing", pairings},
      {"list 401", 401, "", list, "auth_failure | Authentication error: Token expired or invalid",
       pairings},
      {"list 404", 404, "", list, "sync_e2ee_not_enrolled | Sync E2EE not enrolled", pairings},
      {"list 409", 409, "", list, wrong_mode, pairings},
      {"list 500", 500, "", list,
       "unknown | GET /api/sync/e2ee/pairings status 500 Internal Server Error", pairings},
      {"create 201", 201, R"({"id":"p9","expiresAt":"later","extra":1})", create, "p9 later",
       pairings},
      {"create too many", 409, R"({"code":"sync.pairing.too-many"})", create,
       "sync_pairing_too_many | Sync pairing too many", pairings},
      {"create wrong mode", 409, R"({"code":"sync.e2ee.wrong-mode"})", create, wrong_mode,
       pairings},
      {"create conflict not JSON", 409, "nope", create,
       "unknown | create pairing conflict: ", pairings},
      {"create conflict other code", 409, R"({"code":"Sync.Pairing.Too-Many"})", create,
       "unknown | create pairing conflict: Sync.Pairing.Too-Many", pairings},
      {"create 404", 404, "", create, "sync_e2ee_not_enrolled | Sync E2EE not enrolled", pairings},
      {"poll pending", 200, R"({"status":"pending"})", poll, "pending -", pairings + "/p%201"},
      {"poll approved", 200, R"({"status":"approved","approverPublicKey":"k","sealedSeed":"s"})",
       poll, "approved s", pairings + "/p%201"},
      {"poll without status", 200, "{}", poll,
       "network_failure | Network error: pairing poll reply.status: missing", pairings + "/p%201"},
      {"poll 404", 404, "", poll, "sync_pairing_not_found | Sync pairing not found",
       pairings + "/p%201"},
      {"poll 409", 409, "", poll, wrong_mode, pairings + "/p%201"},
      {"poll 418", 418, "", poll,
       "unknown | GET /api/sync/e2ee/pairings/p%201 status 418 I'm a teapot", pairings + "/p%201"},
      {"approve 204", 204, "", approve, "ok", pairings + "/p1/approve"},
      {"approve not pending", 409, R"({"code":"sync.pairing.not-pending","status":"expired"})",
       approve, "sync_pairing_not_pending | Sync pairing not pending: expired",
       pairings + "/p1/approve"},
      {"approve not pending, no status", 409, R"({"code":"sync.pairing.not-pending"})", approve,
       "sync_pairing_not_pending | Sync pairing not pending: unknown", pairings + "/p1/approve"},
      {"approve wrong mode", 409, R"({"code":"sync.e2ee.wrong-mode"})", approve, wrong_mode,
       pairings + "/p1/approve"},
      {"approve conflict empty", 409, "{}", approve,
       "unknown | approve pairing conflict: ", pairings + "/p1/approve"},
      {"approve 404", 404, "", approve, "sync_pairing_not_found | Sync pairing not found",
       pairings + "/p1/approve"},
      {"cancel 200", 200, "", cancel, "ok", pairings + "/p1"},
      {"cancel 202", 202, "", cancel,
       "unknown | DELETE /api/sync/e2ee/pairings/p1 status 202 Accepted", pairings + "/p1"},
      {"cancel 404", 404, "", cancel, "sync_pairing_not_found | Sync pairing not found",
       pairings + "/p1"},
      {"feedback 204", 204, "", feedback, "ok", "/api/feedback"},
      {"feedback 401", 401, "", feedback, "unknown | feedback submit failed: 401 Unauthorized",
       "/api/feedback"},
  };
  for (const auto& c : cases) {
    LoopbackServer server;
    server.answer({http_response(static_cast<int>(c.status), c.body)});
    EXPECT_EQ(c.call(client_for(server.url())), c.expected) << c.name;
    // Fatal, because the next line indexes the first request.
    ASSERT_EQ(server.requests().size(), 1u) << c.name;
    EXPECT_EQ(server.requests()[0].target, c.target) << c.name;
  }
  // Ids that would leave their segment never reach the wire.
  LoopbackServer server;
  const auto client = client_for(server.url());
  EXPECT_EQ(wait(client.cancel_pairing("t", "..")).error().kind(), "validation_failure");
  EXPECT_EQ(wait(client.poll_pairing("t", "")).error().kind(), "validation_failure");
  EXPECT_EQ(wait(client.approve_pairing("t", ".", {"s", "k"})).error().kind(),
            "validation_failure");
  // The server was given no reply and saw no request, so the three refusals above came from the
  // client's own check of "..", the empty id and ".".
  EXPECT_TRUE(server.requests().empty());
}

// Two devices pair through the fake: the bodies travel as written, each state
// answers as the service does, and feedback carries the bearer only when given one.
TEST(ApiClient, PairingRoundTripAndFeedbackThroughTheFake) {
  // Declared before the fake so that it is destroyed after it: the service's database file lives
  // in this directory.
  testing::TempDir dir;
  testing::FakeAccountService fake(dir.path() / "service.sqlite");
  // Makes the fake accept "t" as a bearer; the later call with "wrong" shows what other tokens
  // get.
  fake.control("POST", "/_control/token", R"({"token":"t"})");
  const auto client = client_for(fake.url());
  // Comes before enrolment on purpose, since pairings need an account in device-key mode, which
  // the next call sets up.
  EXPECT_EQ(wait(client.list_pairings("t")).error().kind(), "sync_e2ee_not_enrolled");
  sync_messages::E2eeStatePayload device_key;
  device_key.mode = "device-key";
  device_key.kcv = "a2N2";
  const auto enrolled = wait(client.post_e2ee_device_key("t", device_key));
  ASSERT_TRUE(enrolled) << enrolled.error().message();

  // The quotes in the device name check that it is escaped in the request and restored in the
  // listing below.
  const auto created = wait(client.create_pairing("t", {"Laptop \"two\"", "cHVibGlj"}));
  ASSERT_TRUE(created) << created.error().message();
  auto pending = wait(client.list_pairings("t"));
  ASSERT_TRUE(pending && pending->size() == 1u);
  EXPECT_EQ((*pending)[0].id, created->id);
  EXPECT_EQ((*pending)[0].device_name, "Laptop \"two\"");
  EXPECT_EQ((*pending)[0].device_public_key, "cHVibGlj");
  EXPECT_EQ((*pending)[0].expires_at, created->expires_at);
  EXPECT_EQ(wait(client.poll_pairing("t", created->id)).value().status, "pending");

  ASSERT_TRUE(wait(client.approve_pairing("t", created->id, {"c2VhbGVk", "YXBwcm92ZXI="})));
  // The second approval is refused and must not replace the first: the poll below still returns
  // the first sealed seed and key, not "x" and "y".
  EXPECT_EQ(wait(client.approve_pairing("t", created->id, {"x", "y"})).error().message(),
            "Sync pairing not pending: approved");
  const auto approved = wait(client.poll_pairing("t", created->id));
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->status, "approved");
  EXPECT_EQ(approved->sealed_seed, "c2VhbGVk");
  EXPECT_EQ(approved->approver_public_key, "YXBwcm92ZXI=");
  // The approved answer is given out once. The poll above received the seed, so this one already
  // finds the pairing consumed.
  EXPECT_EQ(wait(client.poll_pairing("t", created->id)).value().status, "consumed");

  const auto other = wait(client.create_pairing("t", {"Phone", "cHVi"}));
  ASSERT_TRUE(other);
  EXPECT_TRUE(wait(client.cancel_pairing("t", other->id)));
  // A cancelled pairing can still be polled and reports its state, whereas an id that never
  // existed is an error.
  EXPECT_EQ(wait(client.poll_pairing("t", other->id)).value().status, "cancelled");
  EXPECT_EQ(wait(client.cancel_pairing("t", "no such id")).error().kind(),
            "sync_pairing_not_found");
  // With one pairing consumed and one cancelled, five more are accepted and the next is refused.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(wait(client.create_pairing("t", {"d", "k"})));
  EXPECT_EQ(wait(client.create_pairing("t", {"d", "k"})).error().kind(), "sync_pairing_too_many");
  EXPECT_EQ(wait(client.list_pairings("wrong")).error().message(),
            "Authentication error: Token expired or invalid");

  ASSERT_TRUE(wait(client.submit_feedback(R"({"message":"a"})", std::nullopt)));
  ASSERT_TRUE(wait(client.submit_feedback(R"({"message":"b"})", std::string("t"))));
  // The bodies come back as strings, in the order sent, which shows that the client passes
  // feedback text through unchanged. Only the second submission had a token, so only it is marked
  // as carrying a bearer.
  EXPECT_EQ(fake.control("GET", "/_control/feedback"),
            Json::parse(R"([{"body":"{\"message\":\"a\"}","bearer":false},)"
                        R"({"body":"{\"message\":\"b\"}","bearer":true}])"));
}

// Requests to the service share one kept connection, copies of the client
// included; a connection the service dropped meanwhile is replaced unnoticed.
TEST(ApiClient, RequestsShareAKeptConnection) {
  testing::TempDir dir;
  testing::FakeAccountService fake(dir.path() / "service.sqlite");
  fake.control("POST", "/_control/token", R"({"token":"t"})");
  // Asking for the count opens a connection of its own, which the count includes; the differences
  // below allow for that.
  const auto connections = [&] { return fake.control("GET", "/_control/stats")["connections"]; };
  const auto before = connections().get<int>();
  const auto client = client_for(fake.url());
  // Copied before the first request, so the copy cannot merely have inherited a connection that
  // was already open: the two must share whatever holds it.
  const auto copy = client;
  // Ten requests alternate between the client and its copy, and the push below makes eleven, all
  // expected on a single connection.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(wait(client.pull_items_since("t", 0, 10)));
    ASSERT_TRUE(wait(copy.get_e2ee_state("t")));
  }
  // Builds a batch of one item. The two pushes use different ids so that the final item count can
  // tell them apart.
  const auto push_of = [](std::string id) {
    sync_messages::ItemPushBatchRequest request;
    request.device_id = "dev";
    request.items.push_back({std::move(id), "notes", "h", "p", std::nullopt});
    return request;
  };
  const auto first_push = wait(client.push_items_batch("t", push_of("a")));
  ASSERT_TRUE(first_push) << first_push.error().message();
  // One for the client, one for this count (control requests keep none).
  EXPECT_EQ(connections().get<int>() - before, 2);

  // Stopping the service closes the kept connection from its side while the client still holds it,
  // so the next request starts from a dead one.
  fake.kill();
  fake.start();
  // A new baseline, read after the restart, so the check does not depend on whether the service's
  // counter survived it.
  const auto restarted = connections().get<int>();
  ASSERT_TRUE(wait(client.pull_items_since("t", 0, 10)));
  const auto pushed = wait(client.push_items_batch("t", push_of("b")));
  ASSERT_TRUE(pushed) << pushed.error().message();
  // Again two: one replacement connection, shared by the pull and the push, and one for this
  // count.
  EXPECT_EQ(connections().get<int>() - restarted, 2);
  // Item "a" from before the restart and "b" from after it, so the push that followed the dropped
  // connection was stored.
  EXPECT_EQ(fake.items().size(), 2u);
}

TEST(ApiClient, WhatNeverLeaves) {
  // An empty base fails before sending; logout says nothing.
  const auto empty = client_for("");
  EXPECT_EQ(wait(empty.get_e2ee_state("t")).error().kind(), "network_failure");
  boost::asio::io_context io;
  // Driven by hand instead of through wait(), since there is no outcome to compare.
  auto leaving = boost::asio::co_spawn(io, empty.logout("t"), boost::asio::use_future);
  io.run();
  // get() would rethrow an exception from the coroutine, so this line is the check that logout
  // stays quiet even though it cannot reach a service.
  leaving.get();
  // No bearer in the clear off the machine.
  EXPECT_EQ(wait(client_for("http://example.com").get_e2ee_state("t")).error().kind(),
            "network_failure");
  // Ids in paths: percent-encoded, dot segments refused before sending.
  LoopbackServer server;
  server.answer({http_response(200, R"({"status":"pending"})")});
  const auto client = client_for(server.url());
  EXPECT_EQ(wait(client.poll_auth("..")).error().kind(), "validation_failure");
  // The slashes are encoded, so the whole id stays one path segment and the dots inside it cannot
  // climb out. Only an id that is itself a dot segment is refused, as in the line above.
  EXPECT_EQ(wait(client.poll_auth("a/../b c")).value().status, "pending");
  // One request for two polls: the refused ".." was not sent.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/api/desktop/auth/poll/a%2F..%2Fb%20c");
}

// Two origins are needed to tell the cases apart: a redirect within the service is followed with
// the token, one that leaves it is not followed at all.
TEST(ApiClient, RedirectsKeepTheBearerWithItsOrigin) {
  LoopbackServer other;
  // This server would answer with a valid state, so if the client did follow the hop, the call
  // would succeed and the test would fail.
  other.answer({http_response(200, R"({"keyVersion":1,"enrolledAt":"t"})")});
  LoopbackServer service;
  service.route("/api/sync/e2ee/state", {testing::redirect_response(307, service.url("/moved"))});
  service.route("/moved", {http_response(200, R"({"keyVersion":2,"enrolledAt":"t"})")});
  const auto same = wait(client_for(service.url()).get_e2ee_state("t"));
  ASSERT_TRUE(same && *same) << (same ? "" : same.error().message());
  // Version 2 is served only by /moved, so the redirect was followed; the last request logged is
  // that second hop, and it still carries the bearer.
  EXPECT_EQ((*same)->key_version, 2u);
  EXPECT_EQ(service.requests().back().header("authorization"), "Bearer t");
  // A plain hop to another origin is refused: the token stays home.
  LoopbackServer hopping;
  hopping.answer({testing::redirect_response(302, other.url("/x"))});
  EXPECT_EQ(wait(client_for(hopping.url()).get_e2ee_state("t")).error().kind(), "network_failure");
  // The error alone could have come from a hop that was tried and failed; the empty log shows that
  // the other origin was not contacted.
  EXPECT_TRUE(other.requests().empty());
}

TEST(ApiClient, TimeOutIsANetworkError) {
  LoopbackServer server;
  // The server takes the request but sends nothing, so only the client's 800 ms request time-out
  // can end the call.
  server.answer({.bytes = "", .stall = true});
  const auto r = wait(client_for(server.url()).pull_items_since("t", 0, 500));
  // A time-out has no kind of its own here: callers see the same kind as for an unusable reply or
  // a refused redirect.
  EXPECT_EQ(r.error().kind(), "network_failure");
}

}  // namespace
}  // namespace kelvo::auth
