#pragma once
// The key order of the events kelvo sends through its event bridge: every
// object of such a payload, at any depth, has its keys in ascending order.
// Events sent past the bridge keep their writers' order and are not looked at.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kelvo/base/json_fwd.h"
#include "kelvo/host/ipc_socket_client.h"

namespace kelvo::contract {

// Where the first object whose keys are not ascending sits in `value` (a
// JSON pointer, "" for `value` itself), or nothing.
std::optional<std::string> first_unsorted_object(const kelvo::Json& value);

bool passes_the_bridge(std::string_view event);

// Follows the settings window's events over a connection of its own, on a
// thread of its own, until kelvo closes it. Before the launcher's first poll
// the bridge broadcasts to every window, after it it sends every other window
// each event directly, so that window sees every event of the bridge.
class BridgeEventOrder {
 public:
  struct Seen {
    std::size_t checked = 0;
    std::vector<std::string> faults;  // event name, where, and the line's beginning
  };

  explicit BridgeEventOrder(const std::filesystem::path& socket);
  ~BridgeEventOrder();
  BridgeEventOrder(const BridgeEventOrder&) = delete;
  BridgeEventOrder& operator=(const BridgeEventOrder&) = delete;

  // What was read once kelvo has closed the connection (it has ended), or
  // the wait for that has run out.
  Seen finish();

 private:
  void read();

  host::IpcSocketClient client_;
  std::atomic<bool> stop_{false};
  Seen seen_;  // the reader's until it has ended
  std::promise<void> read_to_end_;
  std::future<void> ended_;
  std::thread reader_;
};

}  // namespace kelvo::contract
