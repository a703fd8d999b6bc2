/*
 * Browses DNS-SD service types over one UDP socket, served by a single worker thread. browse()
 * only queues a type and wakes the thread through an eventfd. Each turn of run() collects the
 * questions and reports that are due, sends and delivers them, then waits for a datagram, which
 * take() folds into the tables of instances and addresses. One mutex guards those tables.
 * Callbacks are gathered while it is held but run after its release, so that a callback can itself
 * call browse().
 */
#include "mdns_querier.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "dns_message.h"
#include "kelvo/base/ascii.h"
#include "multicast_interfaces.h"

namespace kelvo::network {

namespace {

using Clock = std::chrono::steady_clock;

// Offsets from the browse's start, not gaps between queries; Browse::sent is the index of the next
// one.
constexpr std::chrono::milliseconds kBrowseSchedule[] = {
    std::chrono::milliseconds(0), std::chrono::seconds(1), std::chrono::seconds(3)};
// Once an instance has its SRV record and an address, more of its answers
// may still be on the way (an AAAA after the A): it is reported when these
// have passed, or when its TXT record is in too, the first of them.
constexpr auto kAddressGrace = std::chrono::milliseconds(250);
constexpr auto kTxtGrace = std::chrono::seconds(1);
// Bounds each poll, because nothing wakes the thread when a scheduled query or a grace period
// falls due. On a quiet network a 250 ms grace may thus end up to about 50 ms late.
constexpr auto kLongestWait = std::chrono::milliseconds(50);
constexpr std::size_t kMaxInstances = 512;
constexpr std::size_t kMaxAddresses = 8;
constexpr std::size_t kDatagramSize = 9000;  // the largest answer mDNS allows

// DNS names ignore ASCII case and may carry a final dot: "Printer.Local." and "printer.local" must
// land on the same map entry.
std::string key_of(std::string_view name) {
  while (name.ends_with('.')) name.remove_suffix(1);
  return ascii::lower(name);
}

// Splits at the first equals sign only: "a=b=c" gives "a" with "b=c", "flag=" gives an empty
// value, and "flag" gives no value at all.
std::vector<std::pair<std::string, std::optional<std::string>>> txt_properties(
    const std::vector<std::string>& strings) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  for (const auto& text : strings) {
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
      out.emplace_back(text, std::nullopt);
    } else {
      out.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
  }
  return out;
}

class MdnsQuerier final : public MdnsEngine {
 public:
  MdnsQuerier(int socket, int wake, MdnsQuerierSettings settings)
      : socket_(socket), wake_(wake), settings_(std::move(settings)) {
    if (settings_.interfaces.empty()) settings_.interfaces = multicast_interfaces();
    if (settings_.interfaces.empty()) settings_.interfaces.emplace_back("0.0.0.0");
    // Started last, since run() uses the settings and the other members at once.
    thread_ = std::thread([this] { run(); });
  }
  ~MdnsQuerier() override {
    shutdown();
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // the last owner let go inside an answer: the loop ends on its own
    } else {
      // Joined before the descriptors are closed, since the loop may still be polling them and the
      // kernel could hand their numbers to someone else.
      thread_.join();
    }
    ::close(socket_);
    ::close(wake_);
  }
  MdnsQuerier(const MdnsQuerier&) = delete;
  MdnsQuerier& operator=(const MdnsQuerier&) = delete;

  bool browse(const std::string& service_type, Found found, Resolved resolved) override {
    if (stopped_) return false;
    // A trial encoding, so that a type that cannot be encoded is refused here; in send() it would
    // cost up to seven other questions in the same datagram.
    if (!encode_dns_query({{service_type, DnsType::Ptr}})) return false;
    const std::lock_guard lock(mutex_);
    browses_.push_back({service_type, std::move(found), std::move(resolved), Clock::now(), 0, {}});
    poke();
    return true;
  }
  void shutdown() override {
    // The flag is set before the wake-up, so that the roused loop finds it.
    stopped_ = true;
    poke();
  }

 private:
  struct Browse {
    std::string type;
    Found found;
    Resolved resolved;
    Clock::time_point started;
    std::size_t sent = 0;               // how many of its scheduled queries went out
    std::set<std::string> found_names;  // keys of the names already reported found
  };
  struct Instance {
    // An index, not a pointer: browses_ may reallocate as it grows, but entries are never removed,
    // so the index stays valid.
    std::size_t browse = 0;
    std::string host;  // from its SRV record; empty before it
    std::uint16_t port = 0;
    std::optional<std::vector<std::string>> txt;
    std::optional<Clock::time_point> ready_since;  // SRV and an address, waiting for TXT
    bool reported = false;
  };
  using Callbacks = std::vector<std::function<void()>>;

