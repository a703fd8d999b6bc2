#include "shell_events.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace kelvo::testing {

shell::ShellEmit ShellEvents::emitter() {
  return [this](std::string_view event, const kelvo::Json& payload) {
    const auto id = payload.contains("spawnId") ? payload["spawnId"].dump() : std::string();
    std::lock_guard lock(mutex_);
    ++(event == shell::kChunkEvent ? chunks_ : ends_)[id];
    events_.push_back({std::string(event), payload});
    changed_.notify_all();
  };
}

int ShellEvents::ends(const std::string& spawn_id) {
  std::lock_guard lock(mutex_);
  return ends_[kelvo::Json(spawn_id).dump()];
}

void ShellEvents::until_first_chunk(const std::string& spawn_id) {
  const auto id = kelvo::Json(spawn_id).dump();
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(60), [&] { return chunks_[id] > 0; });
}

std::vector<ShellEvent> ShellEvents::until_end(const std::string& spawn_id, int ends) {
  const auto id = kelvo::Json(spawn_id).dump();
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(60), [&] { return ends_[id] >= ends; });
  std::vector<ShellEvent> mine;
  for (const auto& event : events_)
    if (event.payload["spawnId"] == spawn_id) mine.push_back(event);
  return mine;
}

std::vector<std::string> ShellEvents::lines(const std::string& spawn_id,
                                            const std::string& stream) {
  std::vector<std::string> texts;
  for (const auto& event : until_end(spawn_id))
    if (event.name == shell::kChunkEvent && event.payload["stream"] == stream)
      texts.push_back(event.payload["data"]);
  return texts;
}

std::vector<ShellEvent> ShellEvents::all() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::shared_ptr<shell::ShellProcessRegistry> make_registry(ShellEvents& events) {
  return std::make_shared<shell::ShellProcessRegistry>(std::make_shared<SystemClock>(),
                                                       std::make_shared<platform::ProcessReactor>(),
                                                       events.emitter());
}

namespace {

// State and process group from /proc/<pid>/stat; nothing when it is gone.
std::optional<std::pair<char, pid_t>> state_and_group(const std::string& pid) {
  const int fd = ::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(4096, '\0');
  const ssize_t count = ::read(fd, text.data(), text.size());
  ::close(fd);
  if (count <= 0) return std::nullopt;  // gone meanwhile
  text.resize(static_cast<std::size_t>(count));
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  char state = 0;
  pid_t parent = 0, group = 0;
  rest >> state >> parent >> group;
  return std::pair{state, group};
}

bool live_member_of(pid_t pgid) {
  // kill(-pgid, 0) also succeeds for members that died and wait for their reaper.
  if (::kill(-pgid, 0) != 0 && errno == ESRCH) return false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto found = state_and_group(name);
    if (found && found->second == pgid && found->first != 'Z') return true;
  }
  return false;
}

}  // namespace

bool group_survives_kill(pid_t pgid) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (live_member_of(pgid)) {
    if (std::chrono::steady_clock::now() > give_up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool is_zombie(pid_t pid) {
  auto found = state_and_group(std::to_string(pid));
  return found && found->first == 'Z';
}

}  // namespace kelvo::testing
