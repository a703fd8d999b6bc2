#pragma once
// Waiting for a peer on another core by polling for a short while before
// sleeping. A thread that sleeps and is woken starts tens of microseconds
// late on a virtual machine (the wake-up crosses cores through the
// hypervisor), which is more than a short call takes. Polling pays only
// while the peer can run meanwhile: not when this process has one CPU.

#include <sched.h>

namespace kelvo::host::ipc_socket {

inline bool busy_polling_pays() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  return ::sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) > 1;
}

}  // namespace kelvo::host::ipc_socket
