/*
 * Prepares the file system for a local socket and identifies the peer of a connection. The
 * server's start checks the path length, makes the directory private and clears away a stale
 * socket, in that order, before it binds. It restricts the new socket file between bind and
 * listen, so that nobody can connect while the file still has its initial mode.
 */
#include "ipc_socket_files.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace kelvo::host::ipc_socket {
namespace {

// Takes the error number as an argument, since building the text could change errno.
HostError errno_error(const std::string& what, const std::filesystem::path& path, int error) {
  return HostError::io(what + " " + path.string() + ": " + std::strerror(error));
}

}  // namespace

kelvo::Expected<void, HostError> prepare_private_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec)
    return kelvo::Unexpected(HostError::io("cannot create " + dir.string() + ": " + ec.message()));
  struct stat info {};
  // lstat() does not follow a symbolic link, so a link in place of the directory is refused below.
  if (::lstat(dir.c_str(), &info) != 0)
    return kelvo::Unexpected(errno_error("cannot inspect", dir, errno));
  if (!S_ISDIR(info.st_mode))
    return kelvo::Unexpected(HostError::io(dir.string() + " is not a directory"));
  if (info.st_uid != ::geteuid())
    return kelvo::Unexpected(HostError::io(dir.string() + " belongs to another user"));
  // The mask includes the setuid, setgid and sticky bits: 0755 and 01700 are both reset, while an
  // exact 0700 is left alone.
  if ((info.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return kelvo::Unexpected(errno_error("cannot make private", dir, errno));
  return {};
}

kelvo::Expected<void, HostError> check_socket_path(const std::filesystem::path& path) {
  // Equal length fails too, as the terminating zero needs a byte: of Linux's 108 bytes, a path may
  // use 107.
  if (path.native().size() >= sizeof(sockaddr_un{}.sun_path))
    return kelvo::Unexpected(HostError::invalid_input("socket path too long: " + path.string()));
  return {};
}

bool socket_is_live(const std::filesystem::path& path) {
  if (!check_socket_path(path)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  // A socket file left behind by a server that has ended refuses the connection.
  bool live = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return live;
}

kelvo::Expected<void, HostError> remove_stale_socket(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return kelvo::Unexpected(errno_error("cannot inspect", path, errno));
  }
  if (!S_ISSOCK(info.st_mode))
    return kelvo::Unexpected(HostError::io(path.string() + " exists and is not a socket"));
  if (socket_is_live(path))
    return kelvo::Unexpected(HostError::in_use("another server is answering on " + path.string()));
  // If the file vanished since the inspection, the goal is reached all the same.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return kelvo::Unexpected(errno_error("cannot remove", path, errno));
  return {};
}

kelvo::Expected<void, HostError> make_owner_only(const std::filesystem::path& path) {
  if (::chmod(path.c_str(), 0600) != 0)
    return kelvo::Unexpected(errno_error("cannot make private", path, errno));
  return {};
}

std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  // On Linux these are the credentials the peer had when the connection was made. The server turns
  // away a peer whose uid cannot be read.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials.uid;
}

}  // namespace kelvo::host::ipc_socket
