#pragma once
// A blocking client of the IPC socket (protocol in ipc_socket_server.h), for
// `kelvo-ipc`, process tests and benchmarks. While it waits for a line it
// polls for kPollBeforeSleeping before it sleeps, as the server does after
// a reply, where the process has more than one CPU: a short call's reply
// then needs no wake-up.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::host {

class IpcSocketClient {
 public:
  static constexpr std::chrono::microseconds kPollBeforeSleeping{300};

  static kelvo::Expected<IpcSocketClient, std::string> connect(
      const std::filesystem::path& socket_path);

  IpcSocketClient(IpcSocketClient&& other) noexcept;
  IpcSocketClient& operator=(IpcSocketClient&& other) noexcept;
  ~IpcSocketClient();

  // Writes `line` and the line feed.
  kelvo::Expected<void, std::string> send_line(const std::string& line);
  // The next line without its line feed; an error at end of stream, on a
  // read error, or when nothing arrives within `timeout` (unset: wait).
  kelvo::Expected<std::string, std::string> read_line(
      std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // Sends a call and answers its reply object, skipping event and channel lines.
  kelvo::Expected<kelvo::Json, std::string> call(const std::string& window,
                                                 const std::string& command,
                                                 const kelvo::Json& args);
  // Subscribes to a window's events; answers the reply object.
  kelvo::Expected<kelvo::Json, std::string> subscribe(const std::string& window);

  // Stops sending; replies to calls already made still arrive.
  void shutdown_sending();

 private:
  IpcSocketClient(int fd, bool busy_polling) : fd_(fd), busy_polling_(busy_polling) {}
  // Polls without sleeping until the socket is readable or `spell` has passed.
  bool readable_within(std::chrono::microseconds spell) const;
  // Sends `request`, a call or subscription line, and answers the reply with `id`.
  kelvo::Expected<kelvo::Json, std::string> exchange(const kelvo::Json& id,
                                                     const std::string& request);

  int fd_ = -1;
  bool busy_polling_ = false;
  std::string buffer_;
  long long next_id_ = 1;
};

}  // namespace kelvo::host
