// The calendar and reminder commands through the application over the
// in-memory store: decoding before the permission before the checks, the
// records as they reach the caller, the create steps, access states and
// prompts, and the worker's guard, deadline and bounded queue.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "kelvo/host/ipc_message.h"
#include "kelvo/platform/calendar_store_memory.h"
#include "support.h"

namespace kelvo::testing {
namespace {

namespace cal = platform::calendar;
using json = kelvo::Json;
using Store = cal::InMemoryCalendarStore;

// The prefix of failures from the store layer. Refusals by the permission or argument checks begin
// differently, so an expected text also tells which stage refused the call.
const std::string kDenied = "Platform error: OS API error: ";

// An application on the in-memory store, with these settings besides.
TestAppOptions on_memory_store(std::map<std::string, std::string> variables = {}) {
  // Set last, so it replaces any store choice the caller passed in.
  variables["KELVO_CALENDAR_STORE"] = "memory";
  return TestAppOptions{.variables = std::move(variables)};
}

// The application must have been made with on_memory_store: the lookup gives a pointer, which is
// dereferenced without a check.
Store& store_of(TestApp& app) { return *app.app().state().try_get<Store>(); }

// A store with a work calendar (the default), a read-only holidays calendar
// and one reminder list.
void fill(Store& store) {
  // The tests rely on this order, since the calendar listing answers in the order of adding. The
  // ids differ from the titles, which lets a test tell a lookup by id from one by title.
  store.add_calendar({"work", "Work", cal::AccessKind::Calendar, "iCloud", false});
  store.add_calendar({"holidays", "Holidays", cal::AccessKind::Calendar, std::nullopt, true});
  store.add_calendar({"todo", "To do", cal::AccessKind::Reminders, "Local", false});
}

// The store counts in seconds and the replies in milliseconds: a start of 10 is reported as 10000.
cal::StoreEvent event_at(std::string title, double start, double end) {
  cal::StoreEvent event;
  event.title = std::move(title);
  event.start = start;
  event.end = end;
  return event;
}

// The due time is in seconds as well, and nullopt makes the reminder undated.
cal::StoreReminder reminder(std::string title, bool done, std::optional<double> due) {
  cal::StoreReminder r;
  r.title = std::move(title);
  r.completed = done;
  r.due = due;
  return r;
}

// Keeps the order of the reply, so comparing the result checks sorting as well as content.
std::vector<std::string> titles(const json& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item["title"].get<std::string>());
  return out;
}

// A call left running while the test goes on; its reply is taken later.
class CallInFlight {
 public:
  CallInFlight(TestApp& app, const std::string& command, json args) {
    // The callback holds its own share of the state and does not capture this, so a reply that
    // arrives after this object is gone still has somewhere to go.
    auto state = state_;
    app.app().invoke(host::IpcRequest{"main", app.page("main").url(), command,
                                      std::make_shared<const json>(std::move(args))},
                     [state](host::IpcReply reply) {
                       std::lock_guard lock(state->mutex);
                       // A reply without a body is stored as JSON null, so the optional is filled
                       // either way and a waiter can tell a reply from none.
                       state->reply = json(reply.body ? *reply.body : json());
                       state->replied.notify_all();
                     });
  }
  // Gives nullopt if no reply came within the limit; a limit of zero just looks. The predicate
  // covers a reply that arrived before the wait began as well as spurious wakeups. The reply is
  // copied and stays available to later calls.
  std::optional<json> reply_within(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    state_->replied.wait_for(lock, limit, [&] { return state_->reply.has_value(); });
    return state_->reply;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable replied;
    std::optional<json> reply;
  };
  // Made by the member initialiser, which runs before the constructor body that shares it with the
  // callback.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Holds every store call named `call` until released.
class StoreGate {
 public:
  explicit StoreGate(Store& store, std::string call) {
    // The hook keeps a pointer to this gate, so it must be taken off the store before the gate is
    // destroyed, and no call may still be waiting inside it then.
    store.set_hook([this, call = std::move(call)](std::string_view name) {
      if (name != call) return;
      std::unique_lock lock(mutex_);
      ++entered_;
      changed_.notify_all();
      // Waiting gives up the mutex, which is what lets open() and wait_entered() take it while a
      // call is held here.
      changed_.wait(lock, [&] { return open_; });
    });
  }
  // Counts the calls that have arrived since the gate was made, not those held at the moment.
  // There is no time limit, so a call that does not come hangs the test.
  void wait_entered(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_ >= count; });
  }
  // The gate stays open afterwards: later calls with the watched name pass straight through.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
};

