/*
 * Checks how a Router turns page requests into handler calls and replies. Each test registers
 * commands with small lambdas, passes in a request, and inspects what comes back through an
 * IpcReplySink, with the RouterTest fixture holding the state, executor, router and collected
 * replies. Sync commands have answered by the time handle returns, while Async ones leave a task
 * in the executor that the test must run, drop or call by hand. Replies accumulate in the page, so
 * a test that sends again clears them first wherever it counts them or reads the first one.
 */
#include "kelvo/ipc/router.h"

#include <stdexcept>

#include "command_table.h"
#include "inline_executor.h"
#include "kelvo/ipc/call.h"

namespace kelvo::ipc {
namespace {

using json = kelvo::Json;

// Records the replies a page would get.
struct Page {
  std::vector<host::IpcReply> replies;

  // The sink captures this, so the Page must stay alive and in place until the last reply has
  // arrived.
  host::IpcReplySink sink() {
    return [this](host::IpcReply reply) { replies.push_back(std::move(reply)); };
  }
  // A missing reply makes at() throw, which fails the test instead of reading past the end. The
  // body pointer itself is dereferenced unchecked, so the reply has to carry one.
  const json& body(std::size_t i = 0) const { return *replies.at(i).body; }
};

// Passing std::nullopt produces a null args pointer, which differs from the default, an empty JSON
// object.
host::IpcRequest request(std::string command, std::optional<json> args = json::object()) {
  return {"main", "kelvo://localhost/", std::move(command),
          args ? std::make_shared<const json>(std::move(*args)) : nullptr};
}

class RouterTest : public ::testing::Test {
 protected:
  // Sends one request; the reply, if any arrived, is in page.replies.
  bool send(std::string command, std::optional<json> args = json::object()) {
    // True means that a registered command took the request, not that it succeeded: rejected calls
    // return true as well. False comes with no reply at all.
    return router.handle(request(std::move(command), std::move(args)), page.sink());
  }

  // The one reply must be a rejection carrying `text`.
  void expect_rejected_with(const std::string& text) {
    // ASSERT returns from this helper only, which protects the index below; the calling test
    // carries on after the failure.
    ASSERT_EQ(page.replies.size(), 1u);
    EXPECT_FALSE(page.replies[0].ok);
    EXPECT_EQ(page.body(), json(text));
  }

  host::ManagedState state;
  // Queued tasks have to be run or cleared before a test ends. Destroying an unrun task sends a
  // reply, and page, declared later, is destroyed before this executor.
  testing::QueuedExecutor executor;
  // Built from state and executor, so it is declared after them and destroyed before them.
  Router router{state, executor};
  Page page;
};

TEST_F(RouterTest, MatchesNamesExactly) {
  router.add({"show", Sync, [](Call&) -> CommandResult { return json("shown"); }});

  // Near misses in case, surrounding spaces, a shortened and a lengthened name, plus an unrelated
  // one. None may reach the handler or the sink, so the not-found text has to come from
  // command_not_found_message instead of a reply.
  for (const std::string name : {"Show", "show ", " show", "sho", "show_hud", "hide"}) {
    EXPECT_FALSE(send(name)) << '"' << name << '"';
  }
  EXPECT_TRUE(page.replies.empty());
  EXPECT_EQ(command_not_found_message("Show"), "Command Show not found");
  // The double space is intended: the name's own trailing space is kept in the message as it was
  // sent.
  EXPECT_EQ(command_not_found_message("show "), "Command show  not found");

  ASSERT_TRUE(send("show"));
  ASSERT_EQ(page.replies.size(), 1u);
  EXPECT_TRUE(page.replies[0].ok);
  EXPECT_EQ(page.body(), json("shown"));
}

TEST_F(RouterTest, RefusesRegistrationsItsAllowListDoesNotAllow) {
  // With an allow list, add checks the name and the mode against the table. "show" is refused as
  // Async here but accepted as Sync below, so a listed name alone is not enough.
  Router listed(state, executor, {.allowed = kelvo::testing::command_table()});
  const Handler handler = [](Call&) -> CommandResult { return json(); };
  EXPECT_THROW(listed.add({"not_a_command", Sync, handler}), std::logic_error);
  EXPECT_THROW(listed.add({"show", Async, handler}), std::logic_error);
  EXPECT_THROW(listed.add({"bridge_poll", Sync, handler}), std::logic_error);
  EXPECT_THROW(listed.add({"show", Sync, nullptr}), std::logic_error);
  // The refused attempts must leave nothing behind: this add succeeds although "show" was tried
  // twice before, and only the repeat after it counts as a duplicate.
  listed.add({"show", Sync, handler});
  EXPECT_THROW(listed.add({"show", Sync, handler}), std::logic_error);

  const auto registered = listed.registered();
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].name, "show");
  EXPECT_EQ(registered[0].mode, CommandMode::Sync);
}

