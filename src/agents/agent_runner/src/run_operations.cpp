/*
 * Starts agent runs in two forms around run_loop: run_thread works on a stored thread and reports
 * through events, run_silent works on an in-memory conversation and returns the text. Both pick a
 * usable provider, claim the run key with begin_run, do the work in an inner coroutine and then
 * release the key with finish_run. The inner coroutine is what lets its early error returns still
 * reach the release. Both send the closing Completed or Cancelled event, which run_loop leaves to
 * them.
 */
#include "run_operations.h"

#include <system_error>

#include "kelvo/base/log.h"
#include "kelvo/base/uuid.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/storage/ai_credentials.h"
#include "kelvo/storage/pooled_connection.h"

namespace kelvo::agent_runner {

namespace {

namespace agents = storage::agents;
namespace credentials = storage::ai_credentials;

// An empty string counts as blank. Only the six ASCII whitespace characters are skipped, so a
// no-break space makes a text non-blank.
bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// Matches on the provider's kind, not its id, so several configured providers can share one
// descriptor. The result points into config.providers and is valid only as long as config is; it
// is null when no descriptor has that kind.
const AgentProviderDescriptor* descriptor_of(const AgentRunConfig& config,
                                             std::string_view provider_id,
                                             const ai_types::ProviderConfig& provider) {
  const auto kind = ai_types::provider_kind(provider, provider_id);
  for (const auto& descriptor : config.providers)
    if (descriptor.id == kind) return &descriptor;
  return nullptr;
}

// Singles out a stored key that can no longer be decrypted, so the user is asked to enter it again
// instead of being moved to another provider without a word. Every other condition passes here,
// including an unknown or disabled provider and a missing key; provider_is_usable judges those.
Expected<void, AppError> ensure_stored_key_decryptable(storage::Connection& connection,
                                                       storage::crypto::cipher::DataKeyView key,
                                                       std::string_view provider_id,
                                                       const AgentRunConfig& config) {
  const auto found = config.configs.find(std::string(provider_id));
  if (found == config.configs.end() || !found->second.enabled ||
      ai_types::connects_through_cli(found->second))
    return {};
  const auto* descriptor = descriptor_of(config, provider_id, found->second);
  if (!descriptor || !descriptor->requires_api_key) return {};
  // Credentials are stored under a prefixed name: provider "demo" is looked up as "provider:demo".
  // provider_is_usable builds the same name, so the two must stay alike.
  const auto state = credentials::status(connection, "provider:" + std::string(provider_id), key);
  // A failed status read is let through here; provider_is_usable then treats it as not usable.
  if (state && *state == credentials::CredentialState::NeedsReentry)
    return Unexpected(AppError::validation(
        "API key for provider '" + std::string(provider_id) +
        "' cannot be decrypted (keychain master key changed). Please re-enter your key in "
        "Settings → AI."));
  return {};
}

// Uses the error_code overload, so a filesystem failure comes back as a value with the path in its
// message. A directory that already exists is no error.
Expected<void, AppError> make_directory(const std::filesystem::path& path, std::string_view what) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error)
    return Unexpected(AppError::other("Failed to create " + std::string(what) + " directory at \"" +
                                      path.string() + "\": " + error.message()));
  return {};
}

// request_for hands these same two paths to the run, so a change to a name has to be made in both
// places. The second directory is not attempted if the first fails.
Expected<void, AppError> make_cli_directories(const std::filesystem::path& data_dir) {
  if (auto made = make_directory(data_dir / "cli-workspace", "CLI workspace"); !made) return made;
  return make_directory(data_dir / "codex-home", "CODEX_HOME");
}

// Runs work on the blocking executor and turns a thrown std::exception into an AppError, so work
// must return an Expected. The lambdas passed in capture by reference and depend on being awaited
// while the caller's frame is alive.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> blocking(const RunServices& services, F work) {
  using R = std::invoke_result_t<F&>;
  auto step = host::await_blocking(
      *services.blocking, std::move(work),
      [](const std::exception& error) -> R { return Unexpected(AppError::other(error.what())); });
  auto result = co_await std::move(step);
  co_return result;
}