TEST(CalendarCommands, DecodingThenPermissionThenChecks) {
  TestApp app(on_memory_store());
  fill(store_of(app));
  grant_permissions(app, "ext.none", {});
  grant_permissions(app, "ext.writer", {"calendar:write", "reminders:write"});
  auto& page = app.page("main");
  const json blank_event = {{"title", " "}, {"startAt", 0}, {"endAt", 1}};
  struct Case {
    const char* command;
    json args;
    std::string detail;
  };
  // The cases are wrong in two ways where they can be, so the message shows which stage came
  // first: ext.none with a blank title hears about the permission, ext.writer about the title. A
  // call with no extensionId, or with "kelvo", reaches the argument checks although this test
  // grants it nothing.
  const std::vector<Case> cases = {
      {"calendar_create_event",
       {{"extensionId", "ext.none"}, {"input", blank_event}},
       "Permission denied: Extension \"ext.none\" requires the \"calendar:write\" permission."},
      {"calendar_create_event",
       {{"extensionId", "ext.writer"}, {"input", blank_event}},
       "Validation error: title must not be empty"},
      {"calendar_list_events",
       {{"extensionId", "ext.none"}, {"startAt", -1}, {"endAt", -5}},
       "Permission denied: Extension \"ext.none\" requires the \"calendar:read\" permission."},
      {"calendar_list_events",
       {{"startAt", -1}, {"endAt", -5}},
       "Validation error: timestamps must not be negative"},
      {"calendar_list_events",
       {{"extensionId", "kelvo"}, {"startAt", 0}, {"endAt", 126489600001}},
       "Validation error: range must not exceed four years"},
      {"calendar_create_reminder",
       {{"extensionId", "ext.writer"}, {"input", {{"title", "A"}, {"priority", 10}}}},
       "Validation error: priority must be between 0 and 9"},
      {"calendar_set_reminder_completed",
       {{"extensionId", "ext.writer"}, {"id", " "}, {"completed", true}},
       "Validation error: reminder id must not be empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(refusal_detail(page.invoke(c.command, c.args)), c.detail);
  }
  // Undecodable arguments are refused before the permission is asked, as a plain string.
  const std::vector<json> undecodable = {
      {{"extensionId", "ext.none"}, {"input", "text"}},
      {{"extensionId", "ext.none"}, {"input", {{"Title", "A"}, {"startAt", 0}, {"endAt", 1}}}},
      {{"extensionId", "ext.none"}, {"input", {{"title", "A"}, {"startAt", 0.5}, {"endAt", 1}}}},
      {{"extensionId", "ext.none"},
       {"input", {{"title", "A"}, {"startAt", 0}, {"endAt", 18446744073709551615u}}}},
  };
  // The inputs are text in place of an object, a key in the wrong case that leaves the title
  // missing, a fractional timestamp, and 2^64 - 1, which does not fit a signed 64-bit integer. The
  // caller lacks the permission in each, so a permission refusal here would mean the stages had
  // swapped.
  for (const auto& args : undecodable) {
    SCOPED_TRACE(args.dump());
    const auto refused = page.invoke("calendar_create_event", args);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_string()) << refused.error().dump();
  }
  // The kind is matched with its case: "calendar" is accepted elsewhere, "Calendar" is not.
  EXPECT_FALSE(page.invoke("calendar_access_status", {{"kind", "Calendar"}}));
  // None of the refused creations may have left an event behind.
  EXPECT_TRUE(store_of(app).events_held().empty());
}

