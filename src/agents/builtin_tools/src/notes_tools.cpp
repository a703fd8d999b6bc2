/*
 * Provides the tools that search, list, read, create and append to the user's notes, and registers
 * them. They share one base, whose invoke() runs the derived run() on the blocking executor, and
 * one NotesAccess bundle with the store, keys, search index and per-note locks. A run() checks its
 * arguments, calls the note records layer with a freshly fetched key and shapes the result as
 * JSON. Appending needs a set order of calls: find the note, lock its id, read it again, then
 * update. install() takes the shared services from the managed state and fails if one is absent.
 */
#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>

#include "kelvo/base/utf8.h"
#include "kelvo/base/uuid.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/notes/note_records.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/notes_fts.h"
#include "notes_tools.h"
#include "schema.h"

namespace kelvo::builtin_tools {
namespace {

namespace records = notes::records;
using storage::notes::Note;
using storage::notes::NotesFts;

constexpr std::size_t kSnippetCharacters = 160;
constexpr std::string_view kIndexStarting =
    "The notes search index is still starting up — try again in a moment.";
constexpr std::string_view kIdOrTitle = "The note's id, or its exact title.";

// A required string that holds something besides white space; passed on as received.
const std::string* required_text(const kelvo::Json& arguments, std::string_view key) {
  const auto* text = string_argument(arguments, key);
  if (!text || utf8::trim_white_space(*text).empty()) return nullptr;
  return text;
}

AppError invalid_argument(std::string_view key) {
  return AppError::validation("missing or invalid '" + std::string(key) + "' argument");
}

// Milliseconds since the Unix epoch, with a clock set before 1970 counted as 0. A double holds
// such counts exactly up to 2^53.
double now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<double>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count()));
}

AppError no_note(const std::string& id_or_title) {
  return AppError::not_found("no note matching '" + id_or_title + "'");
}