// Captures its own copies of the runtime, the registry and the agent id and no reference to
// services or place, because run_loop copies the handler into a shared dispatcher.
ToolCallHandler tool_handler(const RunServices& services, const RunPlace& place,
                             const std::string& agent_id) {
  auto runtime = place.tool_runtime;
  auto registry = services.registry;
  return [runtime, registry, agent_id](ai_types::ToolCall call) {
    return execute_agent_tool(runtime, registry, agent_id, std::move(call));
  };
}

// The run key is passed for every run, since the extension-provider route refuses a request
// without one. The paths are those made by make_cli_directories.
RunRequest request_for(const RunPlace& place, AgentRunConfig config, agents::AgentRow agent,
                       std::string user_text) {
  return RunRequest{std::move(config),
                    std::move(agent),
                    std::move(user_text),
                    place.data_dir / "cli-workspace",
                    place.data_dir / "codex-home",
                    place.key};
}

}  // namespace

// Answers whether a run could start on this provider, from configuration and stored credentials
// alone and without contacting it. It needs an enabled configuration with a known descriptor, then
// whatever that descriptor requires.
bool provider_is_usable(storage::Connection& connection,
                        storage::crypto::cipher::DataKeyView data_key, std::string_view provider_id,
                        const AgentRunConfig& config) {
  const auto found = config.configs.find(std::string(provider_id));
  if (found == config.configs.end()) return false;
  const auto& provider = found->second;
  const auto* descriptor = descriptor_of(config, provider_id, provider);
  if (!descriptor || !provider.enabled) return false;
  // A provider reached through a CLI is accepted before the key and base URL checks, which do not
  // apply to it.
  if (ai_types::connects_through_cli(provider)) return true;
  if (descriptor->requires_api_key) {
    const auto state =
        credentials::status(connection, "provider:" + std::string(provider_id), data_key);
    // A status that cannot be read counts as not usable, as does any state but Configured.
    if (!state || *state != credentials::CredentialState::Configured) return false;
  }
  // A base URL of spaces only is treated like a missing one.
  if (descriptor->requires_base_url) return provider.base_url && !is_blank(*provider.base_url);
  return true;
}

// Returns the agent with a provider it can run on. If its own is not usable, it takes the provider
// and model of the default agent and saves that change to the agent's row, so the switch outlasts
// this run; the flag in the result tells the caller about it. If the default does not help either,
// the agent comes back unchanged with the flag false and no error.
Expected<ResolvedAgent, AppError> resolve_runnable_agent(
    storage::Connection& connection, storage::crypto::cipher::DataKeyView data_key,
    std::string_view agent_id, const AgentRunConfig& config, const Clock& clock) {
  auto agent = agents::get_agent(connection, agent_id);
  if (!agent) return Unexpected(agent.error().to_app_error());
  if (!*agent)
    return Unexpected(AppError::not_found("agent '" + std::string(agent_id) + "' not found"));
  // Comes before the usability check, since a key that needs re-entry would also fail there and
  // lead to the fallback instead of this message.
  if (auto checked =
          ensure_stored_key_decryptable(connection, data_key, (*agent)->provider_id, config);
      !checked)
    return Unexpected(std::move(checked).error());
  if (provider_is_usable(connection, data_key, (*agent)->provider_id, config))
    return ResolvedAgent{std::move(**agent), false};
  const auto& fallback_id = config.default_agent_id;
  // An unset or blank default gives nothing to fall back to, and the agent itself has just been
  // found unusable.
  if (fallback_id && !is_blank(*fallback_id) && *fallback_id != agent_id) {
    auto fallback = agents::get_agent(connection, *fallback_id);
    // A fallback that cannot be read, does not exist or is not usable is passed over without an
    // error.
    if (fallback && *fallback &&
        provider_is_usable(connection, data_key, (*fallback)->provider_id, config)) {
      // Only the provider, the model and the update time change; the agent keeps its own prompt,
      // tools and other settings.
      auto changed = std::move(**agent);
      changed.provider_id = (*fallback)->provider_id;
      changed.model_id = (*fallback)->model_id;
      changed.updated_at = clock.wall_millis();
      // If the change cannot be saved the call fails, so the returned agent does not differ from
      // the stored one.
      if (auto saved = agents::update_agent(connection, changed); !saved)
        return Unexpected(saved.error().to_app_error());
      return ResolvedAgent{std::move(changed), true};
    }
  }
  return ResolvedAgent{std::move(**agent), false};
}

