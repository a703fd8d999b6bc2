#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <mutex>

#include "kelvo/base/utf8.h"
#include "kelvo/builtin_tools/builtin_tools.h"
#include "kelvo/host/await_callback.h"
#include "kelvo/platform/process_reactor.h"
#include "schema.h"
#include "text_cut.h"

extern char** environ;

namespace kelvo::builtin_tools {
namespace {

// Keys the web tools read from the environment stay out of a model's programs.
constexpr std::string_view kWithheldVariables[] = {"BRAVE_API_KEY", "TAVILY_API_KEY",
                                                   "SERPLY_API_KEY"};

std::vector<std::string> child_environment() {
  std::vector<std::string> variables;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view variable(*entry);
    const auto name = variable.substr(0, variable.find('='));
    bool withheld = false;
    for (const auto key : kWithheldVariables) withheld = withheld || name == key;
    if (!withheld) variables.emplace_back(variable);
  }
  return variables;
}

// As execvp finds a program: a name with a slash is a path, any other is
// looked for along PATH.
std::optional<std::string> find_program(const std::string& command) {
  if (command.find('/') != std::string::npos) return command;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto end = dirs.find(':');
    std::string dir(dirs.substr(0, end));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + command;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (end == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(end + 1);
  }
}

// What one child printed, each stream kept to its first kMaxShellOutputBytes.
class OutputCollector final : public platform::ChildObserver {
 public:
  void on_line(platform::OutputStream, std::string&&) override {}
  void on_bytes(platform::OutputStream stream, std::string_view bytes) override {
    const std::lock_guard lock(mutex_);
    auto& kept = stream == platform::OutputStream::Stdout ? stdout_ : stderr_;
    kept.append(bytes.substr(
        0, std::min(bytes.size(),
                    kMaxShellOutputBytes + 1 - std::min(kept.size(), kMaxShellOutputBytes + 1))));
  }
  void on_exit(platform::ChildExit exit) override {
    host::Completion<platform::ChildExit> done;
    {
      const std::lock_guard lock(mutex_);
      exited_ = exit;
      done = std::move(done_);
    }
    if (done) done(std::move(exit));
  }
  // Calls `done` once the child has ended (at once when it has).
  void when_exited(host::Completion<platform::ChildExit> done) {
    std::unique_lock lock(mutex_);
    if (exited_) {
      auto exit = *exited_;
      lock.unlock();
      done(std::move(exit));
      return;
    }
    done_ = std::move(done);
  }
  std::string text(platform::OutputStream stream) {
    const std::lock_guard lock(mutex_);
    return as_reply_text(stream == platform::OutputStream::Stdout ? stdout_ : stderr_);
  }

 private:
  static std::string as_reply_text(std::string bytes) {
    if (bytes.size() <= kMaxShellOutputBytes) return utf8::lossy(bytes);
    cut_at_character(bytes, kMaxShellOutputBytes);
    auto text = utf8::lossy(bytes);
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text + "[output cut at 1 MiB]\n";
  }

  std::mutex mutex_;
  std::string stdout_;
  std::string stderr_;
  std::optional<platform::ChildExit> exited_;
  host::Completion<platform::ChildExit> done_;
};

class ShellExecTool final : public BuiltinTool {
 public:
  explicit ShellExecTool(std::chrono::milliseconds timeout)
      : timeout_(timeout), reactor_(std::make_shared<platform::ProcessReactor>()) {}

