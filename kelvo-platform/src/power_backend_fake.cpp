/*
 * Stands in for the system's power inhibitors by keeping records in memory. inhibit() appends to
 * taken_ and held_ in step, and the returned handle clears its held_ flags when destroyed, so
 * taken() gives the whole history and held() what is still in force.
 */
#include "kelvo/platform/power_backend.h"

namespace kelvo::platform {

class FakePowerBackend::Handle final : public PowerHandle {
 public:
  Handle(FakePowerBackend& backend, std::vector<std::size_t> indices)
      : backend_(backend), indices_(std::move(indices)) {}
  ~Handle() override {
    std::lock_guard lock(backend_.mutex_);
    for (auto index : indices_) backend_.held_[index].second = false;
  }

 private:
  // A plain reference: the backend must outlive its handles, whose destructors lock its mutex.
  FakePowerBackend& backend_;
  std::vector<std::size_t> indices_;
};

kelvo::Expected<std::unique_ptr<PowerHandle>, kelvo::AppError> FakePowerBackend::inhibit(
    const std::string& token, const PowerOptions& options, const std::string& reason) {
  if (auto error = failure()) return kelvo::Unexpected(std::move(*error));
  std::vector<std::string> whats;
  if (options.display) whats.push_back("display");
  if (options.system) whats.push_back("system");
  if (options.disk) whats.push_back("disk");
  if (whats.empty()) whats.push_back("system");
  std::lock_guard lock(mutex_);
  std::vector<std::size_t> indices;
  // Both lists grow together and are not shrunk here, so an index stays valid: display plus disk
  // on an empty backend gives indices 0 and 1.
  for (auto& what : whats) {
    indices.push_back(taken_.size());
    held_.emplace_back(taken_.size(), true);
    taken_.push_back({token, std::move(what), reason});
  }
  return std::unique_ptr<PowerHandle>(std::make_unique<Handle>(*this, std::move(indices)));
}

std::vector<FakePowerBackend::Taken> FakePowerBackend::taken() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

std::vector<FakePowerBackend::Taken> FakePowerBackend::held() const {
  std::lock_guard lock(mutex_);
  std::vector<Taken> held;
  for (const auto& [index, still] : held_)
    if (still) held.push_back(taken_[index]);
  return held;
}

}  // namespace kelvo::platform