TEST_F(RouterTest, MissingRequiredArgumentStopsBeforeTheHandlerBody) {
  bool reached = false;
  router.add({"get_locale_candidates", Sync, [&](Call& call) -> CommandResult {
                // The error already holds the complete rejection text, naming the key and the
                // command, so a handler just passes it on and returns before doing any work.
                auto locale = call.required<std::string>("locale");
                if (!locale) return Unexpected(locale.error());
                reached = true;
                return json(*locale);
              }});

  ASSERT_TRUE(send("get_locale_candidates"));
  expect_rejected_with(
      "invalid args `locale` for command `get_locale_candidates`: command get_locale_candidates "
      "missing required key locale");
  EXPECT_FALSE(reached);
}

TEST_F(RouterTest, DecodesArgumentsLikeAPageSendsThem) {
  router.add({"note_search", Sync, [](Call& call) -> CommandResult {
                auto query = call.required<std::string>("query");
                if (!query) return Unexpected(query.error());
                // Two layers come back: the outer one fails when the value cannot be decoded, the
                // inner one is empty when the key is left out or null. Hence limit->has_value()
                // asks about presence, and **limit unwraps both layers to reach the 3 in the
                // "optional given" case.
                auto limit = call.optional<int>("limit");
                if (!limit) return Unexpected(limit.error());
                return json{{"query", *query},
                            {"limit", limit->has_value() ? json(**limit) : json("none")}};
              }});

  struct Case {
    const char* name;
    json args;
    json answer;
  };
  const std::vector<Case> cases = {
      {"optional left out", {{"query", "a"}}, {{"query", "a"}, {"limit", "none"}}},
      {"optional as null",
       {{"query", "a"}, {"limit", nullptr}},
       {{"query", "a"}, {"limit", "none"}}},
      {"optional given", {{"query", "a"}, {"limit", 3}}, {{"query", "a"}, {"limit", 3}}},
      {"extra members ignored",
       {{"query", "a"}, {"extra", 1}},
       {{"query", "a"}, {"limit", "none"}}},
  };
  for (const auto& c : cases) {
    // The page is shared by all rows, so without this the size check would fail from the second
    // row on.
    page.replies.clear();
    ASSERT_TRUE(send("note_search", c.args)) << c.name;
    ASSERT_EQ(page.replies.size(), 1u) << c.name;
    EXPECT_TRUE(page.replies[0].ok) << c.name;
    EXPECT_EQ(page.body(), c.answer) << c.name;
  }
}

TEST_F(RouterTest, CommandWithoutArgumentsAcceptsAnyObject) {
  router.add({"get_system_locale", Sync, [](Call&) -> CommandResult { return json(true); }});
  // A handler that asks for no arguments causes no argument check, so unexpected members do not
  // lead to a rejection.
  for (const json& args : {json::object(), json{{"anything", {1, 2}}}}) {
    page.replies.clear();
    ASSERT_TRUE(send("get_system_locale", args));
    ASSERT_EQ(page.replies.size(), 1u);
    EXPECT_EQ(page.body(), json(true));
  }
}

TEST_F(RouterTest, SyncCommandRunsOnTheDeliveringThread) {
  std::thread::id ran_on;
  router.add({"hide", Sync, [&](Call&) -> CommandResult {
                ran_on = std::this_thread::get_id();
                return json();
              }});
  // Both ids are written on the second thread and read only after join, which orders the accesses
  // without a lock.
  std::thread::id delivered_on;
  std::thread delivering([&] {
    delivered_on = std::this_thread::get_id();
    send("hide");
  });
  delivering.join();
  EXPECT_EQ(ran_on, delivered_on);
  EXPECT_EQ(page.replies.size(), 1u);
  // An empty queue shows that the Sync command bypassed the executor altogether.
  EXPECT_TRUE(executor.tasks.empty());
}

TEST_F(RouterTest, NoResultAnswersNull) {
  // A default-constructed json is null, so a command with nothing to return still answers
  // successfully, with a null body rather than a missing one.
  router.add({"hide", Sync, [](Call&) -> CommandResult { return json(); }});
  ASSERT_TRUE(send("hide"));
  ASSERT_EQ(page.replies.size(), 1u);
  EXPECT_TRUE(page.replies[0].ok);
  EXPECT_TRUE(page.body().is_null());
}