  // The eventfd counter keeps a wake-up sent while the thread is not polling, so it is not lost.
  // Several of them merge into one read.
  void poke() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
  }

  void run() {
    std::vector<char> buffer(kDatagramSize);
    while (!stopped_) {
      std::vector<DnsQuestion> questions;
      Callbacks callbacks;
      {
        const std::lock_guard lock(mutex_);
        // This assignment replaces the list, so the queued questions are appended after it.
        questions = due_questions();
        late_reports(callbacks);
        questions.insert(questions.end(), asked_.begin(), asked_.end());
        asked_.clear();
      }
      send(questions);
      for (auto& callback : callbacks) callback();
      pollfd waits[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(waits, 2, static_cast<int>(kLongestWait.count())) < 0) continue;
      if (waits[1].revents & POLLIN) {
        // The read resets the counter; otherwise every later poll would return immediately.
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(wake_, &count, sizeof count);
      }
      if (!(waits[0].revents & POLLIN)) continue;
      const auto received = ::recv(socket_, buffer.data(), buffer.size(), 0);
      if (received <= 0) continue;
      auto records =
          decode_dns_response(std::string_view(buffer.data(), static_cast<std::size_t>(received)));
      if (!records) continue;
      callbacks.clear();
      {
        const std::lock_guard lock(mutex_);
        take(*records, callbacks);
      }
      for (auto& callback : callbacks) {
        // An earlier callback of the batch may have shut the querier down; the rest is then not
        // delivered.
        if (stopped_) break;
        callback();
      }
    }
  }

  // The PTR queries whose time has come, and the unresolved instances' questions again with them.
  std::vector<DnsQuestion> due_questions() {
    std::vector<DnsQuestion> out;
    const auto now = Clock::now();
    bool again = false;
    for (auto& browse : browses_) {
      if (browse.sent >= std::size(kBrowseSchedule) ||
          now - browse.started < kBrowseSchedule[browse.sent])
        continue;
      // Tested before the increment: only a browse's second or third query repeats the instances'
      // questions. At the first, take() has queued them on its own.
      again = again || browse.sent > 0;
      ++browse.sent;
      out.push_back({browse.type, DnsType::Ptr});
    }
    if (!again) return out;
    for (const auto& [name, instance] : instances_) {
      if (instance.reported) continue;
      // Without an SRV or a TXT record both are asked for again. Once both are in, only addresses
      // can still be lacking.
      if (instance.host.empty() || !instance.txt) {
        out.push_back({name, DnsType::Srv});
        out.push_back({name, DnsType::Txt});
      } else {
        out.push_back({instance.host, DnsType::A});
        out.push_back({instance.host, DnsType::Aaaa});
      }
    }
    return out;
  }

  void send(const std::vector<DnsQuestion>& questions) {
    if (questions.empty()) return;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(settings_.port);
    if (::inet_pton(AF_INET, settings_.group.c_str(), &target.sin_addr) != 1) return;
    // A few questions a datagram keeps each query well inside one packet.
    for (std::size_t first = 0; first < questions.size(); first += 8) {
      // Twenty questions go out as datagrams of 8, 8 and 4.
      const std::vector<DnsQuestion> some(
          questions.begin() + static_cast<std::ptrdiff_t>(first),
          questions.begin() + static_cast<std::ptrdiff_t>(std::min(first + 8, questions.size())));
      const auto query = encode_dns_query(some);
      if (!query) continue;
      // The option set below chooses the interface for the next send, so it is set anew for each
      // address. All answers still reach the one socket.
      for (const auto& from : settings_.interfaces) {
        in_addr out{};
        if (::inet_pton(AF_INET, from.c_str(), &out) != 1) continue;
        ::setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
        ::sendto(socket_, query->data(), query->size(), 0,
                 reinterpret_cast<const sockaddr*>(&target), sizeof target);
      }
    }
  }

  // A datagram's records: new names found, instances and hosts filled in.
  void take(const std::vector<DnsRecord>& records, Callbacks& callbacks) {
    // Three passes, because a datagram may hold its records in whatever order: PTR records create
    // instances, SRV records then open address entries for their hosts, and only then can A and
    // AAAA records be placed. A single full answer is thus absorbed in one go.
    for (const auto& record : records) {
      if (record.type != DnsType::Ptr) continue;
      for (std::size_t i = 0; i < browses_.size(); ++i) {
        auto& browse = browses_[i];
        if (!same_dns_name(record.name, browse.type)) continue;
        const std::string key = key_of(record.target);
        // Each of the three queries may bring the same answer; a name counts once per browse.
        if (!browse.found_names.insert(key).second) continue;
        // The enumeration's names are service types, not instances to resolve.
        if (!same_dns_name(browse.type, kEnumerationQuery)) {
          // When the table is full or another browse already holds the instance, the name gets
          // neither questions nor a found callback.
          if (instances_.size() >= kMaxInstances || instances_.count(key)) continue;
          instances_[key].browse = i;
          asked_.push_back({record.target, DnsType::Srv});
          asked_.push_back({record.target, DnsType::Txt});
        }
        if (browse.found)
          callbacks.push_back([found = browse.found, name = record.target] { found(name); });
      }
    }
    for (const auto& record : records) {
      auto it = instances_.find(key_of(record.name));
      if (it == instances_.end()) continue;
      // The first SRV record wins; later ones change neither host nor port.
      if (record.type == DnsType::Srv && it->second.host.empty()) {
        it->second.host = record.target;
        it->second.port = record.port;
        // The lookup itself creates the host's entry, which the next pass requires before it
        // accepts an address.
        if (addresses_[key_of(record.target)].empty()) {
          asked_.push_back({record.target, DnsType::A});
          asked_.push_back({record.target, DnsType::Aaaa});
        }
      } else if (record.type == DnsType::Txt && !it->second.txt) {
        it->second.txt = record.txt;
      }
    }
    for (const auto& record : records) {
      if (record.type != DnsType::A && record.type != DnsType::Aaaa) continue;
      auto wanted = addresses_.find(key_of(record.name));
      if (wanted == addresses_.end()) continue;  // only hosts an instance names
      auto& known = wanted->second;
      if (known.size() < kMaxAddresses &&
          std::find(known.begin(), known.end(), record.address) == known.end())
        known.push_back(record.address);
    }
    const auto now = Clock::now();
    // All instances are checked, as several may share a host. The time is set once, so further
    // addresses do not prolong the wait.
    for (auto& [name, instance] : instances_) {
      if (!instance.reported && !instance.ready_since && !instance.host.empty() &&
          !addresses_[key_of(instance.host)].empty())
        instance.ready_since = now;
    }
  }

  // Both periods count from ready_since. With TXT in at 100 ms the report falls due at 250 ms,
  // with TXT at 600 ms on the next turn, and without TXT at 1000 ms.
  void late_reports(Callbacks& callbacks) {
    const auto now = Clock::now();
    for (auto& [name, instance] : instances_) {
      if (instance.reported || !instance.ready_since) continue;
      if (now - *instance.ready_since >= (instance.txt ? kAddressGrace : kTxtGrace))
        report(instance, callbacks);
    }
  }

  void report(Instance& instance, Callbacks& callbacks) {
    // Set even when the browse has no resolved callback, so that due_questions() stops asking
    // about the instance.
    instance.reported = true;
    const auto& browse = browses_[instance.browse];
    if (!browse.resolved) return;
    // Everything is copied into the service, since the callback runs after the lock is released. A
    // missing TXT record gives an empty property list.
    ResolvedService service{browse.type, instance.host, instance.port,
                            addresses_[key_of(instance.host)],
                            txt_properties(instance.txt.value_or(std::vector<std::string>{}))};
    callbacks.push_back(
        [resolved = browse.resolved, service = std::move(service)] { resolved(service); });
  }

  const int socket_;
  const int wake_;
  MdnsQuerierSettings settings_;
  // Atomic because browse() and the loop read it without the mutex.
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::vector<Browse> browses_;
  // Keyed by key_of() of the instance name; repeated questions use that lower-cased key, which DNS
  // treats as the same name.
  std::map<std::string, Instance> instances_;
  // Keyed by host: an entry exists once an instance names the host, so only those are kept.
  std::map<std::string, std::vector<std::string>> addresses_;
  std::vector<DnsQuestion> asked_;  // questions to send at the next turn
  std::thread thread_;
};

}  // namespace

std::shared_ptr<MdnsEngine> start_mdns_querier(MdnsQuerierSettings settings) {
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return nullptr;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  const int hops = 255;  // what responders expect of an mDNS query
  ::setsockopt(socket, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops);
  // Non-blocking, so that neither a wake-up nor its read can stall a thread.
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The querier closes the descriptors only once it exists, so a failure here has to close them
  // itself.
  if (wake < 0 || ::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(socket);
    if (wake >= 0) ::close(wake);
    return nullptr;
  }
  return std::make_shared<MdnsQuerier>(socket, wake, std::move(settings));
}

}  // namespace kelvo::network
