// kelvo-ipc: calls one command of a running kelvo as a page of a window
// would, and prints the reply; or prints the events sent to a window.
//
//   kelvo-ipc [--window LABEL] [--socket PATH] COMMAND ['JSON ARGS']
//   kelvo-ipc --follow [--window LABEL] [--socket PATH]
//
// Exit status: 0 for a value, 1 for an error reply, 2 when the call could
// not be made.

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/json_text.h"
#include "kelvo/host/app_paths_lookup.h"
#include "kelvo/host/ipc_socket_client.h"
#include "kelvo/host/ipc_socket_server.h"

namespace {

constexpr const char* kUsage =
    "usage: kelvo-ipc [--window LABEL] [--socket PATH] COMMAND ['JSON ARGS']\n"
    "       kelvo-ipc --follow [--window LABEL] [--socket PATH]\n";

struct Options {
  std::string window = "main";
  std::optional<std::filesystem::path> socket;
  bool follow = false;
  std::vector<std::string> positional;
};

// Gives nothing both for a request for help and for a line that does not fit, so main prints the
// usage and exits with 2 for either. An option with no value after it, such as a lone "--window",
// fails its own test and is refused by the "--" test further down.
std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--window" && i + 1 < argc) {
      options.window = argv[++i];
    } else if (arg == "--socket" && i + 1 < argc) {
      options.socket = argv[++i];
    } else if (arg == "--follow") {
      options.follow = true;
    } else if (arg == "--help" || arg == "-h" ||
               (arg.starts_with("--") && options.positional.empty())) {
      return std::nullopt;
    } else {
      options.positional.push_back(arg);
    }
  }
  // Following takes no positional words, while a call needs a command and at most one text of
  // arguments: "a" and "a {}" fit, "a {} b" does not.
  bool fits = options.follow ? options.positional.empty()
                             : !options.positional.empty() && options.positional.size() <= 2;
  if (!fits) return std::nullopt;
  return options;
}

// Returns the status for a call that could not be made, so that callers can report and leave in
// one statement.
int fail(const std::string& message) {
  std::cerr << "kelvo-ipc: " << message << "\n";
  return 2;
}

int follow(kelvo::host::IpcSocketClient& client, const std::string& window) {
  auto subscribed = client.subscribe(window);
  if (!subscribed) return fail(subscribed.error());
  // A refused subscription arrives as a normal reply with "ok" false, so it needs its own test
  // after the transport's.
  if (!(*subscribed)["ok"].get<bool>()) return fail(kelvo::to_json_text((*subscribed)["error"]));
  while (true) {
    auto line = client.read_line();
    if (!line) return 0;  // kelvo went away
    auto message = kelvo::parse_json_or_discarded(*line);
    // Whatever is not an object with an "event" key is skipped, so one odd line does not end the
    // stream.
    if (!message.is_object() || !message.contains("event")) continue;
    // The flush of std::endl lets a program reading through a pipe see each event at once.
    std::cout << kelvo::to_json_text(
                     kelvo::Json({{"event", message["event"]}, {"payload", message["payload"]}}))
              << std::endl;
  }
}

int call(kelvo::host::IpcSocketClient& client, const Options& options) {
  // Without a second positional word the command still receives an object, an empty one.
  auto args = kelvo::Json::object();
  if (options.positional.size() == 2) {
    args = kelvo::parse_json_or_discarded(options.positional[1]);
    if (!args.is_object()) return fail("the arguments must be a JSON object");
  }
  auto reply = client.call(options.window, options.positional[0], args);
  if (!reply) return fail(reply.error());
  // A reply without "ok" counts as an error and gives status 1.
  bool ok = reply->value("ok", false);
  std::cout << kelvo::to_json_text((*reply)[ok ? "result" : "error"]) << std::endl;
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  std::filesystem::path socket_path;
  // A given path skips the environment lookup, so the call then works without HOME.
  if (options->socket) {
    socket_path = *options->socket;
  } else {
    auto paths = kelvo::host::app_paths_from_environment();
    if (!paths) return fail("cannot find the runtime directory: HOME is not set");
    socket_path = paths->runtime_dir / kelvo::host::kIpcSocketFileName;
  }
  auto client = kelvo::host::IpcSocketClient::connect(socket_path);
  if (!client) return fail(client.error() + " (is kelvo running?)");
  return options->follow ? follow(*client, options->window) : call(*client, *options);
}