// A handler can fail in two shapes: an AppError reaches the page as a structured object, while
// fail_message arrives as a bare string.
TEST_F(RouterTest, HandlerErrorsTravelInTheirOwnForm) {
  router.add({"hide", Sync, [](Call&) -> CommandResult {
                return Unexpected(fail(AppError::not_found("window main")));
              }});
  router.add({"show", Sync, [](Call&) -> CommandResult {
                return Unexpected(fail_message("usage store closed"));
              }});

  ASSERT_TRUE(send("hide"));
  ASSERT_EQ(page.replies.size(), 1u);
  EXPECT_FALSE(page.replies[0].ok);
  // The outer parentheses keep the macro from splitting the braced initializer at its commas.
  EXPECT_EQ(page.body(), (json{{"source", "rust"},
                               {"kind", "not_found"},
                               {"severity", "warning"},
                               {"retryable", false},
                               {"context", {{"target", "window main"}}},
                               {"developerDetail", "Not found: window main"}}));

  page.replies.clear();
  ASSERT_TRUE(send("show"));
  expect_rejected_with("usage store closed");
}

TEST_F(RouterTest, UnregisteredStateIsRefusedByName) {
  // The type is local to this test, so nothing can have managed it. Lookup goes by type; the
  // string given to state only names the field in the message.
  struct Unregistered {};
  router.add({"get_system_locale", Sync, [](Call& call) -> CommandResult {
                auto service = call.state<Unregistered>("state");
                if (!service) return Unexpected(service.error());
                return json();
              }});

  ASSERT_TRUE(send("get_system_locale"));
  expect_rejected_with(
      "state not managed for field `state` on command `get_system_locale`. You must call "
      "`.manage()` before using this command");
}

TEST_F(RouterTest, ManagedStateReachesTheHandler) {
  struct Counter {
    int value = 41;
  };
  // The state is managed after the router was built, and the handler must still find it. It
  // changes the shared object itself, so 41 becomes 42.
  state.manage(std::make_shared<Counter>());
  router.add({"get_system_locale", Sync, [](Call& call) -> CommandResult {
                auto counter = call.state<Counter>("counter");
                if (!counter) return Unexpected(counter.error());
                return json(++(*counter)->value);
              }});

  ASSERT_TRUE(send("get_system_locale"));
  EXPECT_EQ(page.body(), json(42));
}

TEST_F(RouterTest, AsyncCommandRepliesFromItsTask) {
  router.add({"note_export_markdown", Async, [](Call& call) -> CommandResult {
                auto id = call.required<std::string>("id");
                if (!id) return Unexpected(id.error());
                return json(*id);
              }});

  // The call is accepted once the name matches. Arguments are decoded inside the task, so the
  // missing key shows up only after run_all.
  ASSERT_TRUE(send("note_export_markdown"));
  EXPECT_TRUE(page.replies.empty()) << "argument errors of async commands come from the task";
  executor.run_all();
  expect_rejected_with(
      "invalid args `id` for command `note_export_markdown`: command note_export_markdown "
      "missing required key id");
}

TEST_F(RouterTest, AsyncRepliesGoToTheirOwnCallsInFinishingOrder) {
  router.add({"note_export_markdown", Async, [](Call& call) -> CommandResult {
                // value() throws when the key is missing, which is acceptable here because both
                // requests carry an id.
                return json(call.required<std::string>("id").value());
              }});
  Page first;
  Page second;
  ASSERT_TRUE(router.handle(request("note_export_markdown", json{{"id", "a"}}), first.sink()));
  ASSERT_TRUE(router.handle(request("note_export_markdown", json{{"id", "b"}}), second.sink()));
  ASSERT_EQ(executor.tasks.size(), 2u);

  // The second task runs first. Its reply must land in second while first stays empty, so each
  // task is tied to the sink of its own call and not to the posting order.
  executor.tasks[1]();
  ASSERT_EQ(second.replies.size(), 1u);
  EXPECT_TRUE(first.replies.empty());
  executor.tasks[0]();
  EXPECT_EQ(first.body(), json("a"));
  EXPECT_EQ(second.body(), json("b"));
}

