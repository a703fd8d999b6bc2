/*
 * Alternates streamed model turns with the tool calls they ask for, feeding each turn from the
 * conversation the previous one wrote to. A turn goes through direct_turn or extension_turn
 * depending on the provider id; both pass payloads to apply_payload, which fills a TurnOutput
 * under its mutex and forwards events. run_loop then empties that output, stores it and runs the
 * calls. Model streams and tool calls are raced against cancellation and a single deadline for the
 * whole run, while storage work goes to the blocking executor and is not raced.
 */
#include "run_loop.h"

#include <algorithm>
#include <mutex>

#include "kelvo/base/uuid.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/storage/pooled_connection.h"
#include "run_stops.h"
#include "system_prompt.h"

namespace kelvo::agent_runner {

namespace {

namespace events = stream_event;

// What one model turn produced, shared with whatever applies its payloads.
struct TurnOutput {
  // Guards every field below. It is not recursive, so code that holds it must not call
  // apply_payload.
  std::mutex mutex;
  std::string text;
  std::vector<ai_types::ToolCall> tool_calls;
  std::vector<kelvo::Json> provider_context;
  // Set by a status payload and cleared by the next token or by the end of the turn, each of which
  // sends an empty Status so that none is left showing.
  bool status_shown = false;
  // Stays set for the rest of the turn once a token would have pushed the text past its limit.
  bool overflowed = false;
};

// Built once by prepare_run and read by each turn, so turns copy from it and must not move out of
// it.
struct Prepared {
  ResolvedProviderConfig provider;
  ResolvedTools tools;
  std::string system_prompt;
};

// Runs work on the blocking executor and turns a thrown std::exception into an AppError, so work
// has to return an Expected. Callers pass lambdas that capture by reference; this holds because
// they await the step before the captured objects go out of scope.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> blocking_step(const RunServices& services,
                                                               F work) {
  using R = std::invoke_result_t<F&>;
  auto step = host::await_blocking(
      *services.blocking, std::move(work),
      [](const std::exception& error) -> R { return Unexpected(AppError::other(error.what())); });
  auto result = co_await std::move(step);
  co_return result;
}

Expected<Prepared, AppError> prepare_run(const RunServices& services, const RunRequest& request) {
  // Only the provider lookup needs the database, so the tools and the prompt are resolved after
  // the connection callback has returned.
  auto provider = storage::with_connection(*services.store, [&](storage::Connection& connection) {
    return resolve_provider_config(request.agent.provider_id, request.config.configs, connection,
                                   services.data_key, services.find_cli_binary);
  });
  if (!provider) return Unexpected(std::move(provider).error());
  auto tools = resolve_tools(request.agent, *services.registry);
  if (!tools) return Unexpected(std::move(tools).error());
  const auto& selection = request.agent.tool_selection;
  // Either source is enough: a provider that hosts its own search, or the built-in tool among the
  // agent's selection. An unset hosted flag counts as false.
  const bool web_search =
      provider->config.hosted_web_search.value_or(false) ||
      std::find(selection.begin(), selection.end(), "builtin:web-search") != selection.end();
  auto prompt = build_system_prompt(request.agent.system_prompt, request.agent.shortcode_trigger,
                                    request.user_text, web_search, services.template_sources);
  return Prepared{std::move(*provider), std::move(*tools), std::move(prompt)};
}

// One payload on the turn's output; its events leave while the lock is held,
// so the channel sees them in stream order.
void apply_payload(TurnOutput& output, ai_types::ChatStreamEventPayload payload,
                   const EventSender& on_event, std::size_t max_text_bytes,
                   const MailboxSender<bool>* overflow = nullptr) {
  const std::lock_guard lock(output.mutex);
  // After an overflow all later payloads are dropped, tool calls and errors included, so the kept
  // text is an unbroken beginning of the answer.
  if (output.overflowed) return;
  if (auto* token = std::get_if<ai_types::chat_event::Token>(&payload)) {
    // The status is cleared before the text event goes out, so the receiver does not see both at
    // once.
    if (output.status_shown) {
      output.status_shown = false;
      (void)on_event(events::Status{std::nullopt});
    }
    // Tested before appending, so the text never grows past the limit and a token that does not
    // fit is dropped whole. With a limit of 10 and 8 bytes held, a 2-byte token is added, while a
    // 3-byte token sets the overflow and leaves the 8 bytes.
    if (output.text.size() + token->token.size() > max_text_bytes) {
      output.overflowed = true;
      // Only direct_turn passes a sender, because it waits on the whole stream and needs waking.
      // extension_turn handles one payload at a time and reads the flag itself.
      if (overflow) (void)overflow->push(true);
      return;
    }
    // The append comes before the event because the event moves the token away. Each event carries
    // the new piece and the full text so far.
    output.text += token->token;
    (void)on_event(events::TextDelta{std::move(token->token), output.text});
  } else if (auto* status = std::get_if<ai_types::chat_event::Status>(&payload)) {
    output.status_shown = true;
    (void)on_event(events::Status{std::move(status->status)});
  } else if (auto* call = std::get_if<ai_types::chat_event::ToolCall>(&payload)) {
    // Calls are only collected here; run_loop runs them once the turn has ended and been stored.
    output.tool_calls.push_back(std::move(*call));
  } else if (auto* context = std::get_if<ai_types::chat_event::ProviderContext>(&payload)) {
    output.provider_context.push_back(std::move(context->item));
  } else if (auto* error = std::get_if<ai_types::chat_event::Error>(&payload)) {
    (void)on_event(events::Error{std::move(error->error)});
  }
}

// The figure in this text is fixed while the check uses max_turn_text_bytes, so the two have to be
// changed together.
AppError overflow_error() { return AppError::other("model output exceeded 1 MiB in one turn"); }
AppError time_limit_error() {
  return AppError::other("agent run exceeded its time limit (30 min)");
}

// Builds a second secret from the first, so a turn can own its key while Prepared keeps one for
// the next turn.
std::optional<SecretString> copy_key(const std::optional<SecretString>& key) {
  if (!key) return std::nullopt;
  return SecretString(key->view());
}

// What ended a turn early, when something did.
// Refused: the turn never got under way, so nothing of it is stored.
enum class TurnEnd { Finished, Refused, Cancelled, TimeLimit };

// Finished does not mean success: a turn that failed or overflowed midway is Finished with an
// error in result, which lets run_loop store the partial output before it reports the error. For
// Cancelled and TimeLimit, result is left empty and end alone decides.
struct TurnResult {
  TurnEnd end = TurnEnd::Finished;
  Expected<void, AppError> result;
};

// Hands the turn to services.stream_turn and waits for whichever comes first: its end, a
// cancellation, an overflow or the deadline. Payloads arrive through the sink meanwhile, so the
// text is in output and the return value tells only how the turn ended.
boost::asio::awaitable<TurnResult> direct_turn(
    const RunServices& services, const RunRequest& request, const Prepared& prepared,
    std::vector<ai_types::ChatMessage> history, ai_types::ChatParams params,
    std::shared_ptr<TurnOutput> output, const CancelFlagReceiver* cancel,
    const EventSender& on_event, std::chrono::steady_clock::time_point deadline) {
  ai::ChatTurnInputs inputs{
      request.agent.provider_id, prepared.provider.config, copy_key(prepared.provider.api_key),
      std::move(history),        std::move(params),        request.workspace_dir,
      request.codex_home_dir};
  const auto limit = services.limits.max_turn_text_bytes;
  // The sender lives in the turn alone: were it kept beside the output, the
  // wait on it would hold the run that holds it, for good, should the turn be
  // dropped unfinished (the application quitting).
  auto [overflow_sender, overflow] = make_mailbox<bool>();
  // The sink owns what it uses: a share of the output, copies of the event sender and the limit,
  // and the overflow sender. It therefore does not depend on this coroutine's frame if the stream
  // still holds it after a stop has won the race.
  ai_types::ChatEventSink sink = [output, on_event, limit, sender = std::move(overflow_sender)](
                                     ai_types::ChatStreamEventPayload payload) {
    apply_payload(*output, std::move(payload), on_event, limit, &sender);
  };
  auto turn = services.stream_turn(std::move(inputs), std::move(sink));
  auto raced = race_with_stops(
      std::move(turn), StopWatch{.cancel = cancel, .overflow = &overflow, .deadline = deadline});
  auto first = co_await std::move(raced);
  // Index 0 means the stream ended by itself; index 1 holds the stop that beat it.
  if (first.index() == 0) {
    {
      // The turn may end before the race sees its overflow.
      const std::lock_guard lock(output->mutex);
      if (output->overflowed) co_return TurnResult{TurnEnd::Finished, Unexpected(overflow_error())};
    }
    auto& streamed = std::get<0>(first);
    if (!streamed)
      co_return TurnResult{TurnEnd::Finished, Unexpected(streamed.error().to_app_error())};
    co_return TurnResult{TurnEnd::Finished, {}};
  }
  switch (std::get<1>(first)) {
    case RunStop::Cancelled:
      co_return TurnResult{TurnEnd::Cancelled, {}};
    case RunStop::Overflow:
      co_return TurnResult{TurnEnd::Finished, Unexpected(overflow_error())};
    // No idle wait is set on this watch, so the deadline is the one stop left.
    default:
      co_return TurnResult{TurnEnd::TimeLimit, {}};
  }
}

// Asks the extension's page to run the turn by sending an event, then takes the answer payload by
// payload from a receiver registered with the runner state. The turn ends at Done, at an error, at
// a closed receiver or at a stop.
boost::asio::awaitable<TurnResult> extension_turn(
    const RunServices& services, const RunRequest& request, const Prepared& prepared,
    std::vector<ai_types::ChatMessage> history, ai_types::ChatParams params,
    std::shared_ptr<TurnOutput> output, const CancelFlagReceiver* cancel,
    const EventSender& on_event, std::chrono::steady_clock::time_point deadline) {
  if (!services.runner_state || !request.key)
    co_return TurnResult{TurnEnd::Refused,
                         Unexpected(AppError::validation(
                             "extension AI streaming requires runner state and stream ID"))};
  const auto& provider_id = request.agent.provider_id;
  // The search starts past a four-character prefix. For "xxx:demo:chat" the colon is found at 8,
  // so the extension id is the 4 characters from 4, "demo", and the rest from 9 is "chat". Further
  // colons stay in the provider's own id.
  const auto second_colon = provider_id.find(':', 4);
  const auto extension_id = provider_id.substr(4, second_colon - 4);
  const auto own_provider_id = provider_id.substr(second_colon + 1);
  const auto request_id = new_uuid_v4();
  // Registered before the request event goes out, so there is a receiver in place for the first
  // answer. If this fails nothing has been asked yet, hence Refused.
  auto receiver = services.runner_state->begin_ai_stream(*request.key, request_id);
  if (!receiver) co_return TurnResult{TurnEnd::Refused, Unexpected(std::move(receiver).error())};
  const auto& config = prepared.provider.config;
  (void)on_event(events::AiProviderStreamRequest{
      request.key->stream_id, request_id, extension_id, own_provider_id, params.model_id,
      std::move(history), params.temperature, params.max_tokens, params.system_prompt, params.tools,
      prepared.provider.api_key ? std::optional<std::string>(prepared.provider.api_key->view())
                                : std::nullopt,
      config.base_url, config.custom_headers});
  // For exits that leave the page still at work: it cancels the registered stream and tells the
  // page to stop, naming the same request id. Ends that come from the page itself do not need it.
  const auto withdraw = [&] {
    (void)services.runner_state->cancel_ai_stream(*request.key);
    (void)on_event(events::AiProviderStreamCancelled{request_id});
  };
  // Keeps the error text for the result, since the payload that carries it is moved into
  // apply_payload.
  std::optional<std::string> failure;
  // Every pass builds a new StopWatch, so the idle wait covers the gap between two payloads, while
  // the deadline stays the same point in time for the whole run.
  for (;;) {
    auto next = receiver->receive();
    auto raced =
        race_with_stops(std::move(next), StopWatch{.cancel = cancel,
                                                   .deadline = deadline,
                                                   .idle = services.limits.page_answer_wait});
    auto first = co_await std::move(raced);
    if (first.index() == 1) {
      withdraw();
      switch (std::get<1>(first)) {
        case RunStop::Cancelled:
          co_return TurnResult{TurnEnd::Cancelled, {}};
        case RunStop::Idle:
          co_return TurnResult{
              TurnEnd::Finished,
              Unexpected(AppError::other("Extension AI provider timed out after 120s"))};
        // Overflow is not watched on this route, so what remains is the deadline.
        default:
          co_return TurnResult{TurnEnd::TimeLimit, {}};
      }
    }
    auto& payload = std::get<0>(first);
    // An empty payload means the receiver has closed. Cancelling can close it before the race sees
    // the flag, so the flag is checked here; otherwise a cancelled turn would pass for a finished
    // one.
    if (!payload && cancel && cancel->is_set()) {
      withdraw();
      co_return TurnResult{TurnEnd::Cancelled, {}};
    }
    if (!payload) break;
    // Both this and the error must be read before the payload is moved away below.
    const bool done = std::holds_alternative<ai_types::chat_event::Done>(*payload);
    if (const auto* error = std::get_if<ai_types::chat_event::Error>(&*payload))
      failure = error->error;
    apply_payload(*output, std::move(*payload), on_event, services.limits.max_turn_text_bytes);
    if (done || failure) break;
    bool overflowed = false;
    {
      // apply_payload has released the lock by now, so taking it again cannot deadlock. Only a
      // token can set the flag, so leaving the loop above on Done or an error misses no overflow.
      const std::lock_guard lock(output->mutex);
      overflowed = output->overflowed;
    }
    if (overflowed) {
      withdraw();
      co_return TurnResult{TurnEnd::Finished, Unexpected(overflow_error())};
    }
  }
  if (failure)
    co_return TurnResult{TurnEnd::Finished,
                         Unexpected(AppError::other("Extension AI provider failed: " + *failure))};
  co_return TurnResult{TurnEnd::Finished, {}};
}

// Removes the "__config" entry from the model's arguments; a built-in tool gets its configuration
// through ToolContext instead. Arguments that are not an object pass unchanged.
kelvo::Json without_config_key(kelvo::Json arguments) {
  if (arguments.is_object()) arguments.erase("__config");
  return arguments;
}

}  // namespace

