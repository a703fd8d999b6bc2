// Every command the application registers, called over the socket of the
// real `kelvo` in a throw-away home: a valid call twice, then each argument
// varied, then the refusals its row names. A command whose handler declares
// no arguments needs a row (rows.cpp). After every call kelvo is alive and
// has answered with one well-formed line carrying the call's id; a call that
// must be refused is, for the reason its row gives when it gives one. Every
// successful reply whose type is described has the keys of its description
// in their order (reply_shape.h); a row's key orders cover the others.
//
// KELVO_CONTRACT_COMMANDS="a,b" calls only those, for working on their rows.
//
// kelvo runs in PID and network namespaces of its own where they can be made
// (as root), so a stray signal or request cannot leave its sandbox.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "command_table.h"
#include "event_order.h"
#include "kelvo/app/application.h"
#include "kelvo/base/json_text.h"
#include "kelvo/host/ipc_socket_client.h"
#include "kelvo/ipc/args_schema.h"
#include "kelvo/ipc/router.h"
#include "kelvo_process.h"
#include "reply_shape.h"
#include "requests.h"
#include "rows.h"
#include "test_app.h"

namespace kelvo::contract {
namespace {

using namespace std::chrono_literals;
using process_testing::Child;
using process_testing::KelvoHome;

// Longer than the longest long poll: "bridge_poll" with nothing queued answers
// only after its 45 s wait.
constexpr auto kReplyTimeout = 60s;

// The services a call could reach, pointed at a closed loopback port; the
// system bus (logind) at a socket that does not exist.
const std::vector<std::string> kClosedServices = {
    "KELVO_RATES_FIAT_URL=http://127.0.0.1:9",
    "KELVO_RATES_CRYPTO_URL=http://127.0.0.1:9",
    "KELVO_API_BASE=http://127.0.0.1:9",
    "KELVO_UPDATER_ENDPOINT=http://127.0.0.1:9",
    "KELVO_RUNTIMES_CATALOG_URL=http://127.0.0.1:9",
    "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/kelvo-contract-system-bus",
};
// What would reach the user's desktop instead of kelvo's in-memory stand-ins.
const std::set<std::string> kDesktopVariables = {"DISPLAY", "WAYLAND_DISPLAY",
                                                 "DBUS_SESSION_BUS_ADDRESS"};

bool can_make_namespaces() {
  static const bool can = [] {
    if (::geteuid() != 0) return false;
    Child probe("/usr/bin/unshare", {"--pid", "--fork", "--net", "--kill-child", "true"}, {});
    return probe.wait(10s).exit_code == 0;
  }();
  return can;
}

std::string replace_home(std::string_view text, const std::string& home) {
  std::string out(text);
  for (auto at = out.find("$HOME"); at != std::string::npos; at = out.find("$HOME", at))
    out.replace(at, 5, home), at += home.size();
  return out;
}

std::string first_chars(const std::string& text, std::size_t count = 300) {
  return text.size() <= count ? text : text.substr(0, count) + "…";
}

// One kelvo and one connection to it; started again when it has died.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

class KelvoUnderTest {
 public:
  explicit KelvoUnderTest(const KelvoHome& home) : home_(home) { start(); }

  // Sends one call and reads its reply line; an error text when none came.
  kelvo::Expected<std::string, std::string> call(const std::string& command,
                                                 const kelvo::Json& args) {
    const auto id = next_id_++;
    const kelvo::Json request = {
        {"id", id}, {"window", "main"}, {"command", command}, {"args", args}};
    if (auto sent = client_->send_line(kelvo::dump_lossy(request)); !sent)
      return kelvo::Unexpected("send failed: " + sent.error());
    const auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return kelvo::Unexpected(std::string("no reply in time"));
      auto line = client_->read_line(left);
      if (!line) return kelvo::Unexpected("no reply: " + line.error());
      const auto reply = kelvo::Json::parse(*line, nullptr, false);
      // A late reply of a call that timed out earlier is skipped by its id.
      if (reply.is_object() && reply.contains("id") && reply["id"] != id &&
          reply["id"].is_number() && reply["id"].get<long long>() < id)
        continue;
      return std::move(*line);
    }
  }
  long long last_id() const { return next_id_ - 1; }

