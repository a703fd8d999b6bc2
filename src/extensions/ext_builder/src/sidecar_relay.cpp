/*
 * Takes raw bytes from a child process, cuts each stream into lines and passes output lines on as
 * events and error lines to the log. Bytes go through one splitter per stream, whose callbacks
 * lead to the relaying or logging method. The flags for an ended stream and a seen terminal event
 * are shared between these callbacks and the exit handler, which flushes both splitters before it
 * closes the output.
 */
#include "sidecar_relay.h"

#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/ext_builder/ext_builder.h"
#include "kelvo/secret_detection/secret_detection.h"

namespace kelvo::ext_builder {

namespace {

constexpr std::string_view kRelayLogSource = "kelvo::ext_builder";
// Error lines are diagnostics: a shorter cap than the event lines'.
constexpr std::size_t kStderrLineBytes = std::size_t{64} << 10;

// Every occurrence of `secret` in `text` replaced by a marker.
std::string mask_secret(std::string_view text, std::string_view secret) {
  // An empty secret would match at every position without moving forward, and the loop would never
  // end.
  if (secret.empty()) return std::string(text);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(secret); at != std::string_view::npos;
       at = text.find(secret, from)) {
    out.append(text.substr(from, at - from));
    out.append("[redacted: api key]");
    from = at + secret.size();
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

SidecarRelay::SidecarRelay(Emit emit, std::shared_ptr<const std::atomic<std::uint64_t>> newest,
                           std::uint64_t generation, SecretString key, std::size_t max_line_bytes)
    : emit_(std::move(emit)),
      newest_(std::move(newest)),
      generation_(generation),
      key_(std::move(key)),
      stdout_lines_(max_line_bytes),
      stderr_lines_(std::min(max_line_bytes, kStderrLineBytes)) {}

// Read afresh for each event, so a relay falls silent as soon as a later build changes the shared
// number, while its bytes are still taken in.
bool SidecarRelay::is_newest() const { return newest_->load() == generation_; }

void SidecarRelay::on_line(platform::OutputStream, std::string&&) {
  // Started with raw output: the lines are cut here, from on_bytes.
}

void SidecarRelay::on_bytes(platform::OutputStream stream, std::string_view bytes) {
  const auto dropped = [stream](std::size_t size) {
    log_warn(kRelayLogSource, std::string("[ext-builder] dropped a sidecar ") +
                                  (stream == platform::OutputStream::Stdout ? "output" : "error") +
                                  " line of " + std::to_string(size) + " bytes");
  };
  if (stream == platform::OutputStream::Stdout) {
    if (!stdout_ended_)
      stdout_lines_.feed(
          bytes, [this](std::string_view line) { relay(line); }, dropped);
  } else if (!stderr_ended_) {
    stderr_lines_.feed(
        bytes, [this](std::string_view line) { log_stderr(line); }, dropped);
  }
}

void SidecarRelay::relay(std::string_view line) {
  // Tested again here because one feed can deliver several lines, and an earlier one may have
  // ended the output.
  if (stdout_ended_) return;
  if (!utf8::is_valid(line)) {
    // What follows is read and dropped, so the sidecar never stalls on its pipe.
    close_output();
    return;
  }
  // Noted before the newest check and before the emit, so neither an outdated build nor a failing
  // window leads to an extra closing line.
  if (is_terminal_event(line)) terminal_seen_ = true;
  if (!is_newest()) return;
  try {
    emit_(std::string(kBuilderEvent), kelvo::Json(std::string(line)));
  } catch (const std::exception&) {
    // A window that cannot take the event does not stop the build.
  }
}

void SidecarRelay::log_stderr(std::string_view line) {
  if (stderr_ended_) return;
  if (!utf8::is_valid(line)) {
    stderr_ended_ = true;
    return;
  }
  // The build's own key is masked by exact match first, so it is hidden even if the general
  // detection does not recognise its form.
  auto redacted = secret_detection::redact(mask_secret(line, key_.view()));
  // A line too large to be scanned is left out of the log.
  if (redacted.oversized_unscanned) return;
  log_debug(kRelayLogSource, "[ext-builder stderr] " + redacted.content);
}

void SidecarRelay::close_output() {
  // The flag is set before the emit, so the closing line is sent at most once, whether invalid
  // output or the exit comes first.
  if (stdout_ended_) return;
  stdout_ended_ = true;
  if (terminal_seen_ || !is_newest()) return;
  try {
    emit_(std::string(kBuilderEvent), kelvo::Json(std::string(kClosingLine)));
  } catch (const std::exception&) {
  }
}

void SidecarRelay::on_exit(platform::ChildExit) {
  const auto dropped = [](std::size_t size) {
    log_warn(kRelayLogSource,
             "[ext-builder] dropped a sidecar line of " + std::to_string(size) + " bytes");
  };
  // The flush must come before the closing step: an unterminated last line may itself be the
  // terminal event, and then no closing line is due.
  if (!stdout_ended_) stdout_lines_.finish([this](std::string_view line) { relay(line); }, dropped);
  if (!stderr_ended_)
    stderr_lines_.finish([this](std::string_view line) { log_stderr(line); }, dropped);
  close_output();
}

}  // namespace kelvo::ext_builder
