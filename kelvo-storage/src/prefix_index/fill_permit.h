#pragma once
// One budget of threads for the start-up fills of every index, which run at
// the same time: a thread holds a permit while it decrypts and tokenises, so
// that the fills together keep to a few cores instead of each sizing itself
// as if it were alone and crowding the rest of start-up.

#include <algorithm>
#include <semaphore>
#include <thread>

namespace kelvo::storage::prefix_index {

class FillPermit {
 public:
  // Waits for a free permit.
  FillPermit() { permits().acquire(); }
  ~FillPermit() { permits().release(); }
  FillPermit(const FillPermit&) = delete;
  FillPermit& operator=(const FillPermit&) = delete;

 private:
  static constexpr unsigned kMaxPermits = 6;
  static std::counting_semaphore<kMaxPermits>& permits() {
    static std::counting_semaphore<kMaxPermits> semaphore(
        std::clamp(std::thread::hardware_concurrency(), 1u, kMaxPermits));
    return semaphore;
  }
};

}  // namespace kelvo::storage::prefix_index
