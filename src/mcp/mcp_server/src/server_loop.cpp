#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <cerrno>
#include <cstring>
#include <future>
#include <string_view>
#include <variant>

#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/mcp_server/mcp_server.h"

namespace kelvo::mcp_server {
namespace {

constexpr std::size_t kReadChunkBytes = 64 * 1024;

struct InputLine {
  std::string text;
};
struct OverlongLine {};
struct InputEnded {};
using NextLine = std::variant<InputLine, OverlongLine, InputEnded>;

// Lines of a descriptor of any kind (pipe, file, terminal) through plain
// blocking reads; a line past the bound is dropped as it arrives.
class StdioLineReader {
 public:
  // Reserved once (address space, not memory) so the buffer never doubles
  // past the bound on its way to it.
  explicit StdioLineReader(int fd) : fd_(fd) { pending_.reserve(kMaxLineBytes + kReadChunkBytes); }

  NextLine next() {
    bool overlong = false;
    for (;;) {
      const std::size_t end = pending_.find('\n', scanned_);
      if (end != std::string::npos) {
        const std::size_t start = start_;
        start_ = scanned_ = end + 1;
        if (overlong || end - start > kMaxLineBytes) return OverlongLine{};
        std::string line = pending_.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return InputLine{std::move(line)};
      }
      // Consumed lines leave the buffer once per read, not once per line.
      pending_.erase(0, start_);
      start_ = 0;
      if (pending_.size() > kMaxLineBytes) {
        overlong = true;
        pending_.clear();
      }
      scanned_ = pending_.size();
      if (fill()) continue;
      // The last line may end without a line feed.
      if (ended_) return InputEnded{};
      ended_ = true;
      if (overlong) return OverlongLine{};
      if (pending_.empty()) return InputEnded{};
      std::string line = std::move(pending_);
      pending_.clear();
      if (line.back() == '\r') line.pop_back();
      return InputLine{std::move(line)};
    }
  }

 private:
  bool fill() {
    char chunk[kReadChunkBytes];
    for (;;) {
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      pending_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  }

  int fd_;
  std::string pending_;
  std::size_t start_ = 0;    // where the next line begins
  std::size_t scanned_ = 0;  // no line feed before this
  bool ended_ = false;
};

// Empty on success, else the system's text for the failure.
std::string write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::strerror(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

boost::asio::awaitable<void> answer_line_into(
    std::string line, std::shared_ptr<const agent_tools::ToolRegistry> registry,
    std::promise<std::optional<std::string>>& reply) {
  try {
    auto handling = handle_mcp_line(std::move(line), std::move(registry));
    auto answer = co_await std::move(handling);
    reply.set_value(std::move(answer));
  } catch (...) {
    reply.set_exception(std::current_exception());
  }
}

std::optional<std::string> answer_line(
    std::string line, const std::shared_ptr<const agent_tools::ToolRegistry>& registry,
    host::CoroutineSpawner& spawner) {
  std::promise<std::optional<std::string>> reply;
  auto answered = reply.get_future();
  spawner.spawn(answer_line_into(std::move(line), registry, reply));
  try {
    return answered.get();
  } catch (const std::exception& e) {
    log_error("mcp", std::string("[kelvo mcp] Failed to answer a request: ") + e.what());
    return std::nullopt;
  }
}

}  // namespace

void run_stdio_server(std::shared_ptr<const agent_tools::ToolRegistry> registry,
                      host::CoroutineSpawner& spawner, int input_fd, int output_fd) {
  StdioLineReader reader(input_fd);
  for (;;) {
    NextLine next = reader.next();
    if (std::holds_alternative<InputEnded>(next)) return;
    std::optional<std::string> reply;
    if (std::holds_alternative<OverlongLine>(next)) {
      reply =
          R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: line longer than )" +
          std::to_string(kMaxLineBytes) + R"( bytes"}})";
    } else {
      auto& line = std::get<InputLine>(next).text;
      if (!utf8::is_valid(line)) return;
      reply = answer_line(std::move(line), registry, spawner);
    }
    if (!reply) continue;
    reply->push_back('\n');
    if (auto failed = write_all(output_fd, *reply); !failed.empty()) {
      log_error("mcp", "[kelvo mcp] Failed to write response to stdout: " + failed);
      return;
    }
  }
}

}  // namespace kelvo::mcp_server
