#pragma once
// The five notes tools, on the notes store and its full-text index.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/builtin_tools/builtin_tools.h"
#include "kelvo/storage/notes.h"

namespace kelvo::platform {
class KeystoreState;
}
namespace kelvo::storage {
class DataStore;
}

namespace kelvo::builtin_tools {

// "notes-search", "notes-list", "notes-get", "notes-create", "notes-append",
// in that order. The data key is read from `keys` on each call; the store
// work runs on `blocking`.
std::vector<std::shared_ptr<BuiltinTool>> make_notes_tools(
    storage::DataStore store, std::shared_ptr<platform::KeystoreState> keys,
    std::shared_ptr<storage::notes::NotesFts> fts, host::TaskExecutor& blocking);

// Registers them into the managed ToolRegistry, once the notes index is
// installed; "ToolRegistry not managed", "DataStore not managed",
// "KeystoreState not managed" or the registry's error text.
namespace notes_tools {
Expected<void, std::string> install(host::ManagedState& state, const host::InstallEnv& env);
}

// The "limit" member: absent or null gives `fallback`.
Expected<std::uint64_t, AppError> optional_limit(const kelvo::Json& arguments,
                                                 std::uint64_t fallback);

// Trimmed, then cut after `max_characters` code points with "…".
std::string snippet_of(std::string_view text, std::size_t max_characters);

}  // namespace kelvo::builtin_tools
