/*
 * Wraps a name resolver so that its latest good answers can be recalled for a limited time without
 * a new lookup. resolve asks the inner resolver and stores what it gets; recalled reads only the
 * store. Both may run on several threads, so the map is touched only under the mutex.
 */
#include <algorithm>
#include <map>
#include <utility>

#include "kelvo/network/outbound_routes.h"

namespace kelvo::network {

namespace {

// Bounds the memory a caller naming ever new hosts can take.
constexpr std::size_t kRememberedAtMost = 256;

class RememberedAnswers final : public NameResolver {
 public:
  RememberedAnswers(std::shared_ptr<NameResolver> resolver, std::shared_ptr<const Clock> clock)
      : resolver_(std::move(resolver)), clock_(std::move(clock)) {}

  kelvo::Expected<std::vector<std::string>, std::string> resolve(const std::string& host,
                                                                 std::uint16_t port) override {
    // Looked up before the mutex is taken, so a slow lookup does not hold up recalled. A failed or
    // empty answer is not stored and leaves an earlier one in place.
    auto answer = resolver_->resolve(host, port);
    if (answer && !answer->empty()) remember({host, port}, *answer);
    return answer;
  }

  std::optional<std::vector<std::string>> recalled(const std::string& host,
                                                   std::uint16_t port) override {
    const auto now = clock_->now();
    std::lock_guard lock(mutex_);
    const auto found = answers_.find({host, port});
    // An entry is already stale at the very instant `until` names.
    if (found == answers_.end() || now >= found->second.until) return std::nullopt;
    return found->second.addresses;
  }

 private:
  using Name = std::pair<std::string, std::uint16_t>;
  struct Answer {
    std::vector<std::string> addresses;
    Clock::Monotonic until;
  };

  void remember(Name name, const std::vector<std::string>& addresses) {
    const auto now = clock_->now();
    std::lock_guard lock(mutex_);
    std::erase_if(answers_, [&](const auto& entry) { return now >= entry.second.until; });
    // Stale entries are gone by now. With 256 live ones, a new name pushes out the entry that
    // expires first, while a known name is renewed in its own slot.
    if (answers_.size() >= kRememberedAtMost && !answers_.contains(name))
      answers_.erase(std::min_element(answers_.begin(), answers_.end(), [](auto& a, auto& b) {
        return a.second.until < b.second.until;
      }));
    answers_.insert_or_assign(std::move(name), Answer{addresses, now + kRememberedFor});
  }

  std::shared_ptr<NameResolver> resolver_;
  std::shared_ptr<const Clock> clock_;
  std::mutex mutex_;
  std::map<Name, Answer> answers_;
};

}  // namespace

std::shared_ptr<NameResolver> remembering(std::shared_ptr<NameResolver> resolver,
                                          std::shared_ptr<const Clock> clock) {
  return std::make_shared<RememberedAnswers>(std::move(resolver), std::move(clock));
}

}  // namespace kelvo::network
