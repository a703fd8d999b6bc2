#pragma once
// A name resolver for the network services' tests: chosen names answer chosen
// addresses (public, private, never-allowed), others are not found, and every
// name asked for is recorded. Header-only: it needs kelvo-network.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kelvo/network/outbound_routes.h"

namespace kelvo::testing {

class ChosenAnswers final : public network::NameResolver {
 public:
  kelvo::Expected<std::vector<std::string>, std::string> resolve(const std::string& host,
                                                                 std::uint16_t /*port*/) override {
    std::lock_guard lock(mutex);
    asked.push_back(host);
    auto it = answers.find(host);
    if (it == answers.end()) return kelvo::Unexpected(std::string("no such name"));
    return it->second;
  }
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> answers;
  std::vector<std::string> asked;
};

}  // namespace kelvo::testing
