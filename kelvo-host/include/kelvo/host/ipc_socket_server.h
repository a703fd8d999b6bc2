#pragma once
// The IPC surface of the named windows on a Unix-domain socket, for
// `kelvo-ipc` and out-of-process tests. A connection acts like a page in the
// window it names: its calls reach the same invoke handler and get the same
// replies, and it can ask for the events emitted to a window.
//
// Access: the socket's directory is made 0700 and the socket 0600, and every
// connecting peer's uid (SO_PEERCRED) must pass `peer_allowed` (by default:
// the same effective uid as this process); a refused peer gets one error
// line and is disconnected.
//
// Line protocol: UTF-8, one JSON object per line ("\n"; a "\r" before it is
// ignored), both ways.
//
//   call       {"id": ID, "window": "main", "command": "get_system_locale", "args": {...}}
//   reply      {"id": ID, "ok": true,  "result": VALUE}
//              {"id": ID, "ok": false, "error": ERROR}
//   subscribe  {"id": ID, "subscribe": "main"}
//   reply      {"id": ID, "ok": true, "result": null}
//   event      {"event": "kelvo:deep-link", "window": "main", "payload": VALUE}
//   channel    {"channel": CHANNEL, "message": VALUE}
//
// ID is any JSON value the client picks (echoed back; null when a line could
// not be read far enough to find it). "args" may be left out (an empty
// object). VALUE is the command's JSON result (one it wrote as JSON text,
// kelvo/base/json_raw.h, goes in as that text); ERROR is its error value, an
// error object or a JSON string, exactly as a web view receives it. Each call
// gets exactly one reply; replies of asynchronous commands may overtake one
// another, so clients match them by ID. A line that is not such an object
// gets an error reply whose ERROR is a string beginning "invalid request: ",
// and the connection stays usable. A call whose "args" holds an object, at
// any depth, that names one key twice goes no further: its ERROR is the
// argument decoder's "invalid args `ARG` for command `COMMAND`: duplicate
// field `KEY`", ARG being the top-level argument it is found in (a JSON
// reader keeps one of the two values, so no command acts on a guess). A line
// longer than kMaxLineBytes gets the "invalid request: " reply and ends the
// connection, since its end cannot be found safely.
// CHANNEL is a string a call named in its "args" as one of its channels (a
// command that streams progress takes one); its messages come on the
// connection that made the call, in the order they were sent, before the
// call's reply when they were sent before it, and stop once it closes.
// A connection may subscribe to several windows. A reply that arrives after
// its client has gone is dropped. While kMaxPendingCalls calls of a
// connection are unanswered, no more of its lines are read.
//
// Flow: while more than kBacklogBytes of replies and events wait for a
// subscribed connection, it holds back, through `hold_back`, the producers
// that can wait (the readers of children's output), until it is down to
// half of that; so a reader that keeps reading gets every event of a flood
// however slowly it reads. One that holds them back and takes no byte for
// kStallLimit has stopped reading for good: it is disconnected and the
// producers go on for the others. What cannot wait still queues: a
// connection that more than kMaxQueuedBytes wait for is disconnected at once.
//
// Latency: after a reply the server's thread polls its sockets for
// kPollAfterReply before it sleeps, so that a client's next call (a
// keystroke makes two in a row) finds it awake; a wake-up costs tens of
// microseconds on a virtual machine. That is at most kPollAfterReply of CPU
// per reply, and none where the process has a single CPU.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/host/host_error.h"
#include "kelvo/host/ipc_message.h"

namespace kelvo::host {

// The page URL that calls arriving over the socket carry when no
// `page_url_for` is given.
inline constexpr std::string_view kIpcSocketPageUrl = "kelvo-ipc://socket";
inline constexpr std::string_view kIpcSocketFileName = "ipc.sock";

// Receives the events emitted to one window.
using WindowEventCallback =
    std::function<void(const std::string& event, const kelvo::Json& payload)>;
// Keeps a subscription alive; dropping it unsubscribes.
using WindowEventSubscription = std::shared_ptr<void>;

struct IpcSocketOptions {
  std::filesystem::path socket_path;
  // The application's invoke handler, called on the server's thread: it
  // hands the call on (to the main loop) and must call the sink exactly once.
  std::function<void(IpcRequest, IpcReplySink)> invoke;
  // Subscribes to the events emitted to the window with that label.
  std::function<WindowEventSubscription(const std::string& label, WindowEventCallback)> subscribe;
  // Whether a window with that label exists; calls to others are refused.
  std::function<bool(const std::string& label)> window_exists;
  // The URL of the page loaded in that window: a socket call carries it, so
  // it is checked exactly as a call from that page is; empty when the window
  // has none. The protocol has no way to name another page.
  std::function<std::string(const std::string& label)> page_url_for;
  // Whether a peer with that uid may connect; unset: only our own euid.
  std::function<bool(uid_t peer_uid)> peer_allowed;
  // Holds back the producers that can wait while the handle lives; unset:
  // nothing is held back.
  std::function<std::shared_ptr<void>()> hold_back;
};

class IpcSocketServer {
 public:
  static constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;
  static constexpr std::size_t kMaxQueuedBytes = 64 * 1024 * 1024;
  static constexpr std::size_t kMaxPendingCalls = 64;
  static constexpr std::size_t kBacklogBytes = 2 * 1024 * 1024;
  static constexpr std::chrono::seconds kStallLimit{10};
  static constexpr std::chrono::microseconds kPollAfterReply{200};

  // Creates the directory, binds and starts serving on a thread of its own.
  // Fails when the directory or socket cannot be made private, or (InUse)
  // when another server is already answering on that path.
  static kelvo::Expected<std::unique_ptr<IpcSocketServer>, HostError> start(
      IpcSocketOptions options);

  // Stops accepting, closes every connection and removes the socket file.
  ~IpcSocketServer();
  IpcSocketServer(const IpcSocketServer&) = delete;
  IpcSocketServer& operator=(const IpcSocketServer&) = delete;

  const std::filesystem::path& socket_path() const;
  std::size_t connection_count() const;

  struct Impl;

 private:
  explicit IpcSocketServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo::host
