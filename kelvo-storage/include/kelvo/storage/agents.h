#pragma once
// The agents store: the rows of the tables agents, threads and messages (see
// schema.h) and the JSON forms of those rows. Every operation works on a
// connection its caller lends; ids are compared exactly; times are
// milliseconds since the Unix epoch. Message content is stored as plain JSON
// text with its object keys in ascending byte order.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/exported_rules.h"
#include "kelvo/base/json.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage {
class Connection;
}

namespace kelvo::storage::agents {

// Where a silent run takes its input.
enum class SilentInputSource { Selection, Clipboard, Argument, None, ShortcodeMiss };
// What a silent run does with its answer.
enum class SilentOutputAction { ReplaceSelection, Copy, Paste, Hud };
enum class MessageRole { User, Assistant, Tool };
KELVO_EXPORTED_NAME(SilentInputSource, "SilentInputSource");
KELVO_EXPORTED_NAME(SilentOutputAction, "SilentOutputAction");
KELVO_EXPORTED_NAME(MessageRole, "MessageRole");

std::string_view to_string(SilentInputSource source);
std::string_view to_string(SilentOutputAction action);
std::string_view to_string(MessageRole role);
// A stored text that names no source reads as Argument, no action as
// ReplaceSelection: new texts can be added without touching stored rows.
SilentInputSource stored_input_source(std::string_view text);
SilentOutputAction stored_output_action(std::string_view text);
// Exactly one of the wire texts, or nothing.
std::optional<MessageRole> role_from_text(std::string_view text);

// The wire texts, in the enumerators' order.
inline constexpr std::array<std::string_view, 5> kInputSourceTexts = {
    "selection", "clipboard", "argument", "none", "shortcodeMiss"};
inline constexpr std::array<std::string_view, 4> kOutputActionTexts = {"replaceSelection", "copy",
                                                                       "paste", "hud"};
inline constexpr std::array<std::string_view, 3> kRoleTexts = {"user", "assistant", "tool"};
KELVO_ENUM_NAMES(SilentInputSource, kInputSourceTexts);
KELVO_ENUM_NAMES(SilentOutputAction, kOutputActionTexts);
KELVO_ENUM_NAMES(MessageRole, kRoleTexts);
void to_json(kelvo::Json& value, SilentInputSource source);
void to_json(kelvo::Json& value, SilentOutputAction action);
void to_json(kelvo::Json& value, MessageRole role);

struct AgentRow {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string system_prompt;
  std::string provider_id;
  std::string model_id;
  std::vector<std::string> tool_selection;
  bool silent = false;
  SilentInputSource input_source = SilentInputSource::Argument;
  SilentOutputAction output_action = SilentOutputAction::ReplaceSelection;
  bool cache_responses = false;
  std::string shortcode_trigger = ":";
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> updated_at;
};
KELVO_FIELDS(AgentRow, id, name, description, system_prompt, provider_id, model_id, tool_selection,
             silent, input_source, output_action, cache_responses, shortcode_trigger, created_at,
             updated_at);

struct ThreadRow {
  std::string id;
  std::string agent_id;
  std::optional<std::string> title;
  bool is_pinned = false;
  std::optional<std::string> provider_id;
  std::optional<std::string> model_id;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> updated_at;
};
KELVO_FIELDS(ThreadRow, id, agent_id, title, is_pinned, provider_id, model_id, created_at,
             updated_at);

struct MessageRow {
  std::string id;
  std::string thread_id;
  MessageRole role = MessageRole::User;
  kelvo::Json content;
  std::int64_t created_at = 0;
  std::optional<std::string> run_id;
};
KELVO_FIELDS(MessageRow, id, thread_id, role, content, created_at, run_id);

// The thread and agent a run's messages belong to.
struct RunOrigin {
  std::string agent_id;
  std::string thread_id;
};
KELVO_FIELDS(RunOrigin, agent_id, thread_id);

// Every field in its order, null for an absent one.
void to_json(kelvo::Json& value, const AgentRow& agent);
void to_json(kelvo::Json& value, const ThreadRow& thread);
void to_json(kelvo::Json& value, const MessageRow& message);
// The same, taking the content over instead of copying it: a long thread's
// listing is megabytes of content.
kelvo::Json into_json(MessageRow&& message);
// The records of a thread listing as JSON text, byte for byte as to_json_text
// writes their to_json forms.
std::string threads_json_text(const std::vector<ThreadRow>& threads);
void to_json(kelvo::Json& value, const RunOrigin& origin);

// ---- agents

// Oldest created_at first. A row whose tool selection is not a JSON array of
// strings is left out with a warning naming its id, so one bad row neither
// empties the list nor blocks the seeds.
Expected<std::vector<AgentRow>, StorageError> list_agents(Connection& connection);
// Nothing when no agent has the id; a bad tool selection fails the call
// ("deserialize tool_selection: ...").
Expected<std::optional<AgentRow>, StorageError> get_agent(Connection& connection,
                                                          std::string_view id);
// All fourteen columns; a duplicate id fails.
Expected<void, StorageError> insert_agent(Connection& connection, const AgentRow& agent);
// Every column but id and created_at; no row with the id changes nothing.
Expected<void, StorageError> update_agent(Connection& connection, const AgentRow& agent);
// Its threads and their messages go with it.
Expected<void, StorageError> delete_agent(Connection& connection, std::string_view id);

// The shortcode triggers of the silent agents that answer a shortcode miss, each once, as
// stored; a row that cannot be read ends the list.
Expected<std::vector<std::string>, StorageError> silent_shortcode_triggers(Connection& connection);

// ---- threads

Expected<std::optional<ThreadRow>, StorageError> get_thread(Connection& connection,
                                                            std::string_view id);
// Pinned first, then the latest updated_at first.
Expected<std::vector<ThreadRow>, StorageError> list_threads_for_agent(Connection& connection,
                                                                      std::string_view agent_id);
Expected<void, StorageError> insert_thread(Connection& connection, const ThreadRow& thread);
// Its messages go with it; its runs-history rows stay.
Expected<void, StorageError> delete_thread(Connection& connection, std::string_view id);
// The three fail with NotFound "thread '<id>' not found" when no row has the id.
Expected<void, StorageError> update_thread_title(Connection& connection, std::string_view id,
                                                 std::string_view title, std::int64_t updated_at);
Expected<void, StorageError> set_thread_pinned(Connection& connection, std::string_view id,
                                               bool pinned);
Expected<void, StorageError> set_thread_provider(Connection& connection, std::string_view id,
                                                 const std::optional<std::string>& provider_id,
                                                 const std::optional<std::string>& model_id);

// Titles every thread whose title is NULL or only spaces and that has a user
// message, from the first 80 characters of its earliest user message's
// "text" (trimmed; "New thread" when there is none), all with `now` as
// updated_at. The candidates are read first; the titles are written in short
// write transactions, each UPDATE repeating the untitled condition, so a title
// written meanwhile stays and an interrupted call leaves exactly the rest for
// the next. A thread whose earliest user message is not JSON keeps its title
// (a warning names it). Answers how many threads were titled.
Expected<std::uint64_t, StorageError> backfill_thread_titles(Connection& connection,
                                                             std::int64_t now);

// Keeps `cap` unpinned threads of all agents (cap - 1 besides the active
// thread when one is named), the latest updated first; deletes the others
// with their messages and the runs-history rows of their non-blank run ids,
// all in one write transaction, or nothing. A cap of 0 prunes nothing.
// Answers how many threads were deleted.
Expected<std::uint64_t, StorageError> prune_sessions_with_active(
    Connection& connection, std::uint64_t cap, const std::optional<std::string>& active_thread_id);

// ---- messages

// Refuses content nested deeper than kMaxContentDepth or holding invalid
// UTF-8: the listing could not read such a row back.
inline constexpr int kMaxContentDepth = 256;
// Why a content could not be stored and read back, or nothing. Walks the value
// without recursion, so any depth is safe to ask about.
std::optional<std::string> unstorable_content_reason(const kelvo::Json& content);
Expected<void, StorageError> insert_message(Connection& connection, const MessageRow& message);
// Oldest first. A row whose role or content cannot be read fails the whole
// call ("deserialize role '<role>': ...", "deserialize content: ..."): a run
// must not go on with part of its history.
Expected<std::vector<MessageRow>, StorageError> list_messages_for_thread(
    Connection& connection, std::string_view thread_id);
// The same listing written as the JSON text of its records, byte for byte as
// to_json_text writes them, and failing alike: a content stored in the form
// that writer gives (as every insert stores it) goes in as stored text, any
// other is read and written again. A listing of megabytes of content then
// builds no tree of it.
Expected<std::string, StorageError> list_messages_json_for_thread(Connection& connection,
                                                                  std::string_view thread_id);
// The thread and agent of the first message carrying the run id whose thread
// id and agent id are not only spaces.
Expected<std::optional<RunOrigin>, StorageError> find_run_origin(Connection& connection,
                                                                 std::string_view run_id);

}  // namespace kelvo::storage::agents
