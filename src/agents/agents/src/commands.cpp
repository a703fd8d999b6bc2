// The agent, thread, message and silent-answer cache commands. Each store
// command takes one pooled connection through the agents store and gives it
// back before it answers; "agents:changed" follows only a success, once.

#include "kelvo/agents/agents.h"

#include "kelvo/agents/commands.h"
#include "kelvo/base/json_raw.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"

namespace kelvo::agents {

namespace {

using agents::AgentsStore;

// Listeners match on this exact text, so changing it here alone would leave them silent.
constexpr std::string_view kAgentsChanged = "agents:changed";

// The payload is null: the event says that something changed but not what, so a listener has to
// read again whatever it shows.
void announce_agents_changed(ipc::Call& call) {
  event_bridge::bridge_emit(call.managed_state(), kAgentsChanged, kelvo::Json(nullptr));
}

// Turns a typed store answer into the JSON the page gets: an error passes through unchanged, a
// success without a value becomes null, and a value is converted, so a backfill count of 3 answers
// 3.
template <class T>
ipc::Answer<kelvo::Json> agents_reply(ipc::Answer<T> result) {
  if (!result) return Unexpected(std::move(result).error());
  // The choice has to be made at compile time: with T void there is no value to convert, and the
  // other branch would not compile if it were instantiated.
  if constexpr (std::is_void_v<T>) {
    return kelvo::Json(nullptr);
  } else {
    return kelvo::Json(*result);
  }
}

// The reply, with "agents:changed" after a success.
template <class T>
ipc::Answer<kelvo::Json> reply_announcing_change(ipc::Call& call, ipc::Answer<T> result) {
  // The store call was an argument, so it has finished before this body starts. The reply is built
  // before the event goes out, so a listener that reads at once finds the change already made, and
  // a failed call announces nothing.
  auto reply = agents_reply(std::move(result));
  if (reply) announce_agents_changed(call);
  return reply;
}

// Keeps "not there" apart from "went wrong": an absent record is a success that answers null,
// while a failed read stays an error.
template <class T>
ipc::Answer<kelvo::Json> agents_optional_reply(ipc::Answer<std::optional<T>> result) {
  if (!result) return Unexpected(std::move(result).error());
  // The first dereference reaches the optional inside the answer, the second the record inside the
  // optional.
  return *result ? kelvo::Json(**result) : kelvo::Json(nullptr);
}

// Wraps the input so that the command takes one argument named input, with the agent's fields
// inside it rather than beside it.
struct AgentCreateArgs {
  agents::AgentCreateInput input;
};
KELVO_FIELDS(AgentCreateArgs, input);

struct AgentUpdateArgs {
  agents::AgentUpdateInput input;
};
KELVO_FIELDS(AgentUpdateArgs, input);

// An absent id is allowed and leads to a null answer, not an error.
struct DefaultAgentArgs {
  std::optional<std::string> default_agent_id;
};
KELVO_FIELDS(DefaultAgentArgs, default_agent_id);

struct UpsertDefaultArgs {
  std::optional<std::string> default_agent_id;
  std::string provider_id;
  std::string model_id;
};
KELVO_FIELDS(UpsertDefaultArgs, default_agent_id, provider_id, model_id);

// The provider and model matter only when the seed has to make the agent; one that is found keeps
// its own.
struct SeedArgs {
  std::string provider_id;
  std::string model_id;
};
KELVO_FIELDS(SeedArgs, provider_id, model_id);

struct AgentIdArgs {
  std::string agent_id;
};
KELVO_FIELDS(AgentIdArgs, agent_id);

struct ThreadCreateArgs {
  agents::ThreadCreateInput input;
};
KELVO_FIELDS(ThreadCreateArgs, input);

struct ThreadTitleArgs {
  std::string id;
  std::string title;
};
KELVO_FIELDS(ThreadTitleArgs, id, title);

// Carries the wanted state, not a toggle, so sending the same call twice leaves the thread as the
// first one did.
struct ThreadPinArgs {
  std::string id;
  bool pinned = false;
};
KELVO_FIELDS(ThreadPinArgs, id, pinned);

// Both are optional here because the pair may be left out together; the rule that one cannot come
// alone is kept by the operation behind the store, not by this struct.
struct ThreadProviderArgs {
  std::string id;
  std::optional<std::string> provider_id;
  std::optional<std::string> model_id;
};
KELVO_FIELDS(ThreadProviderArgs, id, provider_id, model_id);

// Unlike the retention cap on thread creation, where 0 prunes nothing, a max_retained of 0 is
// handed to the prune as it stands.
struct PruneArgs {
  std::uint64_t max_retained = 0;
  std::optional<std::string> active_thread_id;
};
KELVO_FIELDS(PruneArgs, max_retained, active_thread_id);

struct ThreadIdArgs {
  std::string thread_id;
};
KELVO_FIELDS(ThreadIdArgs, thread_id);

// The content is checked while these arguments are read, so a value the store could not read back
// is refused before the handler runs.
struct MessageInsertArgs {
  agents::MessageInsertInput input;
};
KELVO_FIELDS(MessageInsertArgs, input);

struct RunIdArgs {
  std::string run_id;
};
KELVO_FIELDS(RunIdArgs, run_id);

// The input is half of the cache's key and is compared exactly, so the page must send it back as
// listed: "fix " and "fix" are different entries.
struct CachedInputArgs {
  std::string agent_id;
  std::string input;
};
KELVO_FIELDS(CachedInputArgs, agent_id, input);

// ---- agents

ipc::Answer<kelvo::Json> agents_create(ipc::Call& call, const AgentCreateArgs& args,
                                       const AgentsStore& store) {
  return reply_announcing_change(call, store.create(args.input));
}

ipc::Answer<kelvo::Json> agents_update(ipc::Call& call, const AgentUpdateArgs& args,
                                       const AgentsStore& store) {
  return reply_announcing_change(call, store.update(args.input));
}

ipc::Answer<kelvo::Json> agents_delete(ipc::Call& call, const ipc::IdArgs& args,
                                       const AgentsStore& store) {
  // The store's success carries no value, so the event follows it without knowing whether a row
  // went.
  return reply_announcing_change(call, store.remove(args.id));
}

ipc::Answer<kelvo::Json> agents_list(const AgentsStore& store) {
  return agents_reply(store.list());
}

ipc::Answer<kelvo::Json> agents_get(const ipc::IdArgs& args, const AgentsStore& store) {
  return agents_optional_reply(store.get(args.id));
}

ipc::Answer<kelvo::Json> agents_resolve_default(const DefaultAgentArgs& args,
                                                const AgentsStore& store) {
  // Never falls back to another agent, unlike the upsert below, which goes on to look for the
  // default assistant by name.
  return agents_optional_reply(store.resolve_default(args.default_agent_id));
}

ipc::Answer<kelvo::Json> agents_upsert_default(ipc::Call& call, const UpsertDefaultArgs& args,
                                               const AgentsStore& store) {
  return reply_announcing_change(
      call, store.upsert_default(args.default_agent_id, args.provider_id, args.model_id));
}

ipc::Answer<kelvo::Json> agents_seed_grammar_fix(ipc::Call& call, const SeedArgs& args,
                                                 const AgentsStore& store) {
  // The event follows even when the seed found an agent and left it untouched, since the reply
  // does not tell found from new. A listener that seeds again on the event would therefore loop.
  return reply_announcing_change(call, store.seed_grammar_fix(args.provider_id, args.model_id));
}

ipc::Answer<kelvo::Json> agents_seed_emoji_fallback(ipc::Call& call, const SeedArgs& args,
                                                    const AgentsStore& store) {
  return reply_announcing_change(call, store.seed_emoji_fallback(args.provider_id, args.model_id));
}

// ---- threads and messages

// Both listings answer with their records already written as JSON text:
// thousands of records, megabytes of stored content, build no tree.
ipc::Answer<kelvo::Json> agents_threads_list(const AgentIdArgs& args, const AgentsStore& store) {
  auto threads = store.threads(args.agent_id);
  if (!threads) return Unexpected(std::move(threads).error());
  // Threads arrive as rows and become text here, after the connection has gone back to the pool;
  // messages arrive from the store as text already.
  return kelvo::raw_json(storage::agents::threads_json_text(*threads));
}

ipc::Answer<kelvo::Json> agents_thread_create(ipc::Call& call, const ThreadCreateArgs& args,
                                              const AgentsStore& store) {
  // One event covers both the new thread and any threads its retention cap pruned; the reply
  // describes only the new one.
  return reply_announcing_change(call, store.create_thread(args.input));
}

ipc::Answer<kelvo::Json> agents_thread_update_title(const ThreadTitleArgs& args,
                                                    const AgentsStore& store) {
  // Takes no ipc::Call and raises no event, so other listeners hear nothing of a rename; pinning
  // and the provider change do announce themselves.
  return agents_reply(store.rename_thread(args.id, args.title));
}

ipc::Answer<kelvo::Json> agents_thread_set_pinned(ipc::Call& call, const ThreadPinArgs& args,
                                                  const AgentsStore& store) {
  return reply_announcing_change(call, store.pin_thread(args.id, args.pinned));
}

ipc::Answer<kelvo::Json> agents_thread_set_provider(ipc::Call& call, const ThreadProviderArgs& args,
                                                    const AgentsStore& store) {
  return reply_announcing_change(
      call, store.set_thread_provider(args.id, args.provider_id, args.model_id));
}

ipc::Answer<kelvo::Json> agents_thread_delete(const ipc::IdArgs& args, const AgentsStore& store) {
  return agents_reply(store.delete_thread(args.id));
}

// Does not use reply_announcing_change because success alone is not a change here: a count of 0
// answers 0 quietly, while a count of 3 sends one event and answers 3.
ipc::Answer<kelvo::Json> agents_threads_prune(ipc::Call& call, const PruneArgs& args,
                                              const AgentsStore& store) {
  auto deleted = store.prune(args.max_retained, args.active_thread_id);
  if (!deleted) return Unexpected(std::move(deleted).error());
  if (*deleted != 0) announce_agents_changed(call);
  return kelvo::Json(*deleted);
}

ipc::Answer<kelvo::Json> agents_backfill_thread_titles(const AgentsStore& store) {
  // Answers with the count and raises no event, even when the count is above 0.
  return agents_reply(store.backfill_titles());
}

ipc::Answer<kelvo::Json> agents_messages_list(const ThreadIdArgs& args, const AgentsStore& store) {
  auto messages = store.messages_json(args.thread_id);
  if (!messages) return Unexpected(std::move(messages).error());
  // Moves the text on, since a long thread's messages can be megabytes and a copy would double
  // them for a moment.
  return kelvo::raw_json(std::move(*messages));
}

ipc::Answer<kelvo::Json> agents_message_insert(const MessageInsertArgs& args,
                                               const AgentsStore& store) {
  // Replies with the stored row, which gives the page the message as it was saved; no event
  // follows.
  return agents_reply(store.insert_message(args.input));
}

ipc::Answer<kelvo::Json> agents_find_run_origin(const RunIdArgs& args, const AgentsStore& store) {
  return agents_optional_reply(store.find_run_origin(args.run_id));
}

// ---- the silent answers' cache

kelvo::Json agents_list_cached(const AgentIdArgs& args, const agents::AgentResponseCache& cache) {
  // Starts as an array so that an agent with no cached answers gets [] and not null.
  kelvo::Json pairs = kelvo::Json::array();
  // The list is a copy made under the cache's lock, so the strings can be moved out of it without
  // touching the cache. Each pair becomes [input, answer], oldest first.
  for (auto& [input, answer] : cache.list(args.agent_id))
    pairs.push_back(kelvo::Json::array({std::move(input), std::move(answer)}));
  return pairs;
}

void agents_forget_cached(const CachedInputArgs& args, agents::AgentResponseCache& cache) {
  // Gives nothing back, so the page cannot tell whether an answer was there.
  cache.forget(args.agent_id, args.input);
}

void agents_clear_cached(const AgentIdArgs& args, agents::AgentResponseCache& cache) {
  cache.clear(args.agent_id);
}

// The answer goes to the launcher window alone, which makes a snippet of it.
ipc::Answer<void> agents_promote_cached(ipc::Call& call, const CachedInputArgs& args,
                                        agents::AgentResponseCache& cache) {
  // Taking the answer before sending it means one cached answer makes at most one snippet: a
  // second promotion of the same input gets the error instead.
  auto answer = agents::take_cached_for_promotion(cache, args.agent_id, args.input);
  if (!answer) return Unexpected(std::move(answer).error());
  // The input becomes the keyword and the answer its expansion: "teh" answered by "the" sends
  // keyword "teh" and expansion "the". Where no bus is registered nothing is sent and the command
  // still succeeds.
  if (auto bus = call.managed_state().try_get<host::EventBus>())
    bus->emit_to("main", "snippet:promote-from-cache",
                 kelvo::Json{{"expansion", std::move(*answer)}, {"keyword", args.input}});
  return {};
}

}  // namespace

// The names are what the page calls, so a handler can be renamed freely but its text here cannot.
// Handlers that go through the store are marked Blocking because they wait for a connection and
// the database; the four cache handlers are Sync, as they work in memory under a mutex. A new
// command that reaches the store belongs with the first group. Handlers differ in which of call,
// arguments and managed object they take, and bind accepts each of those shapes.
const ipc::CommandSet kAgentsCommands = {
    {"agents_create", ipc::Blocking, ipc::bind<&agents_create>},
    {"agents_update", ipc::Blocking, ipc::bind<&agents_update>},
    {"agents_delete", ipc::Blocking, ipc::bind<&agents_delete>},
    {"agents_list", ipc::Blocking, ipc::bind<&agents_list>},
    {"agents_get", ipc::Blocking, ipc::bind<&agents_get>},
    {"agents_resolve_default", ipc::Blocking, ipc::bind<&agents_resolve_default>},
    {"agents_upsert_default", ipc::Blocking, ipc::bind<&agents_upsert_default>},
    {"agents_seed_grammar_fix", ipc::Blocking, ipc::bind<&agents_seed_grammar_fix>},
    {"agents_seed_emoji_fallback", ipc::Blocking, ipc::bind<&agents_seed_emoji_fallback>},
    {"agents_threads_list", ipc::Blocking, ipc::bind<&agents_threads_list>},
    {"agents_thread_create", ipc::Blocking, ipc::bind<&agents_thread_create>},
    {"agents_thread_update_title", ipc::Blocking, ipc::bind<&agents_thread_update_title>},
    {"agents_thread_set_pinned", ipc::Blocking, ipc::bind<&agents_thread_set_pinned>},
    {"agents_thread_set_provider", ipc::Blocking, ipc::bind<&agents_thread_set_provider>},
    {"agents_thread_delete", ipc::Blocking, ipc::bind<&agents_thread_delete>},
    {"agents_threads_prune", ipc::Blocking, ipc::bind<&agents_threads_prune>},
    {"agents_backfill_thread_titles", ipc::Blocking, ipc::bind<&agents_backfill_thread_titles>},
    {"agents_messages_list", ipc::Blocking, ipc::bind<&agents_messages_list>},
    {"agents_message_insert", ipc::Blocking, ipc::bind<&agents_message_insert>},
    {"agents_find_run_origin", ipc::Blocking, ipc::bind<&agents_find_run_origin>},
    {"agents_list_cached", ipc::Sync, ipc::bind<&agents_list_cached>},
    {"agents_forget_cached", ipc::Sync, ipc::bind<&agents_forget_cached>},
    {"agents_clear_cached", ipc::Sync, ipc::bind<&agents_clear_cached>},
    {"agents_promote_cached", ipc::Sync, ipc::bind<&agents_promote_cached>},
};

}  // namespace kelvo::agents
