#pragma once
// The private places local sockets live in: a directory only this user can
// enter, and socket files only this user can open.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "kelvo/base/expected.h"
#include "kelvo/host/host_error.h"

namespace kelvo::host::ipc_socket {

// Creates `dir` (and its parents) when missing and makes it 0700. Refuses a
// directory owned by another user or a path that is not a directory.
kelvo::Expected<void, HostError> prepare_private_directory(const std::filesystem::path& dir);

// Fails (InvalidInput) when the path does not fit a socket address.
kelvo::Expected<void, HostError> check_socket_path(const std::filesystem::path& path);

// Whether a server answers on `path` now.
bool socket_is_live(const std::filesystem::path& path);

// Removes a socket file nobody answers on; refuses to touch anything that is
// not a socket, and (InUse) a socket a server still answers on.
kelvo::Expected<void, HostError> remove_stale_socket(const std::filesystem::path& path);

kelvo::Expected<void, HostError> make_owner_only(const std::filesystem::path& path);

// The uid of the process at the other end of a connected Unix socket.
std::optional<uid_t> peer_uid(int fd);

}  // namespace kelvo::host::ipc_socket
