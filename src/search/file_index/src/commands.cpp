// Commands of the file index: status, configuration and rebuilds; file
// queries, recent files and metadata; pins, learned selections and history;
// deep search. Every error reply is a plain JSON string.

#include "kelvo/file_index/file_index.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "deep.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/utf8.h"
#include "kelvo/file_index/commands.h"
#include "kelvo/file_index/file_id.h"
#include "kelvo/file_index/service.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/router.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/storage/data_store.h"
#include "ranking.h"
#include "search_history_store.h"

namespace kelvo::file_index {

namespace {

using file_index::DeepSearch;
using file_index::FileHit;
using file_index::FileIndexControl;
using file_index::FileIndexState;
using TextReply = Expected<void, std::string>;
template <class T>
using TextAnswer = Expected<T, std::string>;

// Reads the clock the state was built with, so the time of a search and the time stamped on a pin
// or selection come from one source.
std::uint64_t now(const FileIndexState& state) { return file_index::now_seconds(state.clock()); }

// The configuration stays raw JSON here so that the command parses it itself and can name the
// argument in its error reply.
struct ConfigArgs {
  kelvo::Json config;
};
KELVO_FIELDS(ConfigArgs, config);

struct FileSearchArgs {
  std::string query;
  std::optional<std::string> type_filter;
  std::optional<std::uint32_t> limit;
};
KELVO_FIELDS(FileSearchArgs, query, type_filter, limit);

struct RecentArgs {
  std::optional<std::string> type_filter;
  std::optional<std::uint32_t> limit;
};
KELVO_FIELDS(RecentArgs, type_filter, limit);

// Both fields go into the store; the id alone also reaches the in-memory state, as a number.
struct PinArgs {
  std::string file_id;
  std::string path;
};
KELVO_FIELDS(PinArgs, file_id, path);

struct FileIdArgs {
  std::string file_id;
};
KELVO_FIELDS(FileIdArgs, file_id);

struct SelectionArgs {
  std::string query;
  std::string file_id;
};
KELVO_FIELDS(SelectionArgs, query, file_id);

struct DeepSearchArgs {
  std::string query;
  std::optional<std::uint32_t> limit;
};
KELVO_FIELDS(DeepSearchArgs, query, limit);

// Turns the optional wire arguments into search options without ever failing. A missing limit
// becomes 0, which stands for 50. A filter of "image" gives class byte 1, while a text that is
// none of the seven wire values, such as "images", leaves kNoTypeFilter in place, so the request
// runs unfiltered instead of being refused. Hidden entries stay at the default, off.
file_index::SearchOptions options_of(const std::optional<std::string>& type_filter,
                                     const std::optional<std::uint32_t>& limit) {
  file_index::SearchOptions options;
  options.limit = limit.value_or(0);
  if (type_filter) {
    if (auto type = file_index::parse_file_type_filter(*type_filter))
      options.type_filter = static_cast<std::uint8_t>(*type);
  }
  return options;
}

// An id that is not 16 hexadecimal digits would be stored but never match a
// file: refused before anything is written.
TextAnswer<std::uint64_t> file_id_of(const std::string& text) {
  // The number is for the in-memory state; the pin, unpin and selection commands hand the store
  // the caller's original text.
  if (auto id = file_index::file_id::parse(text)) return *id;
  return Unexpected("invalid file id: expected 16 hexadecimal digits, got \"" + text + "\"");
}

file_index::IndexStatus file_index_status(FileIndexState& state) { return state.status(); }

TextReply file_index_set_config(const ConfigArgs& args, FileIndexControl& control) {
  // Parsing comes first, so a configuration that does not parse never reaches the control and the
  // one in force stays as it was.
  auto config = file_index::parse_file_index_config(args.config);
  if (!config)
    return Unexpected(ipc::invalid_args_message("file_index_set_config", "config", config.error()));
  control.set_config(std::move(*config));
  return {};
}

void file_index_rebuild(FileIndexControl& control) { control.rebuild(); }

file_index::FileSearchResponse file_search(const FileSearchArgs& args, FileIndexState& state) {
  return state.search(args.query, options_of(args.type_filter, args.limit), now(state));
}

std::vector<FileHit> file_search_recent(const RecentArgs& args, FileIndexState& state) {
  return state.recent(options_of(args.type_filter, args.limit), now(state));
}

TextAnswer<kelvo::Json> file_metadata(const ipc::PathArgs& args) {
  struct stat status {};
  // stat follows symbolic links, so a link reports the size of its target and a dangling link is
  // an error. For a folder the size is that of the directory itself, not of its contents.
  if (::stat(args.path.c_str(), &status) != 0) {
    // Copied at once, because the calls that build the message may change errno. A missing file
    // gives "No such file or directory (os error 2)".
    const int error = errno;
    return Unexpected(std::string(std::strerror(error)) + " (os error " + std::to_string(error) +
                      ")");
  }
  return kelvo::Json(file_index::FileMetadata{static_cast<std::uint64_t>(status.st_size)});
}

// The order is check the id, write the store, then update memory. A refused id or a failed write
// returns before the in-memory pin is set, so memory never shows a pin the store turned down.
TextReply file_search_pin(const PinArgs& args, FileIndexState& state, storage::DataStore& store) {
  auto id = file_id_of(args.file_id);
  if (!id) return Unexpected(id.error());
  auto pinned = file_index::PooledSearchHistoryStore(store).pin(
      args.file_id, args.path, static_cast<std::int64_t>(now(state)));
  if (!pinned) return Unexpected(pinned.error());
  state.set_pinned_in_memory(*id, true);
  return {};
}

TextReply file_search_unpin(const FileIdArgs& args, FileIndexState& state,
                            storage::DataStore& store) {
  auto id = file_id_of(args.file_id);
  if (!id) return Unexpected(id.error());
  // As with pinning, the store goes first: when it fails, the file stays pinned in memory too.
  auto unpinned = file_index::PooledSearchHistoryStore(store).unpin(args.file_id);
  if (!unpinned) return Unexpected(unpinned.error());
  state.set_pinned_in_memory(*id, false);
  return {};
}

TextAnswer<kelvo::Json> file_search_list_pinned(storage::DataStore& store) {
  auto rows = file_index::PooledSearchHistoryStore(store).list_pinned();
  if (!rows) return Unexpected(rows.error());
  // The hits are built from the stored rows alone; the live index is not consulted.
  return kelvo::Json(file_index::pinned_hits(*rows));
}

TextReply file_search_record_selection(const SelectionArgs& args, FileIndexState& state,
                                       storage::DataStore& store) {
  auto id = file_id_of(args.file_id);
  if (!id) return Unexpected(id.error());
  // Read once, so the stored row and the in-memory record carry the same second.
  const auto at = static_cast<std::int64_t>(now(state));
  // Searches trim the query before they look the boost up: so does the record.
  const std::string query(utf8::trim_white_space(args.query));
  auto recorded =
      file_index::PooledSearchHistoryStore(store).record_selection(query, args.file_id, at);
  if (!recorded) return Unexpected(recorded.error());
  // Takes the same trimmed text as the store: " report " is recorded as "report" in both places.
  state.record_selection_in_memory(query, *id, at);
  return {};
}

TextReply file_search_clear_history(FileIndexState& state, storage::DataStore& store) {
  auto cleared = file_index::PooledSearchHistoryStore(store).clear_selections();
  if (!cleared) return Unexpected(cleared.error());
  // Reached only once the stored selections are gone; after a failed clear the learned boosts in
  // memory remain.
  state.clear_learning_in_memory();
  return {};
}

TextAnswer<kelvo::Json> deep_search(const DeepSearchArgs& args, DeepSearch& deep) {
  auto provider = deep.provider_for_platform();
  // Having no provider is an empty result, not an error; deep_search_availability is what tells
  // the two cases apart.
  if (!provider) return kelvo::Json::array();
  const auto paths =
      provider->search(args.query, args.limit.value_or(file_index::kDefaultDeepLimit));
  std::vector<FileHit> hits;
  for (const std::string& path : paths) {
    // A path that yields no hit is dropped, so the reply can be shorter than the provider's list;
    // the rest keep the provider's order.
    if (auto hit = file_index::deep_hit(path)) hits.push_back(std::move(*hit));
  }
  return kelvo::Json(hits);
}

// Replies with the provider's id as a string, or JSON null when there is none.
kelvo::Json deep_search_availability(DeepSearch& deep) {
  auto provider = deep.provider_for_platform();
  if (!provider) return nullptr;
  return std::string(provider->id());
}

}  // namespace

// The handlers above have internal linkage and are reached only through this table. The Blocking
// entries are those that call stat, use the data store or run a deep search. The name
// file_index_set_config is also spelled out in that command's error message, so the two must
// change together.
const ipc::CommandSet kFileIndexCommands = {
    {"file_index_status", ipc::Async, ipc::bind<&file_index_status>},
    {"file_index_set_config", ipc::Async, ipc::bind<&file_index_set_config>},
    {"file_index_rebuild", ipc::Async, ipc::bind<&file_index_rebuild>},
    {"file_search", ipc::Async, ipc::bind<&file_search>},
    {"file_search_recent", ipc::Async, ipc::bind<&file_search_recent>},
    {"file_metadata", ipc::Blocking, ipc::bind<&file_metadata>},
    {"file_search_pin", ipc::Blocking, ipc::bind<&file_search_pin>},
    {"file_search_unpin", ipc::Blocking, ipc::bind<&file_search_unpin>},
    {"file_search_list_pinned", ipc::Blocking, ipc::bind<&file_search_list_pinned>},
    {"file_search_record_selection", ipc::Blocking, ipc::bind<&file_search_record_selection>},
    {"file_search_clear_history", ipc::Blocking, ipc::bind<&file_search_clear_history>},
    {"deep_search", ipc::Blocking, ipc::bind<&deep_search>},
    {"deep_search_availability", ipc::Async, ipc::bind<&deep_search_availability>},
};

}  // namespace kelvo::file_index