// Runs one user message against a stored thread. It first settles which agent, provider and model
// to use, then stores the message, then lets run_loop read the thread and append to it. The text
// reaches the caller through events and storage; the return value tells only success or failure.
boost::asio::awaitable<Expected<void, AppError>> run_thread(const RunServices& services,
                                                            RunPlace place, ThreadRunArgs args,
                                                            EventSender on_event) {
  // Done before the key is claimed, so a failure here leaves nothing to release.
  auto making = blocking(services, [&] { return make_cli_directories(place.data_dir); });
  if (auto made = co_await std::move(making); !made) co_return made;
  // If the claim fails the function returns without finish_run, as it has no run of its own to
  // finish.
  auto flag = services.runner_state->begin_run(place.key);
  if (!flag) co_return Unexpected(std::move(flag).error());

  // The bool it returns says whether a fallback was applied. A coroutine lambda keeps its captures
  // in the lambda object, so body must stay a named local until the await below is over; calling a
  // temporary would leave the captures dangling.
  auto body = [&]() -> boost::asio::awaitable<Expected<bool, AppError>> {
    auto resolving = blocking(
        services, [&]() -> Expected<std::pair<agents::ThreadRow, ResolvedAgent>, AppError> {
          return storage::with_connection(
              *services.store,
              [&](storage::Connection& connection)
                  -> Expected<std::pair<agents::ThreadRow, ResolvedAgent>, AppError> {
                auto thread = agents::get_thread(connection, args.thread_id);
                if (!thread) return Unexpected(thread.error().to_app_error());
                if (!*thread)
                  return Unexpected(
                      AppError::not_found("thread '" + args.thread_id + "' not found"));
                // Checked before any provider is chosen, so a mismatched pair of ids cannot lead
                // to a fallback being saved to the agent.
                if ((*thread)->agent_id != args.agent_id)
                  return Unexpected(AppError::validation("thread '" + args.thread_id +
                                                         "' does not belong to agent '" +
                                                         args.agent_id + "'"));
                // The thread's own provider and model, when it has both and can use them.
                if ((*thread)->provider_id && (*thread)->model_id) {
                  // A thread key that needs re-entry ends the run with its message instead of
                  // dropping to the agent's provider.
                  if (auto checked = ensure_stored_key_decryptable(
                          connection, services.data_key, *(*thread)->provider_id, args.config);
                      !checked)
                    return Unexpected(std::move(checked).error());
                  // If the thread's provider is not usable, control falls through to the agent's
                  // own settings below.
                  if (provider_is_usable(connection, services.data_key, *(*thread)->provider_id,
                                         args.config)) {
                    // The thread's choice is written over a loaded copy only. The agent's row is
                    // not updated, which is why the fallback flag is false.
                    auto agent = agents::get_agent(connection, args.agent_id);
                    if (!agent) return Unexpected(agent.error().to_app_error());
                    if (!*agent)
                      return Unexpected(
                          AppError::not_found("agent '" + args.agent_id + "' not found"));
                    (*agent)->provider_id = *(*thread)->provider_id;
                    (*agent)->model_id = *(*thread)->model_id;
                    return std::pair{std::move(**thread), ResolvedAgent{std::move(**agent), false}};
                  }
                }
                // Unlike the branch above, this one may save a new provider and model to the
                // agent.
                auto resolved = resolve_runnable_agent(connection, services.data_key, args.agent_id,
                                                       args.config, *services.clock);
                if (!resolved) return Unexpected(std::move(resolved).error());
                return std::pair{std::move(**thread), std::move(*resolved)};
              });
        });
    auto resolved = co_await std::move(resolving);
    if (!resolved) co_return Unexpected(std::move(resolved).error());
    auto& [thread, chosen] = *resolved;
    // The user message and the conversation carry the same run id; a new one is made when the
    // caller gave none.
    const auto run_id = args.run_id.value_or(new_uuid_v4());
    // With a blank text no message is stored and no title is set; the run goes on from the history
    // the thread already has.
    if (!is_blank(args.user_text)) {
      std::optional<std::string> title;
      // A title is derived only when the thread has none or a blank one, so an existing title is
      // kept.
      if (!thread.title || is_blank(*thread.title)) title = derive_thread_title(args.user_text);
      auto storing = blocking(services, [&]() -> Expected<void, AppError> {
        return storage::on_connection(
            *services.store,
            [&](storage::Connection& connection) -> Expected<void, storage::StorageError> {
              // Read once, so the message and the title update have the same time.
              const auto now = services.clock->wall_millis();
              agents::MessageRow row{new_uuid_v4(),
                                     args.thread_id,
                                     agents::MessageRole::User,
                                     kelvo::Json{{"text", args.user_text}},
                                     now,
                                     run_id};
              // The message goes first; if it cannot be inserted, the title is left alone.
              if (auto inserted = agents::insert_message(connection, row); !inserted)
                return inserted;
              if (title)
                return agents::update_thread_title(connection, args.thread_id, *title, now);
              return {};
            });
      });
      // The event below is sent only after the insert succeeded, so the receiver can rely on the
      // message being stored.
      if (auto stored = co_await std::move(storing); !stored)
        co_return Unexpected(std::move(stored).error());
      (void)on_event(stream_event::UserMessagePersisted{});
    }
    // The run continues without these tools; the event just names them and the engine that cannot
    // offer them.
    if (auto dropped =
            cli_dropped_tool_names(chosen.agent, *services.registry, args.config.configs))
      (void)on_event(
          stream_event::ToolsUnavailable{std::move(dropped->names), std::move(dropped->engine)});
    // run_loop gets its messages from this conversation and uses the request's user text only for
    // the system prompt, so the new message has to be stored before this point.
    auto conversation =
        Conversation::persisted(*services.store, args.thread_id, run_id, *services.clock);
    // run_loop keeps references to the request and the conversation and a pointer to the flag, so
    // all three have to live until it has been awaited.
    const auto request = request_for(place, args.config, chosen.agent, args.user_text);
    auto looping = run_loop(services, request, conversation, &*flag, on_event,
                            tool_handler(services, place, chosen.agent.id));
    auto outcome = co_await std::move(looping);
    // Errors leave without a closing event; the caller learns of them from the return value.
    if (!outcome) co_return Unexpected(std::move(outcome).error());
    if (std::holds_alternative<RunCancelled>(*outcome)) {
      (void)on_event(stream_event::Cancelled{});
    } else {
      (void)on_event(stream_event::Completed{});
    }
    co_return chosen.fallback_applied;
  };
  auto running = body();
  auto result = co_await std::move(running);
  // The inner value is the fallback flag, true when the agent's row was rewritten.
  if (result && *result && place.announce_agents_changed) place.announce_agents_changed();
  // Reached after a failed body as well, so the key does not stay claimed. The run's own error
  // takes precedence over one from finish_run.
  auto finished = services.runner_state->finish_run(place.key);
  if (!result) co_return Unexpected(std::move(result).error());
  co_return finished;
}

