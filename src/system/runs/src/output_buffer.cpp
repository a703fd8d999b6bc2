/*
 * Keeps the recent output lines of each run under one mutex, dropping the oldest when a run
 * exceeds its line or byte limit.
 */
#include "kelvo/runs/registry.h"

namespace kelvo::runs {

namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Steps back at most three bytes, since a UTF-8 character has at most four. With cap 4, "abcé"
// becomes "abc". If no character start is found, it cuts at the cap itself.
void cut_on_character(std::string& line, std::size_t cap) {
  if (line.size() <= cap) return;
  std::size_t at = cap;
  for (int back = 0; back < 3 && at > 0 && is_continuation(line[at]); ++back) --at;
  line.resize(is_continuation(line[at]) ? cap : at);
}

}  // namespace

void OutputBuffer::append(const std::string& run_id, std::string line) {
  cut_on_character(line, kMaxLineBytes);
  std::lock_guard lock(mutex_);
  Lines& run = runs_[run_id];
  run.bytes += line.size();
  run.lines.push_back(std::move(line));
  // run.bytes must stay the sum of the stored sizes, or this loop would evict too much or too
  // little.
  while (run.lines.size() > kMaxLines || run.bytes > kMaxBytes) {
    run.bytes -= run.lines.front().size();
    run.lines.pop_front();
  }
}

std::vector<std::string> OutputBuffer::snapshot(const std::string& run_id) const {
  std::lock_guard lock(mutex_);
  auto it = runs_.find(run_id);
  if (it == runs_.end()) return {};
  return {it->second.lines.begin(), it->second.lines.end()};
}

void OutputBuffer::drop_for_run(const std::string& run_id) {
  std::lock_guard lock(mutex_);
  runs_.erase(run_id);
}

}  // namespace kelvo::runs
