// Handlers made by ipc::bind: typed arguments in declared order, managed state
// by type, return values as replies, and coroutine handlers on a real runtime.

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>

#include "inline_executor.h"
#include "kelvo/base/json_raw.h"
#include "kelvo/base/json_text.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/ipc_channel.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/ipc/router.h"

namespace kelvo::ipc {
namespace {

using json = kelvo::Json;

// The query is required; the two optional members take a missing key and a null alike.
struct SearchArgs {
  std::string query;
  std::optional<std::uint32_t> max_results;
  std::optional<std::vector<std::string>> source_kinds;
};
// Arguments are decoded in this order, which decides the error reported when several are wrong.
KELVO_FIELDS(SearchArgs, query, max_results, source_kinds);

// Managed state, not an argument: a handler that names this type gets the instance registered with
// the state, so it needs no field description.
struct Counter {
  int value = 0;
};

struct PageArgs {
  std::uint32_t page_size = 20;
  std::string default_value;
};
KELVO_FIELDS(PageArgs, page_size, default_value);
// A missing pageSize keeps the initializer 20. A null is not a missing key and is refused.
KELVO_FIELD_DEFAULTED(PageArgs, page_size);
// The key is a C++ keyword, so the member cannot carry that name itself.
KELVO_FIELD_KEY(PageArgs, default_value, "default");

// Replies with an array of the two decoded values, for example [20, "d"].
json page(const PageArgs& args) { return {args.page_size, args.default_value}; }

// Writes "none" for an empty optional, so a test can see which arguments were decoded as absent.
json echo(const SearchArgs& args) {
  return {{"query", args.query},
          {"maxResults", args.max_results ? json(*args.max_results) : json("none")},
          {"sourceKinds", args.source_kinds ? json(*args.source_kinds) : json("none")}};
}

// Returns the running total, which shows whether successive calls reach the same Counter.
int count(Counter& counter, const SearchArgs&) { return ++counter.value; }
// Puts the query into the error, so a test can choose the message and find it again in the reply.
kelvo::Expected<void, AppError> refuse(const SearchArgs& args) {
  return kelvo::Unexpected(AppError::validation(args.query));
}
kelvo::Expected<int, std::string> refuse_with_text() {
  return kelvo::Unexpected(std::string("closed"));
}
// Takes the managed state as a shared pointer and returns nothing; the -1 is the trace that it
// ran.
void nothing(std::shared_ptr<Counter> counter) { counter->value = -1; }
std::string command_name(Call& call) { return call.command(); }
// The reply is already JSON text. The query goes through to_json_text first, because a quote in it
// would otherwise break the surrounding object.
kelvo::Expected<json, std::string> written_reply(const SearchArgs& args) {
  return kelvo::raw_json("{\"query\":" + kelvo::to_json_text(json(args.query)) + "}");
}

// The channel arrives in the JSON as a string, its id, and is decoded into an object that can
// send.
struct StreamArgs {
  std::string stream_id;
  Channel on_event;
};
KELVO_FIELDS(StreamArgs, stream_id, on_event);

// Sends on the channel it was given; answers what the sends returned.
json stream(const StreamArgs& args) {
  // The byte 0xff cannot occur in UTF-8, so this message is valid JSON only if the sending side
  // replaces it.
  const bool first =
      args.on_event.send({{"type", "text_delta"}, {"delta", "\xff" + args.stream_id}});
  const bool second = args.on_event.send({{"type", "completed"}});
  return {args.on_event.id(), first, second};
}

// The caller's end of its channels, as the socket or a page keeps it.
struct RecordingChannels final : host::IpcChannelSink {
  // Once gone is set, a message is refused and not recorded, as if the caller had left.
  bool send(const std::string& channel, std::string message) override {
    if (gone) return false;
    received.push_back({channel, std::move(message)});
    return true;
  }
  bool gone = false;
  // Channel id and message text, in the order they were sent.
  std::vector<std::pair<std::string, std::string>> received;
};

// Moves the arguments into shared, immutable ownership, the form a request carries. The channels
// stay unset; a test that needs them assigns them afterwards.
host::IpcRequest request(std::string command, json args) {
  return {"main", "", std::move(command), std::make_shared<const json>(std::move(args))};
}

class BindTest : public ::testing::Test {
 protected:
  // Runs one call and returns its reply. The callback writes to a local variable that is read
  // right after handle returns, so this works only while the executor runs handlers inline. If no
  // reply came, a failed one saying "no reply" is returned, and the comparison in the test shows
  // it.
  host::IpcReply send(const std::string& command, json args = json::object()) {
    std::optional<host::IpcReply> reply;
    EXPECT_TRUE(
        router.handle(request(command, std::move(args)), [&](host::IpcReply r) { reply = r; }));
    return reply.value_or(host::IpcReply{false, std::make_shared<const json>("no reply")});
  }