// One mutex per note being appended to; a note no call holds is forgotten.
class NoteLocks {
 public:
  // Member order matters: members are destroyed in reverse, so the lock is released before the
  // reference that keeps its mutex alive is dropped.
  struct Held {
    std::shared_ptr<std::mutex> mutex;
    std::unique_lock<std::mutex> lock;
  };
  // Blocks until the caller alone holds the note with this id; the note stays locked for as long
  // as the returned Held lives. Callers with the same id get the same mutex, and different ids do
  // not wait for each other.
  Held lock(const std::string& id) {
    std::shared_ptr<std::mutex> mutex;
    {
      const std::lock_guard guard(mutex_);
      // The map holds weak references only, so entries whose last holder has gone are swept out
      // here and the map does not grow with every note ever touched.
      std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
      auto& slot = locks_[id];
      // Taking a strong reference while the map is guarded keeps the mutex alive for a caller that
      // still has to wait for it; without that, a later call could sweep the entry and create a
      // second mutex for the same note.
      mutex = slot.lock();
      if (!mutex) {
        mutex = std::make_shared<std::mutex>();
        slot = mutex;
      }
    }
    // Done after the map's guard is released. Waiting for a busy note under that guard would stall
    // appends to all the others.
    Held held{mutex, std::unique_lock(*mutex)};
    return held;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

// What the notes tools share: the store, the key (read per call, so a key
// the store replaces is the one used) and the index.
struct NotesAccess {
  storage::DataStore store;
  std::shared_ptr<platform::KeystoreState> keys;
  std::shared_ptr<NotesFts> fts;
  host::TaskExecutor* blocking;
  // Appends to one note one at a time, so no text is lost between a read and its write.
  std::shared_ptr<NoteLocks> locks;

  storage::notes::DataKeyView key() const { return keys->data_key().bytes(); }
};

// Derived tools supply a descriptor and run(); the hand-over to the executor is done here once.
class NotesTool : public BuiltinTool {
 public:
  explicit NotesTool(NotesAccess shared) : access(std::move(shared)) {}

  boost::asio::awaitable<ToolOutcome> invoke(kelvo::Json arguments) override {
    // The job owns the arguments but refers to the tool through "this", so the tool must stay
    // alive until the job has finished.
    auto job = host::await_blocking(
        *access.blocking, [this, arguments = std::move(arguments)] { return run(arguments); });
    auto outcome = co_await std::move(job);
    co_return outcome;
  }

 protected:
  // Called on the blocking executor, possibly for several calls at once. It is const, and whatever
  // changes has to go through the shared services.
  virtual ToolOutcome run(const kelvo::Json& arguments) const = 0;
  NotesAccess access;
};

// The short form used in lists, with a snippet in place of the body. The list tool includes the
// pinned flag and the search tool leaves it out.
kelvo::Json item_of(const Note& note, bool with_pinned) {
  auto item = kelvo::Json::object({{"id", note.id}});
  if (with_pinned) item["pinned"] = note.pinned;
  item["snippet"] = snippet_of(note.body, kSnippetCharacters);
  item["title"] = note.title;
  return item;
}

class NotesSearchTool final : public NotesTool {
 public:
  using NotesTool::NotesTool;
  ToolDescriptor descriptor() const override {
    return builtin_descriptor(
        "notes-search", "Search Notes",
        "Search the user's Notes by title AND body content (not just title). Use this whenever the "
        "user asks you to find, recall, or reference something they previously wrote down — e.g. "
        "'what did I write about the Q3 roadmap', 'find my notes on the trip', 'do I have a note "
        "about X'. Returns matching notes with a short snippet; call notes-get with the returned "
        "id "
        "for the full body before answering.",
        object_schema({{"query", "string", "Search query."},
                       {"limit", "number", "Max results to return (default 10)."}},
                      {"query"}));
  }

 private:
  ToolOutcome run(const kelvo::Json& arguments) const override {
    const auto* query = required_text(arguments, "query");
    if (!query) return Unexpected(invalid_argument("query"));
    auto limit = optional_limit(arguments, 10);
    if (!limit) return Unexpected(std::move(limit.error()));
    // The search takes a 32-bit limit. A plain cast would wrap, turning 4294967296 into 0, so
    // larger values are held at the maximum.
    const auto capped = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(*limit, std::numeric_limits<std::uint32_t>::max()));
    auto found = records::search(access.store, access.key(), *access.fts, *query, capped);
    if (!found) return Unexpected(std::move(found.error()));
    // An index that is not ready is a success with a notice, so that an empty list is not mistaken
    // for "no such note" and the caller knows to try again.
    if (!found->ready)
      return kelvo::Json::object({{"notice", kIndexStarting}, {"results", kelvo::Json::array()}});
    auto results = kelvo::Json::array();
    for (const auto& note : found->items) results.push_back(item_of(note, false));
    return kelvo::Json::object({{"results", std::move(results)}});
  }
};

class NotesListTool final : public NotesTool {
 public:
  using NotesTool::NotesTool;
  ToolDescriptor descriptor() const override {
    auto parameters = object_schema({{"limit", "number", "Max notes to return (default 20)."}}, {});
    // No parameter is mandatory here, so the "required" entry is dropped from the schema.
    parameters.erase("required");
    return builtin_descriptor(
        "notes-list", "List Notes",
        "Browse the user's most recent notes (pinned notes first, then newest-edited first), "
        "without a search query. Use this for open-ended requests like 'what are my notes' or "
        "'show me my pinned notes', or when notes-search returns nothing and you want to check "
        "what exists at all.",
        std::move(parameters));
  }

 private:
  ToolOutcome run(const kelvo::Json& arguments) const override {
    auto limit = optional_limit(arguments, 20);
    if (!limit) return Unexpected(std::move(limit.error()));
    // Matters where size_t is narrower than 64 bits; elsewhere the value passes unchanged.
    const auto capped = static_cast<std::size_t>(
        std::min<std::uint64_t>(*limit, std::numeric_limits<std::size_t>::max()));
    auto recent = records::get_recent(access.store, access.key(), capped);
    if (!recent) return Unexpected(std::move(recent.error()));
    auto results = kelvo::Json::array();
    for (const auto& note : *recent) results.push_back(item_of(note, true));
    return kelvo::Json::object({{"results", std::move(results)}});
  }
};

class NotesGetTool final : public NotesTool {
 public:
  using NotesTool::NotesTool;
  ToolDescriptor descriptor() const override {
    return builtin_descriptor(
        "notes-get", "Get Note",
        "Fetch a single note's full content by id (from notes-search / notes-list) or by its "
        "exact title. Call this before answering questions about a specific note's content — "
        "notes-search/notes-list only return short snippets, not the full body.",
        object_schema({{"idOrTitle", "string", kIdOrTitle}}, {"idOrTitle"}));
  }

