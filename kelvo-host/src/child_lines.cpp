/*
 * Stands between the callbacks that report a child process's output and exit and the coroutines
 * that wait for them. Stdout lines go straight to a waiting reader or into a queue whose size in
 * bytes decides when reading is held back; stderr is kept as text. The state is shared under one
 * mutex. Completions and resume callbacks are moved out under the lock and called after it is
 * released, since they may come straight back into this object.
 */
#include "kelvo/host/child_lines.h"

#include <utility>

namespace kelvo::host {

boost::asio::awaitable<std::optional<std::string>> ChildLines::next_line(
    std::function<void()> on_cancel) {
  auto waiting = await_callback<std::optional<std::string>>(
      [this](Completion<std::optional<std::string>> done) { start_line_wait(std::move(done)); },
      std::move(on_cancel));
  auto line = co_await std::move(waiting);
  co_return line;
}

boost::asio::awaitable<platform::ChildExit> ChildLines::exit(std::function<void()> on_cancel) {
  auto waiting = await_callback<platform::ChildExit>(
      [this](Completion<platform::ChildExit> done) { start_exit_wait(std::move(done)); },
      std::move(on_cancel));
  auto ended = co_await std::move(waiting);
  co_return ended;
}

// Queued lines are handed out before the end is reported, so nullopt means the queue is empty and
// either dropping has begun or the child has exited. There is one waiter slot: a second wait
// started before the first completes would overwrite it.
void ChildLines::start_line_wait(Completion<std::optional<std::string>> done) {
  std::optional<std::string> line;
  std::function<void()> resume;
  {
    std::unique_lock lock(mutex_);
    if (lines_.empty() && !dropping_ && !exit_) {
      line_waiter_ = std::move(done);
      return;
    }
    if (!lines_.empty()) {
      line = std::move(lines_.front());
      lines_.pop_front();
      held_bytes_ -= line->size();
      // Taking the callback out of the member makes each stored resume run at most once, on the
      // first removal that brings the queue below the limit.
      if (held_bytes_ < kHeldBytes) resume = std::exchange(resume_, nullptr);
    }
  }
  if (resume) resume();
  done(std::move(line));
}

// Takes a line without waiting. Here nullopt says only that nothing is queued now, not that the
// output has ended.
std::optional<std::string> ChildLines::held_line() {
  std::optional<std::string> line;
  std::function<void()> resume;
  {
    std::lock_guard lock(mutex_);
    if (lines_.empty()) return line;
    line = std::move(lines_.front());
    lines_.pop_front();
    held_bytes_ -= line->size();
    if (held_bytes_ < kHeldBytes) resume = std::exchange(resume_, nullptr);
  }
  if (resume) resume();
  return line;
}

void ChildLines::start_exit_wait(Completion<platform::ChildExit> done) {
  platform::ChildExit ended;
  {
    std::lock_guard lock(mutex_);
    if (!exit_) {
      exit_waiter_ = std::move(done);
      return;
    }
    // The exit status is copied and kept, so waits started after the exit complete at once with
    // the same value.
    ended = *exit_;
  }
  done(std::move(ended));
}

bool ChildLines::line_cut() const {
  std::lock_guard lock(mutex_);
  return cut_;
}

std::string ChildLines::stderr_text() const {
  std::lock_guard lock(mutex_);
  return stderr_;
}

void ChildLines::on_line(platform::OutputStream stream, std::string&& line) {
  if (stream == platform::OutputStream::Stderr) {
    std::lock_guard lock(mutex_);
    // A flag is used because the text may still be empty after a first empty line: "" followed by
    // "a" must give a newline and then "a".
    if (stderr_started_) stderr_ += '\n';
    stderr_started_ = true;
    stderr_ += line;
    // The oldest bytes go first, so the latest output survives; the kept text may begin in the
    // middle of a line.
    if (stderr_.size() > kStderrKeptBytes) stderr_.erase(0, stderr_.size() - kStderrKeptBytes);
    return;
  }
  Completion<std::optional<std::string>> waiter;
  {
    std::lock_guard lock(mutex_);
    if (dropping_) return;  // drained and dropped
    // With skipping on, a line in three pieces arrives as cut, piece, cut, piece, piece. The first
    // two pieces each use up a cut mark; the third finds none, ends the skip and is itself
    // dropped.
    if (in_long_line_) {
      // A piece of a skipped line; the one not announced as cut is its last.
      if (!std::exchange(piece_cut_, false)) in_long_line_ = false;
      return;
    }
    if (line_waiter_) {
      // A waiter is parked only while the queue is empty, so handing it the line directly cannot
      // overtake an older one.
      waiter = std::exchange(line_waiter_, nullptr);
    } else {
      held_bytes_ += line.size();
      lines_.push_back(std::move(line));
      return;
    }
  }
  waiter(std::move(line));
}

void ChildLines::on_line_cut(platform::OutputStream stream) {
  if (stream != platform::OutputStream::Stdout) return;
  Completion<std::optional<std::string>> waiter;
  {
    std::lock_guard lock(mutex_);
    if (long_lines_ == LongLines::Skip) {
      piece_cut_ = true;
      in_long_line_ = true;
      return;
    }
    if (cut_) return;
    cut_ = true;
    dropping_ = true;
    // What was read before the long line still comes; the line itself does not.
    if (lines_.empty()) waiter = std::exchange(line_waiter_, nullptr);
  }
  if (waiter) waiter(std::nullopt);
}

void ChildLines::stop_reading() {
  std::function<void()> resume;
  Completion<std::optional<std::string>> waiter;
  {
    std::lock_guard lock(mutex_);
    dropping_ = true;
    lines_.clear();
    held_bytes_ = 0;
    resume = std::exchange(resume_, nullptr);
    waiter = std::exchange(line_waiter_, nullptr);
  }
  if (resume) resume();
  if (waiter) waiter(std::nullopt);
}

// True tells the caller to pause until resume is called. The size check and the storing share one
// lock, so a reader cannot drain the queue in between and leave the caller paused with nobody to
// wake it.
bool ChildLines::hold_back(const std::function<void()>& resume) {
  std::lock_guard lock(mutex_);
  if (held_bytes_ < kHeldBytes) return false;
  resume_ = resume;
  return true;
}

void ChildLines::on_exit(platform::ChildExit ended) {
  Completion<std::optional<std::string>> line_waiter;
  Completion<platform::ChildExit> exit_waiter;
  {
    std::lock_guard lock(mutex_);
    exit_ = ended;
    // A parked line waiter means no lines are queued, so ending it with nullopt loses nothing.
    line_waiter = std::exchange(line_waiter_, nullptr);
    exit_waiter = std::exchange(exit_waiter_, nullptr);
  }
  if (line_waiter) line_waiter(std::nullopt);
  if (exit_waiter) exit_waiter(std::move(ended));
}

}  // namespace kelvo::host