TEST(CalendarCommands, CalendarsAndEventsAsTheCallerSeesThem) {
  TestApp app(on_memory_store());
  auto& store = store_of(app);
  fill(store);
  // Added out of time order on purpose. "second" and "tie" both start at 20, and "tie" ends
  // earlier yet must stay behind, so the end time plays no part in the order.
  store.add_event("work", event_at("second", 20, 30));
  store.add_event("holidays", event_at("first", 10, 11));
  store.add_event("work", event_at("tie", 20, 25));
  auto& page = app.page("main");

  EXPECT_EQ(page.invoke("calendar_list_calendars", json::object())->dump(),
            R"([{"id":"work","title":"Work","sourceTitle":"iCloud","readOnly":false},)"
            R"({"id":"holidays","title":"Holidays","sourceTitle":null,"readOnly":true}])");
  EXPECT_EQ(page.invoke("calendar_list_reminder_lists", json::object())->dump(),
            R"([{"id":"todo","title":"To do","sourceTitle":"Local","readOnly":false}])");

  // The range is in milliseconds: 100000 is 100 seconds, enough to take in the three events.
  const auto listed = page.invoke("calendar_list_events", {{"startAt", 0}, {"endAt", 100000}});
  ASSERT_TRUE(listed) << listed.error().dump();
  // By start, ties in the store's order; every key present, empty ones null.
  EXPECT_EQ(titles(*listed), (std::vector<std::string>{"first", "second", "tie"}));
  EXPECT_EQ(
      (*listed)[0].dump(),
      R"({"id":"event-2","calendarId":"holidays","calendarTitle":"Holidays","title":"first",)"
      R"("startAt":10000,"endAt":11000,"isAllDay":false,"location":null,"notes":null,"url":null})");

  struct Case {
    json ids;
    std::vector<std::string> titles;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {json::array(), {"first", "second", "tie"}, ""},
      {nullptr, {"first", "second", "tie"}, ""},
      {{"work"}, {"second", "tie"}, ""},
      {{"work", "work"}, {"second", "tie"}, ""},
      {{"work", "Holidays"}, {}, kDenied + "unknown calendar id: Holidays"},
      {{"todo"}, {}, kDenied + "unknown calendar id: todo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ids.dump());
    const auto got = page.invoke("calendar_list_events",
                                 {{"startAt", 0}, {"endAt", 100000}, {"calendarIds", c.ids}});
    // An empty detail marks a case that must succeed.
    if (c.detail.empty()) {
      ASSERT_TRUE(got) << got.error().dump();
      EXPECT_EQ(titles(*got), c.titles);
    } else {
      EXPECT_EQ(refusal_detail(got), c.detail);
    }
  }
}

TEST(CalendarCommands, CreatingEvents) {
  TestApp app(on_memory_store());
  auto& store = store_of(app);
  fill(store);
  auto& page = app.page("main");
  const auto create = [&](json input) {
    return page.invoke("calendar_create_event", {{"input", input}});
  };

  // The span is about ten years, longer than a listing may cover, and must still be accepted. The
  // input names no calendar, so the event goes to the default one. The title keeps its spaces, and
  // the key that the command does not know is ignored.
  const auto created = create({{"title", "  Lunch  "},
                               {"startAt", 1000},
                               {"endAt", 316000000000},
                               {"location", ""},
                               {"url", ""},
                               {"ignored", true}});
  ASSERT_TRUE(created) << created.error().dump();
  EXPECT_EQ(
      created->dump(),
      R"({"id":"event-1","calendarId":"work","calendarTitle":"Work","title":"  Lunch  ",)"
      R"("startAt":1000,"endAt":316000000000,"isAllDay":false,"location":null,"notes":null,"url":null})");
  ASSERT_EQ(store.events_held().size(), 1u);
  EXPECT_EQ(store.events_held()[0].location, "");  // set as given, answered as absent
  // Unlike the location, an empty url is not handed to the store at all.
  EXPECT_EQ(store.events_held()[0].url, std::nullopt);

  struct Case {
    json input;
    std::string detail;
  };
  const json times = {{"title", "T"}, {"startAt", 0}, {"endAt", 1}};
  // Changes one key of an otherwise valid input, working on a copy so that the cases do not affect
  // each other.
  const auto with = [&](const char* key, json value) {
    json input = times;
    input[key] = std::move(value);
    return input;
  };
  // An empty calendar id is looked up like any other and does not fall back to the default, hence
  // the message that ends with nothing after the colon.
  const std::vector<Case> cases = {
      {with("calendarId", ""), kDenied + "unknown calendar id: "},
      {with("calendarId", "holidays"), kDenied + "that calendar is read-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    EXPECT_EQ(refusal_detail(create(c.input)), c.detail);
  }
  // A failure with text passes that text on to the caller; one without text gets a general
  // message.
  store.fail_saves(cal::SaveFailure("The calendar is full."));
  EXPECT_EQ(refusal_detail(create(times)), kDenied + "The calendar is full.");
  store.fail_saves(cal::SaveFailure());
  EXPECT_EQ(refusal_detail(create(times)), kDenied + "could not save the event");
  // Saving has to work again first, so that the next refusal can come only from the missing
  // default.
  store.fail_saves(std::nullopt);
  store.set_default(cal::AccessKind::Calendar, std::nullopt);
  EXPECT_EQ(refusal_detail(create(times)),
            kDenied + "no default calendar for new events is configured");
  // Still just the event from the start: the failed creations added nothing.
  EXPECT_EQ(store.events_held().size(), 1u);
}

TEST(CalendarCommands, RemindersListedCreatedAndCompleted) {
  TestApp app(on_memory_store());
  auto& store = store_of(app);
  fill(store);
  // Read-only, so it can be listed below but refuses new reminders.
  store.add_calendar({"shop", "Shopping", cal::AccessKind::Reminders, std::nullopt, true});
  store.add_reminder("todo", reminder("undated", false, std::nullopt));
  store.add_reminder("todo", reminder("done", true, 1));
  store.add_reminder("todo", reminder("a", false, 5));
  store.add_reminder("shop", reminder("Z", false, 5));
  auto over = reminder("huge priority", false, 1);
  over.priority = std::int64_t{1} << 40;
  // No list "gone" was added. Its reminder must still be listed, with an empty list id and title,
  // and its oversized priority must come out as 0.
  store.add_reminder("gone", over);
  // Reminders and events draw their numbers from one counter: five reminders and this event use up
  // six, so the reminder created below is "reminder-7". Adding items before that point changes the
  // expected id.
  const std::string event_id = store.add_event("work", event_at("meeting", 0, 1));
  auto& page = app.page("main");

  // The due times are 1, 5, 5 and none; "Z" goes before "a" by character code. The completed
  // reminder is left out unless asked for.
  EXPECT_EQ(titles(*page.invoke("calendar_list_reminders", json::object())),
            (std::vector<std::string>{"huge priority", "Z", "a", "undated"}));
  // An empty list of ids means no filter here too.
  const auto everything = page.invoke("calendar_list_reminders",
                                      {{"includeCompleted", true}, {"listIds", json::array()}});
  EXPECT_EQ(titles(*everything),
            (std::vector<std::string>{"huge priority", "Z", "a", "undated", "done"}));
  EXPECT_EQ(
      (*everything)[0].dump(),
      R"({"id":"reminder-5","listId":"","listTitle":"","title":"huge priority","isCompleted":false,)"
      R"("dueAt":1000,"priority":0,"notes":null})");
  EXPECT_EQ(titles(*page.invoke("calendar_list_reminders", {{"listIds", {"shop"}}})),
            std::vector<std::string>{"Z"});
  EXPECT_EQ(refusal_detail(page.invoke("calendar_list_reminders", {{"listIds", {"todo", "nope"}}})),
            kDenied + "unknown calendar id: nope");

  // A due time of 0 must come back as 0 and not as null, while empty notes do become null.
  const auto created =
      page.invoke("calendar_create_reminder",
                  {{"input", {{"title", "Call"}, {"dueAt", 0}, {"priority", 9}, {"notes", ""}}}});
  ASSERT_TRUE(created) << created.error().dump();
  EXPECT_EQ(
      created->dump(),
      R"({"id":"reminder-7","listId":"todo","listTitle":"To do","title":"Call","isCompleted":false,)"
      R"("dueAt":0,"priority":9,"notes":null})");
  struct Case {
    json input;
    std::string detail;
  };
  // As with events, an empty list id is a failed lookup and not a request for the default. The
  // wording differs from the listing's, which speaks of a calendar id even for reminder lists.
  const std::vector<Case> cases = {
      {{{"title", "A"}, {"listId", ""}}, kDenied + "unknown reminder list id: "},
      {{{"title", "A"}, {"listId", "shop"}}, kDenied + "that reminder list is read-only"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal_detail(page.invoke("calendar_create_reminder", {{"input", c.input}})),
              c.detail);

  const auto done =
      page.invoke("calendar_set_reminder_completed", {{"id", "reminder-7"}, {"completed", true}});
  ASSERT_TRUE(done) << done.error().dump();
  EXPECT_TRUE((*done)["isCompleted"].get<bool>());
  EXPECT_EQ(refusal_detail(
                page.invoke("calendar_set_reminder_completed", {{"id", "x"}, {"completed", true}})),
            kDenied + "unknown reminder id: x");
  // The id exists but belongs to an event, which gets a message of its own instead of the one for
  // an unknown id.
  EXPECT_EQ(refusal_detail(page.invoke("calendar_set_reminder_completed",
                                       {{"id", event_id}, {"completed", true}})),
            kDenied + event_id + " is not a reminder");
  store.set_default(cal::AccessKind::Reminders, std::nullopt);
  EXPECT_EQ(refusal_detail(page.invoke("calendar_create_reminder", {{"input", {{"title", "A"}}}})),
            kDenied + "no default reminder list is configured");
}

TEST(CalendarCommands, AccessStatesAndPrompts) {
  struct Case {
    const char* name;
    int status;
    Store::PromptAnswer answer;
    const char* state_before;
    const char* state_after_request;
    int prompts;
    std::string list_error;  // of a reminder listing afterwards; empty: it succeeds
  };
  const std::string denied = kDenied +
                             "Reminders access was denied; allow Kelvo in System Settings → "
                             "Privacy & Security → Reminders";
  const std::string write_only =
      kDenied +
      "Reminders access is write-only; grant full access in System Settings → Privacy & Security";
  // A prompt appears just for status 0, so the answer matters only there. A status with no meaning
  // of its own, such as 7, counts as denied, so access is not granted by accident. Write-only
  // access is reported as its own state, but it does not allow a listing and its refusal asks for
  // full access.
  const std::vector<Case> cases = {
      {"granted", 3, Store::PromptAnswer::Grant, "granted", "granted", 0, ""},
      {"asked and granted", 0, Store::PromptAnswer::Grant, "notDetermined", "granted", 1, ""},
      {"asked and declined", 0, Store::PromptAnswer::Decline, "notDetermined", "denied", 1, denied},
      {"restricted", 1, Store::PromptAnswer::Grant, "denied", "denied", 0, denied},
      {"denied", 2, Store::PromptAnswer::Grant, "denied", "denied", 0, denied},
      {"write only", 4, Store::PromptAnswer::Grant, "writeOnly", "writeOnly", 0, write_only},
      {"unknown status", 7, Store::PromptAnswer::Grant, "denied", "denied", 0, denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new application for each case, so the count of prompts starts from zero.
    TestApp app(on_memory_store());
    auto& store = store_of(app);
    fill(store);
    store.set_status(cal::AccessKind::Reminders, c.status);
    store.set_prompt_answer(c.answer);
    auto& page = app.page("main");
    EXPECT_EQ(*page.invoke("calendar_access_status", {{"kind", "reminders"}}), c.state_before);
    EXPECT_EQ(*page.invoke("calendar_request_access", {{"kind", "reminders"}}),
              c.state_after_request);
    // Counted before the listing below, so that it covers the status query and the request alone.
    EXPECT_EQ(store.prompts_shown(), c.prompts);
    // Access is kept separately for the two kinds: changing the reminders status leaves the
    // calendar's as it was.
    EXPECT_EQ(*page.invoke("calendar_access_status", {{"kind", "calendar"}}), "granted");
    const auto listed = page.invoke("calendar_list_reminders", json::object());
    EXPECT_EQ(listed ? "" : refusal_detail(listed), c.list_error);
  }
}

TEST(CalendarCommands, APromptDeclinedOrUnansweredWhileListing) {
  // Keeps the unanswered prompts below to 50 ms of waiting.
  TestApp app(on_memory_store({{"KELVO_CALENDAR_PROMPT_WAIT_MS", "50"}}));
  auto& store = store_of(app);
  fill(store);
  auto& page = app.page("main");
  // With status 0 the listing itself shows the prompt; no separate request for access is needed
  // first.
  store.set_status(cal::AccessKind::Calendar, 0);
  store.set_prompt_answer(Store::PromptAnswer::Decline);
  // Declining during the call reads differently from access that had already been denied before
  // it.
  EXPECT_EQ(refusal_detail(page.invoke("calendar_list_calendars", json::object())),
            kDenied + "Calendar access was not granted");
  // The declined prompt settled the status, so it is set back to 0 to make the next call ask
  // again.
  store.set_status(cal::AccessKind::Calendar, 0);
  store.set_prompt_answer(Store::PromptAnswer::Never);
  EXPECT_EQ(refusal_detail(page.invoke("calendar_list_calendars", json::object())),
            kDenied + "timed out waiting for the access prompt");
  // A request whose prompt goes unanswered reports the state as still open, where the listing
  // above gave an error.
  EXPECT_EQ(*page.invoke("calendar_request_access", {{"kind", "calendar"}}), "notDetermined");
  // One declined during a listing, one unanswered during a listing, and one unanswered during the
  // request.
  EXPECT_EQ(store.prompts_shown(), 3);
}

TEST(CalendarCommands, StoreFaultsBecomeErrors) {
  TestApp app(on_memory_store({{"KELVO_CALENDAR_FETCH_WAIT_MS", "50"}}));
  auto& store = store_of(app);
  fill(store);
  auto& page = app.page("main");
  // An exception thrown inside a store call must come back to the caller as an error and must not
  // end the worker thread.
  store.set_hook([](std::string_view call) {
    if (call == "calendars") throw std::runtime_error("store fault");
  });
  EXPECT_EQ(refusal_detail(page.invoke("calendar_list_calendars", json::object())),
            kDenied + "EventKit call panicked");
  store.set_hook(nullptr);
  EXPECT_TRUE(page.invoke("calendar_list_calendars", json::object()));  // the worker lives on
  // Both kinds of delivery leave the listing without an answer, and both must end in the same
  // timeout, shortened here to 50 ms.
  for (auto delivery : {Store::Delivery::Never, Store::Delivery::Dropped}) {
    store.set_reminder_delivery(delivery);
    EXPECT_EQ(refusal_detail(page.invoke("calendar_list_reminders", json::object())),
              kDenied + "timed out reading reminders");
  }
}

TEST(CalendarCommands, AHungStoreCallTimesOutWithoutHoldingTheAsyncWorkers) {
  auto options =
      on_memory_store({{"KELVO_CALENDAR_DEADLINE_MS", "5000"}, {"KELVO_CALENDAR_QUEUE", "1"}});
  // With a single async worker, a calendar call that blocked it would stop the other commands too,
  // and the alias listing below could not answer.
  options.worker_threads = 1;
  TestApp app(std::move(options));
  auto& store = store_of(app);
  fill(store);
  StoreGate gate(store, "events");
  CallInFlight hung(app, "calendar_list_events", {{"startAt", 0}, {"endAt", 1}});
  // The first call must have left the queue and be inside the store before the next one is made.
  // Otherwise it could still fill the queue's one place, and the call meant to wait there would be
  // refused.
  gate.wait_entered(1);
  // The one async worker still answers other commands, and calendar calls queue behind.
  EXPECT_TRUE(app.page("main").invoke("list_aliases", json::object()));
  // Takes the one place in the queue, so the call after it is refused at once and does not wait
  // for the deadline.
  CallInFlight queued(app, "calendar_list_calendars", json::object());
  EXPECT_EQ(refusal_detail(app.page("main").invoke("calendar_list_reminder_lists", json::object())),
            kDenied + "could not start EventKit worker: queue full");
  // A limit of zero only looks: nothing may have been answered before the deadline.
  EXPECT_FALSE(hung.reply_within(std::chrono::milliseconds(0)));

  // Moves the application's time to the deadline, so the test need not wait five seconds. Both
  // calls were made before this, so it passes for the one in the store and the one in the queue
  // alike.
  app.advance(std::chrono::milliseconds(5000));
  for (auto* call : {&hung, &queued}) {
    // Ten seconds is just the most the test will wait for the reply to be delivered; it goes on as
    // soon as the reply is there.
    const auto reply = call->reply_within(std::chrono::seconds(10));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value("developerDetail", ""), kDenied + "EventKit did not respond in time");
  }
  // Opened before the hook is removed, because the held call is still waiting on the gate's own
  // mutex and condition.
  gate.open();
  store.set_hook(nullptr);  // the gate goes before the store
  // The late answer is dropped, the queued call never ran, and the worker serves new calls.
  const auto after = app.page("main").invoke("calendar_list_calendars", json::object());
  EXPECT_TRUE(after) << refusal_detail(after);
}

TEST(CalendarCommands, WithoutAStoreNothingIsThere) {
  // Made without the memory store setting, so there is no calendar store behind the commands.
  TestApp app;
  auto& page = app.page("main");
  // Asking about access, or for it, gives a state and not an error, so a caller can find out that
  // calendars are missing. Using them is refused, with a prefix other than the one for store
  // failures.
  EXPECT_EQ(*page.invoke("calendar_access_status", {{"kind", "calendar"}}), "unsupported");
  EXPECT_EQ(*page.invoke("calendar_request_access", {{"kind", "reminders"}}), "unsupported");
  EXPECT_EQ(refusal_detail(page.invoke("calendar_list_calendars", json::object())),
            "Platform error: Unsupported platform operation: calendars are not available on this "
            "system");
}

}  // namespace
}  // namespace kelvo::testing