  ToolDescriptor descriptor() const override {
    auto parameters = object_schema({{"command", "string", "Executable to run."},
                                     {"cwd", "string", "Working directory (optional)."}},
                                    {"command"});
    // "args" sorts first and carries "items", which object_schema does not write.
    auto properties = kelvo::Json::object(
        {{"args", kelvo::Json::object({{"description", "Arguments."},
                                       {"items", kelvo::Json::object({{"type", "string"}})},
                                       {"type", "array"}})}});
    for (auto& [key, value] : parameters["properties"].items()) properties[key] = value;
    parameters["properties"] = std::move(properties);
    return builtin_descriptor("shell-exec", "Run Shell Command",
                              "Execute a command and return stdout, stderr, and exit code.",
                              std::move(parameters));
  }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
  boost::asio::awaitable<ToolOutcome> invoke(kelvo::Json arguments) override {
    const auto* command = string_argument(arguments, "command");
    if (!command) co_return Unexpected(missing_string_argument("command"));
    platform::PipedSpawnSpec spec;
    if (const auto args = arguments.find("args"); args != arguments.end() && !args->is_null()) {
      if (!args->is_array())
        co_return Unexpected(AppError::validation("'args' must be an array of strings"));
      for (const auto& arg : *args) {
        if (!arg.is_string())
          co_return Unexpected(AppError::validation("all 'args' entries must be strings"));
        spec.args.push_back(arg.get<std::string>());
      }
    }
    if (const auto cwd = arguments.find("cwd"); cwd != arguments.end() && !cwd->is_null()) {
      if (!cwd->is_string()) co_return Unexpected(AppError::validation("'cwd' must be a string"));
      spec.working_directory = cwd->get<std::string>();
    }
    const auto spawn_failure = [&](std::string_view reason) {
      return Unexpected(
          AppError::other("failed to spawn '" + *command + "': " + std::string(reason)));
    };
    const auto program = find_program(*command);
    if (!program) co_return spawn_failure(std::strerror(ENOENT));
    spec.program = *program;
    // Not our input: in the MCP server mode that is the protocol's stream.
    spec.stdin_mode = platform::StreamMode::Null;
    spec.environment = child_environment();
    spec.raw_output = true;
    auto started = platform::ProcessReactor::start(spec);
    if (!started) {
      const auto& message = started.error().message();
      const auto cause = message.rfind(": ");
      co_return spawn_failure(cause == std::string::npos ? message : message.substr(cause + 2));
    }

    const auto id = platform::ProcessReactor::reserve_id();
    auto collector = std::make_shared<OutputCollector>();
    reactor_->watch(id, std::move(*started), collector);
    // A call dropped while its child runs ends the child's group; the reactor reaps it.
    struct KillOnDrop {
      std::shared_ptr<platform::ProcessReactor> reactor;
      platform::ProcessReactor::ChildId id;
      bool ended = false;
      ~KillOnDrop() {
        if (!ended) reactor->kill_group(id);
      }
    } guard{reactor_, id};

    using namespace boost::asio::experimental::awaitable_operators;
    auto exited = host::await_callback<platform::ChildExit>(
        [collector](host::Completion<platform::ChildExit> done) {
          collector->when_exited(std::move(done));
        },
        [reactor = reactor_, id] { reactor->kill_group(id); });
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, timeout_);
    auto expiry = timer.async_wait(boost::asio::use_awaitable);
    auto race = std::move(exited) || std::move(expiry);
    auto first = co_await std::move(race);
    std::optional<platform::ChildExit> exit;
    if (first.index() == 0) exit = std::get<0>(first);
    if (!exit) {
      // The time ran out: the group is killed, and the call waits for the reaping.
      reactor_->kill_group(id);
      auto reaped = host::await_callback<platform::ChildExit>(
          [collector](host::Completion<platform::ChildExit> done) {
            collector->when_exited(std::move(done));
          });
      co_await std::move(reaped);
    }
    guard.ended = true;
    if (exit && exit->wait_error) co_return spawn_failure(*exit->wait_error);

    auto stderr_text = collector->text(platform::OutputStream::Stderr);
    if (!exit) {
      if (!stderr_text.empty() && stderr_text.back() != '\n') stderr_text += '\n';
      stderr_text += "[killed: the command ran longer than " + timeout_text() + "]\n";
    }
    co_return kelvo::Json::object(
        {{"exitCode",
          exit && exit->exit_code ? kelvo::Json(*exit->exit_code) : kelvo::Json(nullptr)},
         {"stderr", std::move(stderr_text)},
         {"stdout", collector->text(platform::OutputStream::Stdout)}});
  }
#pragma GCC diagnostic pop

 private:
  std::string timeout_text() const {
    const auto ms = timeout_.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  }

  std::chrono::milliseconds timeout_;
  std::shared_ptr<platform::ProcessReactor> reactor_;
};

}  // namespace

std::shared_ptr<BuiltinTool> make_shell_exec_tool(std::chrono::milliseconds timeout) {
  return std::make_shared<ShellExecTool>(timeout);
}

}  // namespace kelvo::builtin_tools