// Runs an agent on a single text with no thread behind it and returns the final answer. A cached
// answer can take the place of the run. A cancelled run returns an empty string, not an error.
boost::asio::awaitable<Expected<std::string, AppError>> run_silent(const RunServices& services,
                                                                   RunPlace place,
                                                                   SilentRunArgs args,
                                                                   EventSender on_event) {
  auto resolving = blocking(services, [&] {
    return storage::with_connection(*services.store, [&](storage::Connection& connection) {
      return resolve_runnable_agent(connection, services.data_key, args.agent_id, args.config,
                                    *services.clock);
    });
  });
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return Unexpected(std::move(resolved).error());
  // Announced right after resolving, because the agent's row has already been changed whatever
  // becomes of the run.
  if (resolved->fallback_applied && place.announce_agents_changed) place.announce_agents_changed();
  const auto& agent = resolved->agent;
  // The lookup uses the agent id and the exact user text. A hit returns before directories are
  // made or the key is claimed, and sends no events.
  if (agent.cache_responses && place.cache)
    if (auto cached = place.cache->get(agent.id, args.user_text)) co_return std::move(*cached);
  auto making = blocking(services, [&] { return make_cli_directories(place.data_dir); });
  if (auto made = co_await std::move(making); !made) co_return Unexpected(std::move(made).error());
  auto flag = services.runner_state->begin_run(place.key);
  if (!flag) co_return Unexpected(std::move(flag).error());

  // An empty optional stands for a cancelled run, which keeps it apart from a model that answered
  // with an empty text. As in run_thread, the lambda must outlive the coroutine it starts.
  auto body = [&]() -> boost::asio::awaitable<Expected<std::optional<std::string>, AppError>> {
    if (!agent.silent)
      co_return Unexpected(
          AppError::validation("agent '" + agent.id + "' is not configured for silent execution"));
    if (auto dropped = cli_dropped_tool_names(agent, *services.registry, args.config.configs)) {
      std::string names;
      // Quotes each name and puts a comma before all but the first: names a and b become "a", "b".
      // They go to the log here, where run_thread sends an event.
      for (const auto& name : dropped->names)
        names += (names.empty() ? "\"" : ", \"") + name + "\"";
      log_warn("agents", "[agents] Silent run for agent '" + agent.id + "' (" + dropped->engine +
                             " CLI) dropped unavailable tools: [" + names + "]");
    }
    // The conversation starts with the user text as its one message, so earlier runs have no
    // influence and nothing is written to a thread.
    auto conversation =
        Conversation::in_memory({ai_types::ChatMessage{.id = new_uuid_v4(),
                                                       .role = "user",
                                                       .content = args.user_text,
                                                       .timestamp = services.clock->wall_millis()}},
                                *services.clock);
    const auto request = request_for(place, args.config, agent, args.user_text);
    auto looping = run_loop(services, request, conversation, &*flag, on_event,
                            tool_handler(services, place, agent.id));
    auto outcome = co_await std::move(looping);
    if (!outcome) co_return Unexpected(std::move(outcome).error());
    if (std::holds_alternative<RunCancelled>(*outcome)) {
      (void)on_event(stream_event::Cancelled{});
      co_return std::optional<std::string>{};
    }
    (void)on_event(stream_event::Completed{});
    auto text = std::move(std::get<RunCompleted>(*outcome).text);
    // Cleaned before it is returned from the body, so the cache below stores the cleaned text and
    // a later hit needs no further step.
    if (agent.input_source == agents::SilentInputSource::ShortcodeMiss)
      text = sanitize_emoji_fallback_output(text);
    co_return std::optional<std::string>{std::move(text)};
  };
  auto running = body();
  auto result = co_await std::move(running);
  // The key is released before the result is examined, so a failed or cancelled run frees it too.
  auto finished = services.runner_state->finish_run(place.key);
  if (!result) co_return Unexpected(std::move(result).error());
  // A cancelled run's empty answer is no answer: it is not cached.
  if (*result && agent.cache_responses && place.cache)
    place.cache->set(agent.id, args.user_text, **result);
  // Reported only after caching, so an answer that was produced is kept even if finishing the run
  // fails.
  if (!finished) co_return Unexpected(std::move(finished).error());
  co_return result->value_or(std::string());
}

}  // namespace kelvo::agent_runner