  // The router is built from the state and the executor, so both are declared before it and
  // destroyed after it.
  host::ManagedState state;
  testing::InlineExecutor executor;
  Router router{state, executor};
};

// Members in snake case are filled from camel case keys, so maxResults reaches max_results, and an
// unknown key such as extra is ignored. A fraction is refused for its type, while -1 is an integer
// refused for its range, whose upper end 4294967295 is the largest std::uint32_t.
TEST_F(BindTest, DecodesCamelCaseKeysInDeclaredOrder) {
  router.add({"echo", Sync, bind<&echo>});
  struct Case {
    json args;
    bool ok;
    json body;
  };
  const std::vector<Case> cases = {
      {{{"query", "a"}}, true, {{"query", "a"}, {"maxResults", "none"}, {"sourceKinds", "none"}}},
      {{{"query", "a"}, {"maxResults", nullptr}, {"sourceKinds", {"x"}}, {"extra", 1}},
       true,
       {{"query", "a"}, {"maxResults", "none"}, {"sourceKinds", {"x"}}}},
      {{{"query", "a"}, {"maxResults", 7}},
       true,
       {{"query", "a"}, {"maxResults", 7}, {"sourceKinds", "none"}}},
      // The first failing argument in declared order is the one reported.
      {{{"maxResults", -1}},
       false,
       "invalid args `query` for command `echo`: command echo missing required key query"},
      {{{"query", "a"}, {"maxResults", -1}, {"sourceKinds", 3}},
       false,
       "invalid args `maxResults` for command `echo`: invalid value: -1, expected an integer from "
       "0 "
       "to 4294967295"},
      {{{"query", "a"}, {"maxResults", 1.5}},
       false,
       "invalid args `maxResults` for command `echo`: invalid type: number, expected an integer"},
  };
  for (const auto& c : cases) {
    const auto reply = send("echo", c.args);
    EXPECT_EQ(reply.ok, c.ok) << c.args;
    EXPECT_EQ(*reply.body, c.body) << c.args;
  }
}

// In the last case defaultValue, the key the member's name would give, is skipped as unknown, so
// the renamed key default is the one reported missing.
TEST_F(BindTest, TopLevelKeysFollowTheirMembersRules) {
  router.add({"page", Sync, bind<&page>});
  struct Case {
    json args;
    bool ok;
    json body;
  };
  const std::vector<Case> cases = {
      {{{"default", "d"}}, true, {20, "d"}},
      {{{"default", "d"}, {"pageSize", 5}}, true, {5, "d"}},
      {{{"default", "d"}, {"pageSize", nullptr}},
       false,
       "invalid args `pageSize` for command `page`: invalid type: null, expected an integer"},
      {{{"defaultValue", "d"}},
       false,
       "invalid args `default` for command `page`: command page missing required key default"},
  };
  for (const auto& c : cases) {
    const auto reply = send("page", c.args);
    EXPECT_EQ(reply.ok, c.ok) << c.args;
    EXPECT_EQ(*reply.body, c.body) << c.args;
  }
}

TEST_F(BindTest, AChannelArgumentSendsLossyJsonToTheCallersChannels) {
  router.add({"stream", Sync, bind<&stream>});
  auto channels = std::make_shared<RecordingChannels>();
  // Unlike the fixture's send, this attaches a sink to the request before handing it over.
  auto call = [&](json args) {
    auto with_channels = request("stream", std::move(args));
    with_channels.channels = channels;
    std::optional<host::IpcReply> reply;
    router.handle(std::move(with_channels), [&](host::IpcReply r) { reply = r; });
    return reply.value();
  };

  auto sent = call({{"streamId", "s1"}, {"onEvent", "run-1"}});
  // The id in the reply is the string the caller passed as onEvent; the two flags are what the
  // sends returned.
  EXPECT_EQ(*sent.body, json({"run-1", true, true}));
  ASSERT_EQ(channels->received.size(), 2u);
  EXPECT_EQ(channels->received[0].first, "run-1");
  // Text from outside reaches the page as valid JSON, its bad bytes replaced.
  EXPECT_EQ(json::parse(channels->received[0].second),
            json({{"type", "text_delta"}, {"delta", "\xef\xbf\xbds1"}}));
  EXPECT_EQ(channels->received[1].second, R"({"type":"completed"})");

  // A sink that refuses messages does not fail the call: the handler still runs and replies, and
  // only its sends return false.
  channels->gone = true;
  EXPECT_EQ(*call({{"streamId", "s1"}, {"onEvent", "run-2"}}).body, json({"run-2", false, false}));
  // A caller without channels still gets the call run; its sends fail.
  EXPECT_EQ(*send("stream", {{"streamId", "s1"}, {"onEvent", "run-3"}}).body,
            json({"run-3", false, false}));

  // A channel follows the rules of other required arguments: a missing key and a wrong type are
  // refused, each with its own words, and the handler is not run.
  for (const auto& [args, error] : std::vector<std::pair<json, std::string>>{
           {{{"streamId", "s1"}},
            "invalid args `onEvent` for command `stream`: command stream missing required key "
            "onEvent"},
           {{{"streamId", "s1"}, {"onEvent", 3}},
            "invalid args `onEvent` for command `stream`: invalid type: number, expected a string"},
       }) {
    const auto refused = send("stream", args);
    EXPECT_FALSE(refused.ok) << args;
    EXPECT_EQ(*refused.body, error) << args;
  }
}

TEST_F(BindTest, FindsManagedStateByTypeBeforeDecodingLaterArguments) {
  // Registering succeeds although no Counter is managed yet. The lookup happens on each call, so
  // the same registration starts to work once the state has one.
  router.add({"count", Sync, bind<&count>});
  EXPECT_EQ(*send("count", {{"query", "a"}}).body,
            "state not managed for field `state` on command `count`. You must call `.manage()` "
            "before using this command");
  state.manage(std::make_shared<Counter>());
  EXPECT_EQ(*send("count", {{"query", "a"}}).body, json(1));
  // The second answer is 2 because both calls got the same Counter, not a copy.
  EXPECT_EQ(*send("count", {{"query", "a"}}).body, json(2));
}

TEST_F(BindTest, ReturnValuesBecomeReplies) {
  // The test keeps its own pointer to the managed object, so it can see what the handler did to
  // it.
  auto counter = std::make_shared<Counter>();
  state.manage(counter);
  router.add({"refuse", Sync, bind<&refuse>});
  router.add({"refuse_with_text", Sync, bind<&refuse_with_text>});
  router.add({"nothing", Sync, bind<&nothing>});
  router.add({"command_name", Async, bind<&command_name>});
  router.add({"written_reply", Async, bind<&written_reply>});

  const auto refused = send("refuse", {{"query", "limit"}});
  EXPECT_FALSE(refused.ok);
  // An AppError is replied as an object with a kind and a detail, while the plain string error
  // below becomes the body itself.
  EXPECT_EQ((*refused.body)["kind"], "validation_failure");
  EXPECT_EQ((*refused.body)["developerDetail"], "Validation error: limit");
  EXPECT_EQ(*send("refuse_with_text").body, json("closed"));
  const auto nothing_reply = send("nothing");
  EXPECT_TRUE(nothing_reply.ok);
  // A handler that returns void still replies: success, with a null body.
  EXPECT_TRUE(nothing_reply.body->is_null());
  EXPECT_EQ(counter->value, -1);
  EXPECT_EQ(*send("command_name").body, json("command_name"));
  // A reply the handler wrote as JSON text reaches the sink as that text.
  const auto written = send("written_reply", {{"query", "a\"b"}});
  EXPECT_TRUE(written.ok);
  // Compares the text itself, not parsed values, so a reply that had been parsed and written again
  // with other spacing would be noticed.
  EXPECT_EQ(kelvo::raw_json_text(*written.body), R"({"query":"a\"b"})");
}

// A described reply, a tree of itself, with a member written only when present.
struct Folder {
  std::string title;
  std::optional<std::string> note;
  std::vector<Folder> children;
};
KELVO_FIELDS(Folder, title, note, children);
KELVO_FIELD_OMITTED_WHEN_ABSENT(Folder, note);

// These three handlers differ in what wraps the Folder: nothing, an Expected around a vector, and
// an awaitable around an optional. The schema tests need only their return types and never call
// them.
Folder one_folder(const SearchArgs&) { return {}; }
kelvo::Expected<std::vector<Folder>, std::string> folders() { return {}; }
boost::asio::awaitable<std::optional<Folder>> folder_later() { co_return std::nullopt; }

TEST(ReplySchemaTest, DescribedRepliesCarryTheirShapeAtEveryDepth) {
  // The reply schema is taken from the handler's type, so no router or call is involved.
  const ValueSchema* folder = detail::kArgsSchemaOf<&one_folder>.reply;
  ASSERT_NE(folder, nullptr);
  ASSERT_EQ(folder->kind, ValueKind::Object);
  ASSERT_EQ(folder->fields.size(), 3u);
  const std::vector<std::pair<std::string_view, bool>> written = {
      {"title", true}, {"note", false}, {"children", true}};
  for (std::size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(folder->fields[i].key, written[i].first);
    // The key note is not required, because a Folder without a note is written without that key.
    EXPECT_EQ(folder->fields[i].required, written[i].second) << written[i].first;
  }
  EXPECT_EQ(folder->fields[2].value->kind, ValueKind::Array);
  // The children's element is the very same schema object, compared by address. A recursive type
  // therefore points back to itself instead of being expanded without end.
  EXPECT_EQ(folder->fields[2].value->element, folder);

  for (const ValueSchema* wrapped :
       {detail::kArgsSchemaOf<&folders>.reply, detail::kArgsSchemaOf<&folder_later>.reply}) {
    ASSERT_NE(wrapped, nullptr);
    // The vector adds an Array level whose element is the Folder schema; the awaitable, the
    // Expected and the optional add no level of their own.
    const ValueSchema* object = wrapped->kind == ValueKind::Array ? wrapped->element : wrapped;
    // The schema objects may differ, but they must share one field table, so its address is
    // compared.
    EXPECT_EQ(object->fields.data(), folder->fields.data());
  }
  EXPECT_EQ(detail::kArgsSchemaOf<&folders>.reply->kind, ValueKind::Array);
}

// A free-form JSON value, a plain int and no value at all are not described structs, so their
// schema pointer is null.
TEST(ReplySchemaTest, RepliesNoDescriptionGivesCarryNone) {
  EXPECT_EQ(detail::kArgsSchemaOf<&echo>.reply, nullptr);
  EXPECT_EQ(detail::kArgsSchemaOf<&count>.reply, nullptr);
  EXPECT_EQ(detail::kArgsSchemaOf<&refuse>.reply, nullptr);
}

// Coroutine handlers: the runtime has one worker, so a handler that waits
// must not hold it.
boost::asio::awaitable<int> wait_then_answer(const SearchArgs& args) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(std::chrono::milliseconds(std::stoi(args.query)));
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return std::stoi(args.query);
}
// The co_await makes this a coroutine, so the exception is raised while it runs and reaches
// whoever awaits it, not the caller that created it.
boost::asio::awaitable<json> throw_after_start() {
  co_await boost::asio::this_coro::executor;
  throw std::runtime_error("lost connection");
}
// The hour outlasts any test run, so in practice it ends only by being destroyed.
boost::asio::awaitable<void> wait_forever() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(std::chrono::hours(1));
  co_await timer.async_wait(boost::asio::use_awaitable);
}