// Each pass reads the history, streams a turn, stores the assistant message, then runs and stores
// its tool calls in order. Cancellation is a successful outcome, RunCancelled, while limits and
// failures are errors. A null cancel means the run cannot be cancelled. Services, request and
// conversation are held by reference and must outlive the returned awaitable.
boost::asio::awaitable<Expected<RunOutcome, AppError>> run_loop(
    const RunServices& services, const RunRequest& request, Conversation& conversation,
    const CancelFlagReceiver* cancel, EventSender on_event, ToolCallHandler execute_tool) {
  // Fixed before preparation, so the time spent resolving counts towards the run.
  const auto deadline = std::chrono::steady_clock::now() + services.limits.run_duration;
  auto preparing = blocking_step(services, [&] { return prepare_run(services, request); });
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return Unexpected(std::move(prepared).error());
  const auto& selection = request.agent.tool_selection;
  const bool extension_provider = is_extension_provider_id(request.agent.provider_id);
  // Lets a built-in tool reach external tools through the same handler the loop uses. Calls made
  // this way are not counted in tool_calls_run.
  auto dispatcher = std::make_shared<const agent_tools::ExternalToolDispatcher>(
      [execute_tool](agent_tools::ExternalToolRequest external) {
        return execute_tool(ai_types::ToolCall{std::move(external.id), std::move(external.name),
                                               std::move(external.input)});
      });
  // Counts over the whole run, not per turn.
  std::size_t tool_calls_run = 0;
  for (int turn = 0;; ++turn) {
    // With a limit of 20, turns 0 to 19 run and the check fails at 20. If the last allowed turn
    // asked for tools, their results are already stored by then.
    if (turn >= services.limits.max_turns)
      co_return Unexpected(AppError::validation("agent loop exceeded max turns (" +
                                                std::to_string(services.limits.max_turns) + ")"));
    if (cancel && cancel->is_set()) co_return RunCancelled{};
    // Read anew each turn, which is how the assistant message and tool results stored in the
    // previous pass reach the model.
    auto reading = blocking_step(services, [&] { return conversation.messages(); });
    auto stored_history = co_await std::move(reading);
    if (!stored_history) co_return Unexpected(std::move(stored_history).error());
    // A run that stops between storing its calls and storing their results leaves calls without an
    // answer in the conversation, so the history is completed before it is sent.
    auto history =
        complete_dangling_tool_calls(coalesce_consecutive_messages(std::move(*stored_history)));
    ai_types::ChatParams params{request.agent.model_id, request.config.temperature,
                                request.config.max_tokens, prepared->system_prompt, std::nullopt};
    // With no tools the field stays unset instead of holding an empty list.
    if (!prepared->tools.definitions.empty()) params.tools = prepared->tools.definitions;

    // A new output per turn, shared because a sink from a stopped turn may still hold the old one.
    auto output = std::make_shared<TurnOutput>();
    TurnResult result;
    if (extension_provider) {
      auto streaming = extension_turn(services, request, *prepared, std::move(history),
                                      std::move(params), output, cancel, on_event, deadline);
      result = co_await std::move(streaming);
    } else {
      auto streaming = direct_turn(services, request, *prepared, std::move(history),
                                   std::move(params), output, cancel, on_event, deadline);
      result = co_await std::move(streaming);
    }
    // These three ends return before anything is stored, so the turn's partial text is not kept. A
    // Finished turn with an error goes on to the storing step.
    if (result.end == TurnEnd::Cancelled) co_return RunCancelled{};
    if (result.end == TurnEnd::TimeLimit) co_return Unexpected(time_limit_error());
    if (result.end == TurnEnd::Refused) co_return Unexpected(std::move(result.result).error());

    std::string text;
    std::vector<ai_types::ToolCall> calls;
    std::vector<kelvo::Json> provider_context;
    {
      // The lock is held just long enough to move the fields out; storing and tool calls then work
      // on local values.
      const std::lock_guard lock(output->mutex);
      if (output->status_shown) {
        output->status_shown = false;
        (void)on_event(events::Status{std::nullopt});
      }
      text = std::move(output->text);
      calls = std::move(output->tool_calls);
      provider_context = std::move(output->provider_context);
    }
    // Turns the provider's tool names back into tool ids. A name that is neither mapped nor
    // selected ends the run before the turn is stored, so an unknown call does not enter the
    // history.
    for (auto& call : calls) {
      if (const auto mapped = prepared->tools.tool_ids_by_provider_name.find(call.name);
          mapped != prepared->tools.tool_ids_by_provider_name.end()) {
        call.name = mapped->second;
      } else if (std::find(selection.begin(), selection.end(), call.name) == selection.end()) {
        co_return Unexpected(
            AppError::validation("provider returned unknown tool '" + call.name + "'"));
      }
    }
    auto storing = blocking_step(
        services, [&] { return conversation.push_assistant(text, calls, provider_context); });
    auto stored = co_await std::move(storing);
    if (!stored) co_return Unexpected(std::move(stored).error());
    if (*stored) (void)on_event(events::AssistantTurnPersisted{});
    // Checked after storing, so what the model produced before a failure stays in the
    // conversation.
    if (!result.result) co_return Unexpected(std::move(result.result).error());
    // A turn without calls is the final answer. Only its text is returned; text from earlier turns
    // remains in the conversation.
    if (calls.empty()) co_return RunCompleted{std::move(text)};

    for (auto& call : calls) {
      // Counted before the call runs: with a limit of 3, the fourth call makes 4 > 3 and is not
      // executed.
      if (++tool_calls_run > services.limits.max_tool_calls)
        co_return Unexpected(AppError::validation("agent run exceeded max tool calls (" +
                                                  std::to_string(services.limits.max_tool_calls) +
                                                  ")"));
      std::variant<ToolOutcome, RunStop> outcome;
      if (call.name.starts_with("builtin:")) {
        const bool web_search = call.name == "builtin:web-search";
        if (web_search) (void)on_event(events::Status{std::string("searching")});
        agent_tools::ToolContext context{request.config.web_search, request.config.web_reader,
                                         dispatcher};
        // Eight characters are the length of "builtin:", so "builtin:web-search" is invoked as
        // "web-search".
        auto invoking = agent_tools::agents_invoke_builtin_tool_with_context_impl(
            services.registry, call.name.substr(8), without_config_key(call.input),
            std::move(context));
        auto raced =
            race_with_stops(std::move(invoking), StopWatch{.cancel = cancel, .deadline = deadline});
        outcome = co_await std::move(raced);
        // Sent before the outcome is examined, so the status is also cleared when a stop or an
        // error ends the run.
        if (web_search) (void)on_event(events::Status{std::nullopt});
      } else {
        // The handler takes the call by value and so gets a copy; call.id is still needed to store
        // the result.
        auto executing = execute_tool(call);
        auto raced = race_with_stops(std::move(executing),
                                     StopWatch{.cancel = cancel, .deadline = deadline});
        outcome = co_await std::move(raced);
      }
      if (outcome.index() == 1) {
        if (std::get<1>(outcome) == RunStop::Cancelled) co_return RunCancelled{};
        co_return Unexpected(time_limit_error());
      }
      auto& value = std::get<0>(outcome);
      // A cancellation closes the hand-off the call waits on as it sets the
      // flag: the closed wait may win the race.
      if (!value && cancel && cancel->is_set()) co_return RunCancelled{};
      // An error from the tool step ends the run, with no result stored for this call.
      if (!value) co_return Unexpected(std::move(value).error());
      // Stored before the next call starts, so results follow the order of the calls and the next
      // turn's history contains them.
      auto recording = blocking_step(
          services, [&] { return conversation.push_tool_result(call.id, std::move(*value)); });
      auto recorded = co_await std::move(recording);
      if (!recorded) co_return Unexpected(std::move(recorded).error());
    }
  }
}

}  // namespace kelvo::agent_runner
