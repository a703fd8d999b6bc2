#include "kelvo/runtimes/runtime_manager.h"

#include "kelvo/host/fifo_gate.h"

namespace kelvo::runtimes {

namespace {

// Releases the runtime's lock however the download ends.
class HeldGate {
 public:
  explicit HeldGate(std::shared_ptr<host::FifoGate> gate) : gate_(std::move(gate)) {}
  HeldGate(const HeldGate&) = delete;
  HeldGate& operator=(const HeldGate&) = delete;
  ~HeldGate() { gate_->release(); }

 private:
  std::shared_ptr<host::FifoGate> gate_;
};

}  // namespace

boost::asio::awaitable<Expected<void, AppError>> RuntimeManager::download(std::string name) {
  auto gate = download_lock_for(name);
  auto waiting = host::await_gate(gate);
  co_await std::move(waiting);
  const HeldGate held{gate};
  // A caller that waited behind a successful download of the same runtime
  // finds it installed and ends here, silently.
  if (resolve(name)) co_return Expected<void, AppError>{};
  auto pipeline = download_inner(std::move(name));
  auto result = co_await std::move(pipeline);
  if (!result) deps_.emit_progress(progress::Failed{result.error().message()});
  co_return result;
}

}  // namespace kelvo::runtimes
