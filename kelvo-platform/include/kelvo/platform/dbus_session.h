#pragma once
// Method calls on the D-Bus session bus (or a bus at a given address), for
// the desktop services reached that way: the file manager's ShowItems, the
// file previewer, the desktop portal. One connection per object; calls are
// serialised on it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/platform/platform_error.h"

namespace kelvo::platform {

struct DbusObjectPath {
  std::string path;
  friend bool operator==(const DbusObjectPath&, const DbusObjectPath&) = default;
};

// A file descriptor received in a reply ("h"): the session's own copy,
// closed when the last holder drops it.
class DbusUnixFd {
 public:
  explicit DbusUnixFd(int fd);
  int fd() const { return fd_ ? *fd_ : -1; }
  friend bool operator==(const DbusUnixFd& a, const DbusUnixFd& b) { return a.fd() == b.fd(); }

 private:
  std::shared_ptr<const int> fd_;
};

// A reply's "a{sv}" (properties, metadata), its entries in the order sent.
struct DbusDictEntry;
struct DbusDict {
  std::vector<DbusDictEntry> entries;
  friend bool operator==(const DbusDict& a, const DbusDict& b);
};

// The argument and reply values the callers need: D-Bus "s", "as", "u", "i",
// "b", "o", "x", "d" and, in replies only, "h" and "a{sv}". A reply value of
// type "v" is unwrapped when it holds one of these; inside a dictionary a
// value of another type is skipped, so that one odd property does not hide
// the rest.
using DbusValue = std::variant<std::string, std::vector<std::string>, std::uint32_t, std::int32_t,
                               bool, DbusObjectPath, std::int64_t, double, DbusUnixFd, DbusDict>;

struct DbusDictEntry {
  std::string key;
  DbusValue value;
  friend bool operator==(const DbusDictEntry&, const DbusDictEntry&) = default;
};

inline bool operator==(const DbusDict& a, const DbusDict& b) { return a.entries == b.entries; }

// The value under `key`, or null.
const DbusValue* find_entry(const std::vector<DbusDictEntry>& entries, std::string_view key);

struct DbusCall {
  std::string destination;  // a bus name, e.g. "org.freedesktop.FileManager1"
  std::string path;         // an object path
  std::string interface;
  std::string method{};
  std::vector<DbusValue> args{};
  std::chrono::milliseconds timeout{2000};
};

class DbusSession {
 public:
  // `address`: a bus address; unset: the session bus of the environment.
  // Fails (OsApi) when there is no bus to connect to.
  static kelvo::Expected<std::unique_ptr<DbusSession>, PlatformError> connect(
      const std::optional<std::string>& address = std::nullopt);
  // The system bus at `address`, or the machine's when it is empty.
  static kelvo::Expected<std::unique_ptr<DbusSession>, PlatformError> connect_system(
      const std::string& address);
  ~DbusSession();
  DbusSession(const DbusSession&) = delete;
  DbusSession& operator=(const DbusSession&) = delete;

  // The reply's values. An error reply, a time-out or a value of a type not
  // listed above fails with OsApi naming the D-Bus error; names and paths
  // that D-Bus would refuse fail with InvalidInput before anything is sent.
  kelvo::Expected<std::vector<DbusValue>, PlatformError> call(const DbusCall& call);

  struct Connection;

 private:
  explicit DbusSession(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

}  // namespace kelvo::platform