class CoroutineBindTest : public ::testing::Test {
 protected:
  std::future<host::IpcReply> send(const std::string& command, json args = json::object()) {
    // The promise is shared with the callback, which may run on a runtime thread after this
    // function has returned.
    auto promise = std::make_shared<std::promise<host::IpcReply>>();
    auto reply = promise->get_future();
    EXPECT_TRUE(router.handle(request(command, std::move(args)),
                              [promise](host::IpcReply r) { promise->set_value(std::move(r)); }));
    return reply;
  }

  host::ManagedState state;
  // Held by pointer so that a test can destroy the runtime while the state and the router still
  // exist. One worker makes a handler that blocks visible, as it would hold up the others.
  std::unique_ptr<host::AsyncRuntime> runtime = std::make_unique<host::AsyncRuntime>(
      host::AsyncRuntimeOptions{.worker_threads = 1, .blocking_threads = 1});
  Router router{state, *runtime, {.coroutines = &runtime->coroutines()}};
};

// The 400 ms call is sent first. If its wait held the only worker, the 1 ms call and the plain one
// could not finish before it, and the slow reply would already be there when it is polled.
TEST_F(CoroutineBindTest, AWaitingHandlerHoldsNoWorker) {
  router.add({"slow", Async, bind<&wait_then_answer>});
  router.add({"echo", Async, bind<&echo>});
  auto slow = send("slow", {{"query", "400"}});
  auto fast = send("slow", {{"query", "1"}});
  auto plain = send("echo", {{"query", "x"}});
  EXPECT_EQ(*fast.get().body, json(1));
  EXPECT_EQ((*plain.get().body)["query"], "x");
  // A wait of zero seconds only polls, so timeout means that the reply has not come yet.
  EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the quick calls finished while the slow one still waited";
  EXPECT_EQ(*slow.get().body, json(400));
}

