#include "kelvo/scripts/inline_scheduler.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "kelvo/base/clock.h"
#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/utf8.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/platform/process_reactor.h"
#include "kelvo/scripts/header.h"
#include "kelvo/scripts/scanner.h"

namespace kelvo::scripts {

namespace {

struct FileIdentity {
  ino_t inode = 0;
  dev_t device = 0;
  off_t size = 0;
  timespec modified{};
  bool operator==(const FileIdentity& o) const {
    return inode == o.inode && device == o.device && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{status.st_ino, status.st_dev, status.st_size, status.st_mtim};
}

}  // namespace

KELVO_FIELDS(SetInlineScriptsOutcome, accepted, capped, dropped);
KELVO_FIELDS_TO_JSON(SetInlineScriptsOutcome);

KELVO_FIELDS(InlineTick, dynamic_id, subtitle, error);
KELVO_FIELDS_TO_JSON(InlineTick);

std::pair<std::vector<InlineScriptSpec>, std::vector<std::string>> partition_specs(
    std::vector<InlineScriptSpec> specs) {
  std::stable_sort(specs.begin(), specs.end(), [](const auto& a, const auto& b) {
    return path_less(a.absolute_path, b.absolute_path);
  });
  std::vector<std::string> capped;
  for (std::size_t i = kInlineCap; i < specs.size(); ++i) capped.push_back(specs[i].dynamic_id);
  if (specs.size() > kInlineCap) specs.resize(kInlineCap);
  return {std::move(specs), std::move(capped)};
}

// One script's schedule: a run at once, then one per period from the end of
// the first, due times that pass while hidden deferred to the next reveal.
// Touched from timer callbacks and the reactor thread, under its mutex.
struct InlineScheduler::Task : std::enable_shared_from_this<Task> {
  InlineEnvironment env;
  InlineScriptSpec spec;
  std::optional<FileIdentity> identity;
  std::chrono::nanoseconds period;

  std::mutex mutex;
  bool stopped = false;
  bool running = false;
  bool deferred = false;
  bool scheduled = false;  // the first run has ended: due times exist
  Clock::Monotonic next_due{};
  host::TimerHandle due_timer;
  host::TimerHandle timeout_timer;
  std::optional<platform::ProcessReactor::ChildId> child;
  std::uint64_t run_number = 0;

  Task(InlineEnvironment environment, InlineScriptSpec script)
      : env(std::move(environment)),
        spec(std::move(script)),
        identity(identity_of(spec.absolute_path)),
        period(std::chrono::seconds(
            spec.refresh_time_seconds == 0
                ? kMinRefreshSeconds
                : std::min<std::uint64_t>(spec.refresh_time_seconds, std::uint64_t{1} << 40))) {}

  Clock::Monotonic now() const { return env.timers->clock().now(); }
  bool visible() const { return !env.launcher_visible || env.launcher_visible(); }

  // Ends the task: no run starts and no tick is sent after this; a running
  // child's whole group is killed (the reactor reaps it).
  void stop() {
    std::lock_guard lock(mutex);
    stopped = true;
    due_timer.cancel();
    timeout_timer.cancel();
    if (child) env.reactor->kill_group(*child);
    child.reset();
  }

  void start() {
    std::lock_guard lock(mutex);
    begin_run();
  }

  void on_reveal() {
    std::lock_guard lock(mutex);
    if (stopped || running || !deferred) return;
    deferred = false;
    begin_run();
  }

  // Called with the mutex held. The timer it replaces is cancelled: a run at
  // a reveal re-arms the due time a deferral armed, and two timers for one due
  // time would start a second run if the first ended between them.
  void arm_due_timer() {
    due_timer.cancel();
    const auto wait = std::max(next_due - now(), Clock::Monotonic::duration::zero());
    due_timer = env.timers->schedule_after(wait, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->on_due();
    });
  }

  void on_due() {
    std::lock_guard lock(mutex);
    if (stopped || running) return;
    next_due += period;
    if (visible()) {
      deferred = false;
      begin_run();
    } else {
      deferred = true;
      arm_due_timer();
    }
  }

