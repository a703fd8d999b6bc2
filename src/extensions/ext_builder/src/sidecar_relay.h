#pragma once
// The observer of one build's sidecar on the reactor thread: its output lines
// to every window while the build is the newest started, its error lines to
// the log with secrets masked, and the closing line when the output ends
// without a terminal line.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kelvo/base/json_fwd.h"
#include "kelvo/base/secret_string.h"
#include "kelvo/platform/process_reactor.h"
#include "sidecar_lines.h"

namespace kelvo::ext_builder {

class SidecarRelay final : public platform::ChildObserver {
 public:
  using Emit = std::function<void(const std::string& event, const kelvo::Json& payload)>;

  SidecarRelay(Emit emit, std::shared_ptr<const std::atomic<std::uint64_t>> newest,
               std::uint64_t generation, SecretString key, std::size_t max_line_bytes);

  void on_line(platform::OutputStream stream, std::string&& line) override;
  void on_bytes(platform::OutputStream stream, std::string_view bytes) override;
  void on_exit(platform::ChildExit exit) override;

 private:
  bool is_newest() const;
  void relay(std::string_view line);
  void log_stderr(std::string_view line);
  void close_output();

  Emit emit_;
  std::shared_ptr<const std::atomic<std::uint64_t>> newest_;
  std::uint64_t generation_;
  SecretString key_;
  SidecarLineSplitter stdout_lines_;
  SidecarLineSplitter stderr_lines_;
  bool terminal_seen_ = false;
  bool stdout_ended_ = false;  // a line that is not UTF-8 ends it early
  bool stderr_ended_ = false;
};

}  // namespace kelvo::ext_builder