TEST_F(CoroutineBindTest, ArgumentErrorsAndExceptionsRejectTheCall) {
  router.add({"slow", Async, bind<&wait_then_answer>});
  router.add({"throws", Async, bind<&throw_after_start>});
  EXPECT_EQ(*send("slow").get().body,
            "invalid args `query` for command `slow`: command slow missing required key query");
  // The text of the exception is put after a prefix that names the command.
  EXPECT_EQ(*send("throws").get().body, "command throws failed: lost connection");
}

TEST_F(CoroutineBindTest, ACoroutineTornDownWithTheRuntimeRejectsItsCall) {
  router.add({"forever", Async, bind<&wait_forever>});
  auto reply = send("forever");
  // Destroys the runtime while the coroutine still waits on its timer; the call must be answered
  // all the same.
  runtime.reset();
  // The wait is bounded, so a reply that never comes fails the test instead of hanging it.
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto answer = reply.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(*answer.body, "command forever was dropped before it replied");
}

// Answers on the spot for "now", "refused" and "throws"; otherwise after
// waiting as many milliseconds as the query says, in a coroutine.
boost::asio::awaitable<kelvo::Expected<int, AppError>> answer_after(SearchArgs args) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(std::chrono::milliseconds(std::stoi(args.query)));
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return std::stoi(args.query);
}
// An ordinary function, not a coroutine: the first three branches finish in the caller, and its
// throw happens before any coroutine exists. Only the last return hands over something to wait
// for.
NowOrLater<kelvo::Expected<int, AppError>> answer_now_or_after(SearchArgs args) {
  if (args.query == "now") return kelvo::Expected<int, AppError>(7);
  if (args.query == "refused")
    return kelvo::Expected<int, AppError>(kelvo::Unexpected(AppError::validation("not now")));
  if (args.query == "throws") throw std::runtime_error("broke at once");
  return answer_after(std::move(args));
}