 private:
  ToolOutcome run(const kelvo::Json& arguments) const override {
    const auto* id_or_title = required_text(arguments, "idOrTitle");
    if (!id_or_title) return Unexpected(invalid_argument("idOrTitle"));
    auto found = records::find(access.store, access.key(), *access.fts, *id_or_title);
    if (!found) return Unexpected(std::move(found.error()));
    // Two layers are told apart: the outer one holds a failed lookup, which keeps its own error,
    // and the inner one is empty when the lookup worked but matched nothing.
    if (!*found) return Unexpected(no_note(*id_or_title));
    const auto& note = **found;
    return kelvo::Json::object({{"body", note.body},
                                {"id", note.id},
                                {"pinned", note.pinned},
                                {"title", note.title},
                                {"updatedAt", note.updated_at}});
  }
};

class NotesCreateTool final : public NotesTool {
 public:
  using NotesTool::NotesTool;
  ToolDescriptor descriptor() const override {
    return builtin_descriptor(
        "notes-create", "Create Note",
        "Create a new note. Use this when the user asks you to save, write down, jot down, or "
        "remember something as a note — e.g. 'save this as a note', 'write this down', 'make a "
        "note titled X with...'. This is for documents the user wants to read and edit later, not "
        "for facts about the user themselves (use the memory tools for that).",
        object_schema({{"title", "string", "The note's title."},
                       {"body", "string", "The note's Markdown content. Defaults to empty."}},
                      {"title"}));
  }

 private:
  ToolOutcome run(const kelvo::Json& arguments) const override {
    const auto* title = required_text(arguments, "title");
    if (!title) return Unexpected(invalid_argument("title"));
    // The body is optional, so a null here is no error and leads to an empty note.
    const auto* body = string_argument(arguments, "body");
    Note note;
    // The id is fresh, so the upsert below adds a note and does not replace one.
    note.id = new_uuid_v4();
    note.title = *title;
    note.body = body ? *body : std::string();
    note.created_at = now_millis();
    note.updated_at = now_millis();
    if (auto stored = records::upsert(access.store, access.key(), *access.fts, note); !stored)
      return Unexpected(std::move(stored.error()));
    return kelvo::Json::object({{"id", note.id}, {"title", note.title}});
  }
};

class NotesAppendTool final : public NotesTool {
 public:
  using NotesTool::NotesTool;
  ToolDescriptor descriptor() const override {
    return builtin_descriptor(
        "notes-append", "Append to Note",
        "Add a new line of text to the end of an existing note, found by id or exact title. Use "
        "this for 'add X to my Y note' or 'log this in my daily note' requests, instead of "
        "notes-create, when the note already exists. Look it up with notes-search/notes-list "
        "first if you don't already know its id or exact title.",
        object_schema({{"idOrTitle", "string", kIdOrTitle},
                       {"text", "string", "Text to append as a new line."}},
                      {"idOrTitle", "text"}));
  }

 private:
  // The text is joined to the stored body in a read followed by a write, so both steps happen
  // under the note's lock. Two appends to one note then run one after the other, and the second
  // sees the first one's text.
  ToolOutcome run(const kelvo::Json& arguments) const override {
    const auto* id_or_title = required_text(arguments, "idOrTitle");
    if (!id_or_title) return Unexpected(invalid_argument("idOrTitle"));
    const auto* text = required_text(arguments, "text");
    if (!text) return Unexpected(invalid_argument("text"));
    // Found once to learn the id, then read again under that note's lock.
    auto found = records::find(access.store, access.key(), *access.fts, *id_or_title);
    if (!found) return Unexpected(std::move(found.error()));
    if (!*found) return Unexpected(no_note(*id_or_title));
    // Has to stay a named variable: the lock must last until the update below has returned. It is
    // keyed by id and not by the caller's text, so that a call by title and one by id meet on the
    // same mutex.
    const auto held = access.locks->lock((*found)->id);
    // A body that does not decrypt fails here with the store's error, and is left as it is.
    auto current = records::get_by_id(access.store, access.key(), (*found)->id);
    if (!current) return Unexpected(std::move(current.error()));
    // The note may have been deleted between the first lookup and this read.
    if (!*current) return Unexpected(no_note(*id_or_title));
    const auto& note = **current;
    storage::notes::NoteChanges changes;
    // A blank body is replaced, so the note does not start with an empty line. Otherwise the body
    // is kept in full and one line break is added: "a" and "b" give "a\nb".
    changes.body = utf8::trim_white_space(note.body).empty() ? *text : note.body + "\n" + *text;
    changes.updated_at = now_millis();
    if (auto updated = records::update(access.store, access.key(), *access.fts, note.id, changes);
        !updated)
      return Unexpected(std::move(updated.error()));
    return kelvo::Json::object({{"id", note.id}, {"title", note.title}});
  }
};

}  // namespace

