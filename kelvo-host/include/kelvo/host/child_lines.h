#pragma once
// A child's output for a coroutine: its standard output line by line and
// then its exit, awaited without holding a thread, with its standard error
// collected on the side (only the last kStderrKeptBytes of it are kept).
// The child waits on its full pipe while the awaiting coroutine has fallen
// behind, so memory stays bounded however much the child prints. Bytes that
// are not UTF-8 arrive replaced (see LineReader). A line that outgrows the
// child's max_line_bytes ends the reading: next_line reports the end at once,
// line_cut() tells why, and the rest of the output is drained and dropped so
// the child cannot stall on its pipe. A reader made with LongLines::Skip
// drops such a line whole instead and reads on.
//
// One coroutine awaits it at a time; the reactor calls the observer side.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "kelvo/host/await_callback.h"
#include "kelvo/platform/process_reactor.h"

namespace kelvo::host {

class ChildLines final : public platform::ChildObserver {
 public:
  static constexpr std::size_t kStderrKeptBytes = std::size_t{64} << 10;
  // Output held for the coroutine before the child is made to wait.
  static constexpr std::size_t kHeldBytes = std::size_t{1} << 20;

  enum class LongLines { EndReading, Skip };
  explicit ChildLines(LongLines long_lines = LongLines::EndReading) : long_lines_(long_lines) {}

  // The next output line, or none once the output has ended (or was cut off).
  // `on_cancel`: what a cancelled task does to end the wait (await_callback).
  boost::asio::awaitable<std::optional<std::string>> next_line(
      std::function<void()> on_cancel = {});
  // The next line when one is held already, without waiting; none otherwise.
  // Lets a reader that keeps up take a burst of lines with one wait.
  std::optional<std::string> held_line();
  // The child's exit, once both its streams ended and it was reaped.
  boost::asio::awaitable<platform::ChildExit> exit(std::function<void()> on_cancel = {});

  // A line outgrew the cap and the reading stopped there (never with Skip).
  bool line_cut() const;
  // The coroutine reads no further: the lines held and those still to come
  // are dropped, and a child kept waiting on its pipe goes on, so that it
  // can end (and be reaped) without a reader.
  void stop_reading();
  // What the child wrote to its error stream, its lines joined with one line
  // feed; only the tail when it wrote more than kStderrKeptBytes.
  std::string stderr_text() const;

  void on_line(platform::OutputStream stream, std::string&& line) override;
  void on_line_cut(platform::OutputStream stream) override;
  bool hold_back(const std::function<void()>& resume) override;
  void on_exit(platform::ChildExit exit) override;

 private:
  void start_line_wait(Completion<std::optional<std::string>> done);
  void start_exit_wait(Completion<platform::ChildExit> done);

  const LongLines long_lines_;
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
  std::size_t held_bytes_ = 0;
  bool cut_ = false;
  bool dropping_ = false;  // cut, or stop_reading
  // Skipping a long line: the next piece was announced as cut, or the line's
  // last (unannounced) piece is still to come.
  bool piece_cut_ = false;
  bool in_long_line_ = false;
  std::optional<platform::ChildExit> exit_;
  std::string stderr_;
  bool stderr_started_ = false;
  std::function<void()> resume_;
  Completion<std::optional<std::string>> line_waiter_;
  Completion<platform::ChildExit> exit_waiter_;
};

}  // namespace kelvo::host
