#pragma once
// Services of the test's own on a private bus: one connection owning a name,
// answering calls on its own thread (as a real service would, while the code
// under test waits), recording what it was asked, and emitting signals when
// a test says so. Without the name, ready() is false and the test skips.

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::testing {

struct BusCall {
  std::string path;
  std::string member;
  std::vector<std::string> texts;  // the leading string arguments, in order
};

class FakeBusService {
 public:
  FakeBusService(const std::string& address, const char* name, const char* path_prefix) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0 ||
        sd_bus_add_fallback(bus_, nullptr, path_prefix, &FakeBusService::on_call, this) < 0 ||
        sd_bus_request_name(bus_, name, 0) < 0)
      return;
    ready_ = true;
  }
  virtual ~FakeBusService() { stop(); }
  FakeBusService(const FakeBusService&) = delete;
  FakeBusService& operator=(const FakeBusService&) = delete;

  bool ready() const { return ready_; }
  std::vector<BusCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Waits (up to 5 s) until `member` was called `count` times in all.
  bool wait_for_calls(const std::string& member, std::size_t count) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      std::size_t seen = 0;
      for (const auto& call : calls()) seen += call.member == member ? 1 : 0;
      if (seen >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Runs `use` on the service's thread, with its connection.
  void post(std::function<void(sd_bus*)> use) {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(use));
  }
  void refuse(bool refuse) { refuse_ = refuse; }

 protected:
  // Subclasses start serving once they are built, and stop before they go.
  void serve() {
    if (!ready_) return;
    thread_ = std::thread([this] {
      while (!stop_) {
        std::vector<std::function<void(sd_bus*)>> posted;
        {
          std::lock_guard lock(mutex_);
          posted.swap(posted_);
        }
        for (auto& use : posted) use(bus_);
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        sd_bus_wait(bus_, 5'000);
      }
    });
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (bus_) bus_ = sd_bus_flush_close_unref(bus_);
  }
  // The answer to a recorded call (its leading strings are read already).
  virtual int answer(const BusCall& call, sd_bus_message* message) = 0;
  std::mutex& state_mutex() const { return mutex_; }

 private:
  static int on_call(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeBusService*>(userdata);
    std::uint8_t type_of_message = 0;
    if (sd_bus_message_get_type(message, &type_of_message) < 0 ||
        type_of_message != SD_BUS_MESSAGE_METHOD_CALL)
      return 0;
    BusCall call{sd_bus_message_get_path(message), sd_bus_message_get_member(message), {}};
    while (true) {
      char type = 0;
      if (sd_bus_message_peek_type(message, &type, nullptr) <= 0 || type != 's') break;
      const char* text = nullptr;
      sd_bus_message_read_basic(message, 's', &text);
      call.texts.emplace_back(text);
    }
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(call);
    }
    if (self->refuse_)
      return sd_bus_reply_method_errorf(message, "org.freedesktop.DBus.Error.AccessDenied",
                                        "refused by the test");
    return self->answer(call, message);
  }

  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> refuse_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<BusCall> calls_;
  std::vector<std::function<void(sd_bus*)>> posted_;
};

// Whether the taker of a descriptor handed out still holds it, once it had up
// to `wait_ms` to close it (the bus hands copies along).
inline bool still_held(int read_end, int wait_ms) {
  pollfd watched{read_end, POLLIN, 0};
  return ::poll(&watched, 1, wait_ms) == 0;  // no hang-up: a writer is left
}

// logind's manager and one session: Can* answers, the caller's session,
// inhibitor descriptors (kept, to see them closed), PrepareForSleep.
class FakeLogind final : public FakeBusService {
 public:
  static constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_1";

  explicit FakeLogind(const std::string& address)
      : FakeBusService(address, "org.freedesktop.login1", "/org/freedesktop/login1") {
    serve();
  }
  ~FakeLogind() override {
    stop();
    for (const auto& inhibitor : inhibitors_) ::close(inhibitor.read_end);
  }

  void answer_can(std::string answer) {
    std::lock_guard lock(state_mutex());
    can_ = std::move(answer);
  }
  // The inhibitors of `what` ("idle", "sleep") still held, each given up to
  // `wait_ms` to be closed.
  std::size_t open_inhibitors(const std::string& what = "", int wait_ms = 0) const {
    std::vector<int> ends;
    {
      std::lock_guard lock(state_mutex());
      for (const auto& inhibitor : inhibitors_)
        if (what.empty() || inhibitor.what == what) ends.push_back(inhibitor.read_end);
    }
    std::size_t open = 0;
    for (int end : ends) open += still_held(end, wait_ms) ? 1 : 0;
    return open;
  }
  std::size_t inhibitors_handed_out() const {
    std::lock_guard lock(state_mutex());
    return inhibitors_.size();
  }
  void prepare_for_sleep(bool sleeping) {
    post([sleeping](sd_bus* bus) {
      sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                         "PrepareForSleep", "b", sleeping ? 1 : 0);
    });
  }

 private:
  int answer(const BusCall& call, sd_bus_message* message) override {
    const std::string& member = call.member;
    std::lock_guard lock(state_mutex());
    if (member.starts_with("Can")) return sd_bus_reply_method_return(message, "s", can_.c_str());
    if (member == "GetSessionByPID") return sd_bus_reply_method_return(message, "o", kSessionPath);
    if (member == "Inhibit") {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
      inhibitors_.push_back({call.texts.empty() ? "" : call.texts[0], ends[0]});
      const int sent = sd_bus_reply_method_return(message, "h", ends[1]);
      ::close(ends[1]);  // the reply carried its own copy
      return sent;
    }
    return sd_bus_reply_method_return(message, "");
  }

  struct Inhibitor {
    std::string what;
    int read_end;
  };
  std::string can_ = "yes";
  std::vector<Inhibitor> inhibitors_;
};

}  // namespace kelvo::testing
