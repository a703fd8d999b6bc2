#pragma once
// The single-instance plug-in: the first process of a user becomes the
// running instance; a later one hands its arguments and working directory
// to it and should then exit.
//
// The running instance holds an exclusive lock on "instance.lock" and
// listens on "instance.sock", both in the private runtime directory (0700;
// socket 0600; peers of another uid are refused). A later process finds the
// lock taken, sends one JSON line {"args": [...], "cwd": "..."} and waits for
// the line {"ok": true}. A crashed instance leaves no lock behind, so the
// next process simply becomes the running one.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/host/host_error.h"

namespace kelvo::host {

struct LaunchRequest {
  std::vector<std::string> args;  // the program path first
  std::string cwd;
};

// Called on the instance's own thread, once per later launch.
using SecondLaunchHandler = std::function<void(LaunchRequest)>;

struct HandedOver {};

struct SingleInstanceOptions {
  std::filesystem::path runtime_dir;
  // How long a later process waits for the running one to answer.
  std::chrono::milliseconds handover_timeout{5000};
  // Whether a peer with that uid may hand over; unset: only our own euid.
  std::function<bool(uid_t peer_uid)> peer_allowed;
};

class SingleInstance {
 public:
  static constexpr std::size_t kMaxRequestBytes = 1024 * 1024;

  // Becomes the running instance, or hands `launch` to the one already
  // running. Fails when neither works: the directory is unusable (Io), or the
  // running instance does not take the launch in time (HandOver).
  static kelvo::Expected<std::variant<std::unique_ptr<SingleInstance>, HandedOver>, HostError>
  acquire(SingleInstanceOptions options, const LaunchRequest& launch, SecondLaunchHandler handler);

  // Stops listening and releases the lock.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo::host