  // Whether it still runs `grace` after a call: a process that dies of a call
  // may close the connection a moment before it ends.
  bool alive(std::chrono::milliseconds grace = 0ms) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (child_->running()) {
      if (std::chrono::steady_clock::now() >= deadline) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // A new connection, after one that failed while kelvo lives on.
  void reconnect() {
    client_.reset();
    auto client = host::IpcSocketClient::connect(home_.socket());
    if (!client) throw std::runtime_error("cannot connect: " + client.error());
    client_.emplace(std::move(*client));
  }
  // Collects how it ended, and starts a new one.
  std::string restart() {
    const auto finished = child_->wait(5s);
    child_.reset();
    collect_bridge_events();
    std::ifstream log(error_file());
    const std::string errors{std::istreambuf_iterator<char>(log), {}};
    std::error_code ignored;
    std::filesystem::remove(error_file(), ignored);
    start();
    std::vector<std::string> lines;
    std::istringstream split(errors);
    for (std::string line; std::getline(split, line);)
      if (!line.empty()) lines.push_back(first_chars(line));
    std::ostringstream out;
    out << "exit " << finished.exit_code << "; its last errors:";
    for (auto it = lines.size() > 5 ? lines.end() - 5 : lines.begin(); it != lines.end(); ++it)
      out << "\n  " << *it;
    return out.str();
  }
  // Asks kelvo to quit; its exit code.
  int quit() {
    (void)call("quit_app", kelvo::Json::object());
    return child_->wait(30s).exit_code;
  }
  // The bridge events every kelvo of the run sent, once the last has ended.
  BridgeEventOrder::Seen bridge_events() {
    collect_bridge_events();
    return std::move(bridge_events_);
  }

 private:
  void start() {
    std::vector<std::string> env;
    for (const auto& entry : home_.env())
      if (!kDesktopVariables.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
    env.insert(env.end(), kClosedServices.begin(), kClosedServices.end());
    const auto kelvo = process_testing::binary("kelvo");
    // The edge strings hold relative paths, "../../etc/passwd" among them, that
    // commands writing a given path create: kelvo starts two folders deep in the
    // home, so they resolve inside it and never beside the test's own folder.
    const auto working_dir = home_.root() / "cwd/a/b";
    std::filesystem::create_directories(working_dir);
    std::filesystem::path program = "/usr/bin/env";
    std::vector<std::string> args{"-C", working_dir.string(), kelvo.string()};
    if (can_make_namespaces()) {
      program = "/usr/bin/unshare";
      args.insert(args.begin(), {"--pid", "--fork", "--net", "--kill-child", "/usr/bin/env"});
    }
    child_ = std::make_unique<Child>(program, args, env, error_file());
    if (!home_.wait_for_socket()) throw std::runtime_error("kelvo did not open its socket");
    auto client = host::IpcSocketClient::connect(home_.socket());
    if (!client) throw std::runtime_error("cannot connect: " + client.error());
    client_.emplace(std::move(*client));
    events_ = std::make_unique<BridgeEventOrder>(home_.socket());
  }

  void collect_bridge_events() {
    if (!events_) return;
    auto seen = events_->finish();
    events_.reset();
    bridge_events_.checked += seen.checked;
    for (auto& fault : seen.faults) bridge_events_.faults.push_back(std::move(fault));
  }

  // Its standard error goes to a file: a pipe nobody drains would stop it at the first long log.
  std::filesystem::path error_file() const { return home_.root() / "kelvo-errors.log"; }

  const KelvoHome& home_;
  std::unique_ptr<Child> child_;
  std::optional<host::IpcSocketClient> client_;
  std::unique_ptr<BridgeEventOrder> events_;
  BridgeEventOrder::Seen bridge_events_;
  long long next_id_ = 1;
};

// The text as it stands inside a JSON string.
std::string escaped(const std::string& text) {
  const auto quoted = kelvo::Json(text).dump();
  return quoted.substr(1, quoted.size() - 2);
}

bool keys_in_order(const kelvo::Json& object, const std::vector<std::string_view>& keys) {
  std::vector<std::string> got;
  for (const auto& [key, value] : object.items()) got.push_back(key);
  return std::equal(got.begin(), got.end(), keys.begin(), keys.end());
}

// What is wrong with the objects deeper in a result, or nothing.
std::optional<std::string> check_nested(const kelvo::Json& result,
                                        const std::vector<Nested>& nested) {
  for (const auto& [at, keys] : nested) {
    const kelvo::Json::json_pointer pointer{std::string(at)};
    if (!result.contains(pointer)) return "nothing at " + std::string(at);
    if (!result[pointer].is_object())
      return "no object at " + std::string(at) + ": " + first_chars(result[pointer].dump());
    if (!keys_in_order(result[pointer], keys))
      return "keys out of order at " + std::string(at) + ": " + first_chars(result[pointer].dump());
  }
  return std::nullopt;
}

// What is wrong with a reply line, or nothing. A successful reply has the
// `shape` its description gives, when it has one. Given `keys_of`, the call
// must have succeeded with the key orders of that row.
std::optional<std::string> check_reply(const std::string& line, long long id,
                                       const Variation& variation, const ipc::ValueSchema* shape,
                                       const Row* keys_of) {
  const auto reply = kelvo::Json::parse(line, nullptr, false);
  if (!reply.is_object()) return "not a JSON object: " + first_chars(line);
  // Our readers word every fault; the JSON library's own text is one that escaped them.
  if (const auto at = line.find("[json.exception."); at != std::string::npos)
    return "the JSON library's own text: " + first_chars(line.substr(at));
  if (!reply.contains("id") || reply["id"] != id) return "wrong id: " + first_chars(line);
  if (!reply.contains("ok") || !reply["ok"].is_boolean()) return "no ok: " + first_chars(line);
  const bool ok = reply["ok"].get<bool>();
  if (!reply.contains(ok ? "result" : "error")) return "no result or error: " + first_chars(line);
  if (variation.expect == Expect::Refusal && ok) return "accepted: " + first_chars(line);
  if (!variation.refusal_text.empty() &&
      reply["error"].dump().find(escaped(variation.refusal_text)) == std::string::npos)
    return "refused for another reason: " + first_chars(line);
  if (ok && shape)
    if (auto fault = shape_fault(reply["result"], *shape))
      return "reply strays from its description: " + *fault + ": " + first_chars(line);
  if (!keys_of || (keys_of->keys.empty() && keys_of->nested.empty())) return std::nullopt;
  if (!ok) return "refused: " + first_chars(line);
  const auto& result = reply["result"];
  if (!keys_of->keys.empty()) {
    const auto& object = result.is_array() && !result.empty() ? result.front() : result;
    if (!object.is_object()) return "no object to hold keys: " + first_chars(line);
    if (!keys_in_order(object, keys_of->keys)) return "keys out of order: " + first_chars(line);
  }
  return check_nested(result, keys_of->nested);
}

// A long poll answers queued bridge events, each payload's keys ascending.
std::optional<std::string> check_polled_events(const std::string& line) {
  const auto reply = kelvo::Json::parse(line, nullptr, false);
  const auto result = reply.is_object() ? reply.value("result", kelvo::Json()) : kelvo::Json();
  if (!result.is_array()) return std::nullopt;
  for (const auto& queued : result)
    if (auto at = first_unsorted_object(queued.value("payload", kelvo::Json())))
      return "polled keys out of order at \"" + *at + "\": " + first_chars(line);
  return std::nullopt;
}

// A valid call that does not decode: the row must give what the schema cannot.
bool refused_its_arguments(const std::string& line) {
  const auto reply = kelvo::Json::parse(line, nullptr, false);
  return reply.is_object() && reply.value("ok", true) == false &&
         reply["error"].dump().find("invalid args `") != std::string::npos;
}

// Every event of the bridge seen during the run; one failure per event name.
void expect_bridge_events_ascending(const BridgeEventOrder::Seen& seen) {
  std::cout << seen.checked << " bridge events checked for key order\n";
  std::set<std::string> reported;
  for (const auto& fault : seen.faults)
    if (reported.insert(fault.substr(0, fault.find(' '))).second)
      ADD_FAILURE() << "bridge event keys out of order: " << fault;
}

std::vector<ipc::RegisteredCommand> registered_commands() {
  testing::TestApp app;
  auto commands = app.app().registered_commands();
  const char* only = std::getenv("KELVO_CONTRACT_COMMANDS");
  if (!only) return commands;
  const std::string list = std::string(",") + only + ",";
  std::erase_if(commands,
                [&](const auto& c) { return list.find("," + c.name + ",") == std::string::npos; });
  return commands;
}

// The application registers what the table lists, in the listed mode: a command the table
// lacks or lists in another mode, and a listed one nobody registers, fail here.
TEST(ContractTest, TheApplicationRegistersTheTable) {
  testing::TestApp app;
  const auto commands = app.app().registered_commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(kelvo::testing::differences_from_table(commands), std::vector<std::string>{});
}

TEST(ContractTest, EveryRegisteredCommandAnswersEveryVariationOverTheSocket) {
  const auto commands = registered_commands();
  ASSERT_FALSE(commands.empty());
  std::map<std::string_view, const Row*> table;
  for (const auto& row : rows()) {
    EXPECT_TRUE(table.emplace(row.command, &row).second) << "two rows for " << row.command;
    const bool registered = std::any_of(commands.begin(), commands.end(),
                                        [&](const auto& c) { return c.name == row.command; });
    EXPECT_TRUE(registered || std::getenv("KELVO_CONTRACT_COMMANDS"))
        << "a row for a command nobody registers: " << row.command;
  }

  KelvoHome home;
  std::filesystem::create_directories(home.root() / "contract-dir");
  std::ofstream(home.root() / "contract.txt") << "contract\n";
  // Another launcher's export with one of each kind, for the import's reply keys.
  std::ofstream(home.root() / "contract-raycast.json")
      << R"({"snippets":[{"name":"n","text":"t","keyword":"k","pinned":true,)"
         R"("createdAt":"2024-01-01T00:00:00Z"}],)"
         R"("quicklinks":[{"id":"q","name":"Q","link":"https://contract.test/"}],)"
         R"("commands":[{"id":"c:r:quicklinks::*::quicklink::=::q","alias":"cq","macosHotkey":)"
         R"({"kind":{"type":"SingleStep","shortcut":{"modifiers":[{"modifier":"Control"}],)"
         R"("key":{"type":"LayoutIndependent","code":40}}}}}]})";
  // A command-line agent signed in to an account, for the status's reply keys.
  const auto agent = home.root() / "contract-claude";
  std::ofstream(agent) << "#!/bin/sh\necho 1.0.0\n";
  std::filesystem::permissions(agent, std::filesystem::perms::owner_all);
  std::ofstream(home.root() / ".claude.json")
      << R"({"oauthAccount":{"emailAddress":"contract@contract.test","seatTier":"pro"}})";
  // A browser profile with one bookmark, for the bookmark listing's reply keys.
  const auto chrome_profile = home.root() / "config/google-chrome/Default";
  std::filesystem::create_directories(chrome_profile);
  std::ofstream(chrome_profile / "Bookmarks")
      << R"({"roots":{"bookmark_bar":{"type":"folder","name":"Bar","children":[{"type":"url",)"
         R"("id":"1","name":"Contract","url":"https://contract.test/",)"
         R"("date_added":"13300000000000000"}]},"other":{"type":"folder","name":"Other"}}})";
  // A script whose header has every key, for the scan's reply keys.
  std::filesystem::create_directories(home.root() / "contract-scripts");
  const auto script = home.root() / "contract-scripts/contract.sh";
  std::ofstream(script) << "#!/bin/sh\n"
                           "# @kelvo.title Contract\n"
                           "# @kelvo.icon contract.png\n"
                           "# @kelvo.mode silent\n"
                           "# @kelvo.refreshTime 30s\n"
                           "# @kelvo.argument:1 {\"name\":\"a\",\"type\":\"text\"}\n"
                           "# @kelvo.argument:2 {\"name\":\"b\",\"type\":\"text\"}\n"
                           "# @kelvo.requireAnyOf [\"a\",\"b\"]\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // An installed runtime, for the listing's reply keys.
  std::filesystem::create_directories(home.data_dir() / "runtimes/contract/1.0.0");
  std::ofstream(home.data_dir() / "runtimes/contract/1.0.0/contract") << "#!/bin/sh\n";
  // The extension builder's runtimes at hand, so its check asks no catalog; one extension it wrote.
  for (const std::string runtime : {"bun", "claude"}) {
    std::filesystem::create_directories(home.data_dir() / "runtimes" / runtime / "1.0.0");
    const auto program = home.data_dir() / "runtimes" / runtime / "1.0.0" / runtime;
    std::ofstream(program) << "#!/bin/sh\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }
  std::filesystem::create_directories(home.root() / "KelvoExtensions/contract");
  std::ofstream(home.root() / "KelvoExtensions/contract/manifest.json")
      << R"({"id":"contract","name":"Contract","version":"1",)"
         R"("commands":[{"id":"c","name":"C","component":"V"}]})";
  const auto names_here = names_in(std::filesystem::current_path());
  KelvoUnderTest kelvo(home);
  const std::string home_text = home.root().string();
  const Row plain_row;
  std::size_t calls = 0;
  std::size_t described_replies = 0;

  for (const auto& command : commands) {
    const auto found = table.find(command.name);
    const Row& row = found == table.end() ? plain_row : *found->second;
    if (!command.schema && found == table.end())
      ADD_FAILURE() << command.name << " declares no arguments: give it a row";
    const auto overrides = kelvo::Json::parse(replace_home(row.args, home_text), nullptr, false);
    ASSERT_TRUE(overrides.is_object()) << command.name << ": row arguments are not an object";
    const auto valid = valid_args(command.schema, overrides);
    const ipc::ValueSchema* reply_shape = command.schema ? command.schema->reply : nullptr;
    if (reply_shape) ++described_replies;

    for (const auto& [before_command, before_args] : row.before) {
      const auto args = kelvo::Json::parse(replace_home(before_args, home_text));
      const auto line = kelvo.call(std::string(before_command), args);
      const auto reply = line ? kelvo::Json::parse(*line, nullptr, false) : kelvo::Json();
      EXPECT_TRUE(reply.is_object() && reply.value("ok", false))
          << command.name << ": " << before_command << " failed: " << (line ? *line : line.error());
    }

    std::vector<Variation> plan;
    if (row.handling != Handling::RefusalsOnly) plan.push_back({"valid call", valid});
    if (row.handling == Handling::Call) {
      plan.push_back({"valid call again", valid});
      const auto varied = variations(command.schema, valid, false);
      plan.insert(plan.end(), varied.begin(), varied.end());
    } else if (row.handling == Handling::RefusalsOnly) {
      plan = variations(command.schema, valid, true);
    }
    for (const auto& [args, text] : row.refusals)
      plan.push_back({"refusal: " + std::string(text),
                      kelvo::Json::parse(replace_home(args, home_text)), Expect::Refusal,
                      std::string(text)});

    for (const auto& variation : plan) {
      ++calls;
      const bool is_valid = variation.label.starts_with("valid call");
      const bool holds_keys = variation.label == "valid call";
      const auto line = kelvo.call(command.name, variation.args);
      const std::string where = command.name + " (" + variation.label + ")";
      if (!line) {
        ADD_FAILURE() << where << ": " << line.error();
      } else if (auto fault = check_reply(*line, kelvo.last_id(), variation, reply_shape,
                                          holds_keys ? &row : nullptr)) {
        ADD_FAILURE() << where << ": " << *fault;
      } else if (is_valid && refused_its_arguments(*line)) {
        ADD_FAILURE() << where << ": the valid call does not decode: " << first_chars(*line);
      } else if (auto polled =
                     command.name == "bridge_poll" ? check_polled_events(*line) : std::nullopt) {
        ADD_FAILURE() << where << ": " << *polled;
      }
      if (!kelvo.alive(line ? 0ms : 5s))
        ADD_FAILURE() << where << " ended kelvo: " << kelvo.restart();
      else if (!line)
        kelvo.reconnect();
    }
  }
  std::cout << commands.size() << " commands, " << calls << " calls; " << described_replies
            << " commands' replies checked against their descriptions\n";
  EXPECT_EQ(kelvo.quit(), 0);
  expect_bridge_events_ascending(kelvo.bridge_events());
  EXPECT_EQ(names_in(std::filesystem::current_path()), names_here)
      << "a call wrote beside the test rather than in the home";
}

}  // namespace
}  // namespace kelvo::contract