  // Called with the mutex held, when no run is in progress.
  void begin_run() {
    running = true;
    const std::uint64_t number = ++run_number;
    std::string program = spec.absolute_path;
    if (env.check_registered) {
      auto allowed = env.check_registered(spec.absolute_path, spec.dynamic_id);
      if (!allowed) {
        end_run(InlineTick{spec.dynamic_id, std::nullopt, std::move(allowed).error()});
        return;
      }
      program = std::move(*allowed);
    }
    // The script reads the null device: our own input is the terminal or
    // the protocol stream.
    platform::PipedSpawnSpec child_spec{std::move(program),
                                        {},
                                        platform::StreamMode::Null,
                                        platform::StreamMode::Pipe,
                                        platform::StreamMode::Null};
    auto started = platform::ProcessReactor::start(child_spec);
    if (!started) {
      end_run(InlineTick{spec.dynamic_id, std::nullopt,
                         "inline spawn failed: " + started.error().message()});
      return;
    }
    struct Observer final : platform::ChildObserver {
      std::weak_ptr<Task> task;
      std::uint64_t number;
      std::optional<std::string> first_line;
      void on_line(platform::OutputStream, std::string&& line) override {
        if (first_line) return;  // the rest is drained and dropped
        const auto trimmed = utf8::trim_white_space(line);
        if (!trimmed.empty()) first_line = std::string(trimmed);
      }
      void on_exit(platform::ChildExit) override {
        if (auto self = task.lock())
          self->finish(number, InlineTick{self->spec.dynamic_id, std::move(first_line), {}});
      }
    };
    auto observer = std::make_shared<Observer>();
    observer->task = weak_from_this();
    observer->number = number;
    const auto id = platform::ProcessReactor::reserve_id();
    child = id;
    env.reactor->watch(id, std::move(started).value(), observer);
    timeout_timer = env.timers->schedule_after(kInlineTimeout, [weak = weak_from_this(), number] {
      auto self = weak.lock();
      if (!self) return;
      std::lock_guard lock(self->mutex);
      if (self->stopped || !self->running || self->run_number != number) return;
      if (self->child) self->env.reactor->kill_group(*self->child);
      self->end_run(
          InlineTick{self->spec.dynamic_id, std::nullopt, "inline tick timed out after 30s"});
    });
  }

  void finish(std::uint64_t number, InlineTick tick) {
    std::lock_guard lock(mutex);
    if (stopped || !running || run_number != number) return;  // timed out or aborted
    timeout_timer.cancel();
    end_run(std::move(tick));
  }

  // Called with the mutex held: reports the run and waits for the next due time.
  void end_run(InlineTick tick) {
    running = false;
    child.reset();
    if (!scheduled) {
      scheduled = true;
      next_due = now() + period;
    }
    arm_due_timer();  // before the tick, so whoever hears it finds the schedule set
    if (env.emit_tick) env.emit_tick(tick);
  }
};

InlineScheduler::InlineScheduler(InlineEnvironment env) : env_(std::move(env)) {}

InlineScheduler::~InlineScheduler() {
  for (auto& [id, task] : tasks_) task->stop();
}

SetInlineScriptsOutcome InlineScheduler::set_inline_scripts(std::vector<InlineScriptSpec> specs) {
  auto [accepted, capped] = partition_specs(std::move(specs));
  SetInlineScriptsOutcome outcome;
  outcome.capped = std::move(capped);
  std::set<std::string> accepted_ids;
  for (const auto& spec : accepted) accepted_ids.insert(spec.dynamic_id);

  std::lock_guard lock(mutex_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {  // the map is in byte order
    if (accepted_ids.contains(it->first)) {
      ++it;
      continue;
    }
    outcome.dropped.push_back(it->first);
    it->second->stop();
    it = tasks_.erase(it);
  }
  std::set<std::string> started_now;
  for (auto& spec : accepted) {
    outcome.accepted.push_back(spec.dynamic_id);
    auto existing = tasks_.find(spec.dynamic_id);
    // An unchanged script keeps its schedule, so one that writes beside
    // itself does not restart itself for ever; an edited one starts anew.
    if (existing != tasks_.end() && !started_now.contains(spec.dynamic_id) &&
        existing->second->spec.absolute_path == spec.absolute_path &&
        existing->second->spec.refresh_time_seconds == spec.refresh_time_seconds &&
        existing->second->identity && existing->second->identity == identity_of(spec.absolute_path))
      continue;
    if (existing != tasks_.end()) {
      existing->second->stop();
      tasks_.erase(existing);
    }
    auto task = std::make_shared<Task>(env_, spec);
    tasks_.emplace(spec.dynamic_id, task);
    started_now.insert(spec.dynamic_id);
    task->start();
  }
  return outcome;
}

void InlineScheduler::reveal() {
  std::vector<std::shared_ptr<Task>> tasks;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, task] : tasks_) tasks.push_back(task);
  }
  for (const auto& task : tasks) task->on_reveal();
}

std::size_t InlineScheduler::task_count() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

}  // namespace kelvo::scripts