// A missing or null limit, or arguments that are no object, give the fallback. Everything else
// must be a whole number from 0 to the largest signed 64-bit value, and 10.0 is refused because it
// is stored as a float. Callers narrow the result themselves.
Expected<std::uint64_t, AppError> optional_limit(const kelvo::Json& arguments,
                                                 std::uint64_t fallback) {
  if (!arguments.is_object()) return fallback;
  const auto found = arguments.find("limit");
  if (found == arguments.end() || found->is_null()) return fallback;
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    // Keeps both integer branches to the same upper bound, that of a signed 64-bit value.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return Unexpected(AppError::validation("'limit' must be an integer"));
    return value;
  }
  if (found->is_number_integer()) {
    const auto value = found->get<std::int64_t>();
    if (value < 0) return Unexpected(AppError::validation("'limit' must be non-negative"));
    return static_cast<std::uint64_t>(value);
  }
  if (found->is_number_float())
    return Unexpected(AppError::validation("'limit' must be an integer"));
  return Unexpected(AppError::validation("'limit' must be a number"));
}

// Cuts by code points and not bytes, so a multi-byte character is never split. White space at the
// ends is removed first and does not count.
std::string snippet_of(std::string_view text, std::size_t max_characters) {
  const auto trimmed = utf8::trim_white_space(text);
  std::size_t at = 0;
  for (std::size_t count = 0; at < trimmed.size(); ++count) {
    // Tested only while text remains, so the ellipsis appears just when something was left out:
    // with a maximum of 3, "abc" stays as it is and "abcd" becomes "abc…".
    if (count == max_characters) return std::string(trimmed.substr(0, at)) + "…";
    const auto point = utf8::decode(trimmed, at);
    // A byte that does not decode is stepped over as one character, so the loop moves on even
    // through malformed text.
    at += point ? point->length : 1;
  }
  return std::string(trimmed);
}

std::vector<std::shared_ptr<BuiltinTool>> make_notes_tools(
    storage::DataStore store, std::shared_ptr<platform::KeystoreState> keys,
    std::shared_ptr<NotesFts> fts, host::TaskExecutor& blocking) {
  // The single NoteLocks is created here, once per set of tools. Tools from separate calls would
  // not wait for each other's appends.
  const NotesAccess access{std::move(store), std::move(keys), std::move(fts), &blocking,
                           std::make_shared<NoteLocks>()};
  return {std::make_shared<NotesSearchTool>(access), std::make_shared<NotesListTool>(access),
          std::make_shared<NotesGetTool>(access), std::make_shared<NotesCreateTool>(access),
          std::make_shared<NotesAppendTool>(access)};
}

}  // namespace kelvo::builtin_tools

namespace kelvo::builtin_tools {

Expected<void, std::string> notes_tools::install(host::ManagedState& state,
                                                 const host::InstallEnv& env) {
  // Each service is looked up before a tool is made, so a missing one leaves the registry as it
  // was.
  auto registry = state.try_get<agent_tools::ToolRegistry>();
  if (!registry) return Unexpected(std::string("ToolRegistry not managed"));
  auto store = state.try_get<storage::DataStore>();
  if (!store) return Unexpected(std::string("DataStore not managed"));
  auto keys = state.try_get<platform::KeystoreState>();
  if (!keys) return Unexpected(std::string("KeystoreState not managed"));
  auto fts = state.try_get<NotesFts>();
  if (!fts) return Unexpected(std::string("NotesFts not managed"));
  for (auto& tool : make_notes_tools(*store, std::move(keys), std::move(fts), env.blocking)) {
    // Stops at the first refusal and returns its message; tools registered earlier in the loop are
    // not taken out again.
    if (auto registered = registry->register_builtin(std::move(tool)); !registered)
      return Unexpected(registered.error().message());
  }
  return {};
}

}  // namespace kelvo::builtin_tools