TEST_F(CoroutineBindTest, ANowOrLaterHandlerAnswersOnTheSpotOrFromItsCoroutine) {
  router.add({"either", Async, bind<&answer_now_or_after>});
  router.add({"refuse", Async, bind<&refuse>});
  // Replied before handle() returned: no other thread took the call.
  const auto at_once = [](std::future<host::IpcReply> reply) {
    // Polls with no waiting time: the reply is ready only if it was given before send returned.
    EXPECT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    return reply.get();
  };
  EXPECT_EQ(*at_once(send("either", {{"query", "now"}})).body, json(7));
  const auto refused = at_once(send("either", {{"query", "refused"}}));
  EXPECT_FALSE(refused.ok);
  // The same error sent through an ordinary handler serves as the expected value, so both kinds
  // must report an AppError alike.
  EXPECT_EQ(*refused.body, *send("refuse", {{"query", "not now"}}).get().body)
      << "an AppError as any reply has it";
  EXPECT_EQ(*at_once(send("either", {{"query", "throws"}})).body,
            "command either failed: broke at once");
  // Arguments are decoded before the handler runs, so a missing key is answered at once too.
  EXPECT_EQ(*at_once(send("either")).body,
            "invalid args `query` for command `either`: command either missing required key query");

  auto later = send("either", {{"query", "50"}});
  // This query takes the coroutine path, so the reply must still be outstanding right after the
  // call.
  EXPECT_EQ(later.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(*later.get().body, json(50));
}

// Both mistakes are refused when the handler is added, not at its first call. The first router was
// given no coroutine spawner; the second has one, but the handler is registered as Sync, and a
// coroutine cannot reply before it has run.
TEST(CoroutineRegistrationTest, NeedsAnAsyncModeAndASpawner) {
  host::ManagedState state;
  testing::InlineExecutor executor;
  Router plain(state, executor);
  EXPECT_THROW(plain.add({"forever", Async, bind<&wait_forever>}), std::logic_error);
  host::AsyncRuntime runtime{{.worker_threads = 1, .blocking_threads = 1}};
  Router with_runtime(state, runtime, {.coroutines = &runtime.coroutines()});
  EXPECT_THROW(with_runtime.add({"forever", Sync, bind<&wait_forever>}), std::logic_error);
}

}  // namespace
}  // namespace kelvo::ipc