TEST_F(RouterTest, ConcurrentAsyncCallsEachGetTheirOwnReply) {
  // Gives every task a thread of its own. Destroying the executor destroys the jthreads, and each
  // of those joins, so destruction waits for all work. The vector needs no lock because only the
  // test thread posts.
  struct ThreadPerTask final : host::TaskExecutor {
    void post(std::function<void()> task) override { threads.emplace_back(std::move(task)); }
    std::vector<std::jthread> threads;
  };
  // Held by pointer so that the test can destroy the executor while the router still exists. After
  // that the router must not be given another Async call.
  auto threaded = std::make_unique<ThreadPerTask>();
  Router concurrent(state, *threaded);
  concurrent.add({"note_export_markdown", Async, [](Call& call) -> CommandResult {
                    return json(call.required<int>("id").value() * 2);
                  }});

  constexpr int kCalls = 64;
  // Atomic because the sinks run on the task threads, and sized up front because atomics cannot be
  // moved by a growing vector.
  std::vector<std::atomic<int>> answers(kCalls);
  std::vector<std::atomic<int>> reply_counts(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(concurrent.handle(request("note_export_markdown", json{{"id", i}}),
                                  [&, i](host::IpcReply reply) {
                                    answers[i] = reply.body->get<int>();
                                    ++reply_counts[i];
                                  }));
  }
  threaded.reset();  // joins every task
  for (int i = 0; i < kCalls; ++i) {
    // The count matters most for call 0: its expected answer, 0 * 2, equals the initial value, so
    // the answer alone would not prove that a reply came.
    EXPECT_EQ(reply_counts[i].load(), 1) << i;
    EXPECT_EQ(answers[i].load(), i * 2) << i;
  }
}

TEST_F(RouterTest, ExceptionInAHandlerRejectsOnlyThatCall) {
  router.add({"show", Sync, [](Call&) -> CommandResult { throw std::runtime_error("boom"); }});
  // Throws an int on purpose. It has no what() to quote, so the message falls back to "unknown
  // exception", whereas the runtime_error above contributes its "boom".
  router.add({"bridge_poll", Async, [](Call&) -> CommandResult { throw 7; }});
  router.add({"hide", Sync, [](Call&) -> CommandResult { return json("still here"); }});

  ASSERT_TRUE(send("show"));
  expect_rejected_with("command show failed: boom");

  page.replies.clear();
  ASSERT_TRUE(send("bridge_poll"));
  executor.run_all();
  expect_rejected_with("command bridge_poll failed: unknown exception");

  page.replies.clear();
  ASSERT_TRUE(send("hide"));
  EXPECT_EQ(page.body(), json("still here"));
}

TEST_F(RouterTest, TaskThatNeverRunsStillRejectsItsCall) {
  router.add({"bridge_poll", Async, [](Call&) -> CommandResult { return json(); }});
  ASSERT_TRUE(send("bridge_poll"));
  // Destroying the unrun task is what triggers the rejection. Without it the page would wait
  // forever for an answer.
  executor.tasks.clear();
  expect_rejected_with("command bridge_poll was dropped before it replied");
}

TEST_F(RouterTest, ExecutorThatRefusesWorkRejectsTheCall) {
  struct ClosedExecutor final : host::TaskExecutor {
    void post(std::function<void()>) override { throw std::runtime_error("runtime stopped"); }
  } closed;
  Router refusing(state, closed);
  refusing.add({"bridge_poll", Async, [](Call&) -> CommandResult { return json(); }});

  // Still true, since the command exists; the failure to start travels as a reply. There must be
  // exactly one, so the task that was never queued may not add a "dropped" rejection of its own.
  ASSERT_TRUE(refusing.handle(request("bridge_poll"), page.sink()));
  expect_rejected_with("command bridge_poll could not be started: runtime stopped");
}

TEST_F(RouterTest, WithoutAnAllowListAnyNameRegisters) {
  // The fixture's router was given no options, so add has no table to check this name against.
  router.add({"made_up_for_this_test", Async, [](Call&) -> CommandResult { return json(1); }});
  ASSERT_TRUE(send("made_up_for_this_test"));
  executor.run_all();
  EXPECT_EQ(page.body(), json(1));
}

TEST_F(RouterTest, ThrowingReplySinkDoesNotEscape) {
  router.add({"hide", Sync, [](Call&) -> CommandResult { return json(); }});
  // The sink throws while the reply is being delivered on this thread. The exception must stop
  // inside handle, which still reports the command as taken.
  EXPECT_TRUE(router.handle(request("hide"),
                            [](host::IpcReply) { throw std::runtime_error("page gone"); }));
}

}  // namespace
}  // namespace kelvo::ipc
