/*
 * Sends a request for an extension with secrets put into its headers, and hands back a reply with
 * those secrets redacted. fetch_url_with_secrets checks the permissions, matches the named
 * references to the extension's declarations, and only then reads the values from files or the
 * keychain. It renders them into headers, looks the target up, sends once and redacts the answer.
 * SecretRuntime is the state requests share: a counter per extension that bounds parallel
 * requests, and the current keychain reader with its time limit.
 */
#include "secret_fetch.h"

#include <algorithm>
#include <set>

#include "body_text.h"
#include "kelvo/base/ascii.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/network/network.h"
#include "kelvo/platform/address_guard.h"
#include "kelvo/platform/http_client_async.h"
#include "redactor.h"

namespace kelvo::network {

namespace {

using network_rules::JsonFileSource;
using network_rules::KeychainSource;
using network_rules::SecretRefDecl;
using network_rules::SecretTarget;
using Answer = kelvo::Expected<kelvo::Json, kelvo::AppError>;
using Values = kelvo::Expected<std::vector<SecretString>, kelvo::AppError>;
using Addresses = kelvo::Expected<std::vector<std::string>, kelvo::AppError>;

constexpr std::uint64_t kSecretDefaultTimeoutMs = 20'000;
constexpr std::uint64_t kSecretMaxTimeoutMs = 30'000;
constexpr std::string_view kSecretPlaceholder = "{secret}";

kelvo::Unexpected<kelvo::AppError> denied(SecretError error) {
  return kelvo::Unexpected(network_rules::to_app_error(error));
}

bool is_host_caller(const std::optional<std::string>& caller) {
  return !caller || caller->empty() || *caller == extension_permissions::kHostExtensionId;
}

// The first declaration named `name` that admits the target and method.
kelvo::Expected<const SecretRefDecl*, SecretError> match_declaration(
    const std::vector<SecretRefDecl>& decls, const std::string& name, const SecretTarget& target,
    const std::string& method) {
  // The name alone picks the declaration; host, method and path are then checked against that one.
  const auto found = std::find_if(decls.begin(), decls.end(),
                                  [&](const SecretRefDecl& d) { return d.name == name; });
  if (found == decls.end()) return kelvo::Unexpected(SecretError::UnknownReference);
  const SecretRefDecl& decl = *found;
  // Host and port must both match. A declared host that does not parse matches nothing.
  const bool host_matches = std::any_of(decl.hosts.begin(), decl.hosts.end(), [&](const auto& h) {
    auto parsed = network_rules::parse_secret_host(h);
    return parsed && parsed->host == target.host && parsed->port == target.port;
  });
  if (!host_matches) return kelvo::Unexpected(SecretError::TargetDenied);
  // Compared exactly, letter case included.
  if (std::find(decl.methods.begin(), decl.methods.end(), method) == decl.methods.end())
    return kelvo::Unexpected(SecretError::TargetDenied);
  // Without a list any path will do, while an empty list admits none.
  if (decl.path_prefixes) {
    // Whole segments: "/api" admits "/api" and "/api/…", never "/apiary".
    const bool path_matches =
        std::any_of(decl.path_prefixes->begin(), decl.path_prefixes->end(), [&](const auto& p) {
          if (!target.path.starts_with(p)) return false;
          // A prefix that ends in a slash has closed its segment already: "/api/" admits "/api/x"
          // but not "/api".
          return p.ends_with('/') || target.path.size() == p.size() || target.path[p.size()] == '/';
        });
    if (!path_matches) return kelvo::Unexpected(SecretError::TargetDenied);
  }
  return &decl;
}

// Blocks: the value of one declaration from the first source that yields one.
kelvo::Expected<SecretString, SecretError> resolve_value(SecretRuntime& runtime,
                                                         const SecretRefDecl& decl,
                                                         const SecretFetch& fetch,
                                                         const std::string& extension_id) {
  // If no source yields a value, the error of the last one tried is returned; with no sources at
  // all it is this one.
  SecretError last = SecretError::SourceUnavailable;
  for (const auto& source : decl.sources) {
    kelvo::Expected<SecretString, SecretError> value =
        kelvo::Unexpected(SecretError::SourceUnavailable);
    if (const auto* file = std::get_if<JsonFileSource>(&source)) {
      value = read_json_file_secret(file->path, file->pointer, fetch.home, fetch.deny_roots);
    } else {
      const auto& keychain = std::get<KeychainSource>(source);
      // The lookup key joins extension and declaration name, so two extensions using one name get
      // different keys.
      auto data =
          runtime.read_keychain(extension_id + ":" + decl.name, keychain.service, keychain.account);
      value = data ? keychain_secret(*data, keychain.pointer)
                   : kelvo::Expected<SecretString, SecretError>(kelvo::Unexpected(data.error()));
    }
    if (value) return value;
    last = value.error();
  }
  return kelvo::Unexpected(last);
}

// At least eight visible characters, with no space or control character, so a value cannot break a
// header line. A very short one would also turn up by chance in replies and be redacted there.
bool usable_value(std::string_view value) {
  return value.size() >= 8 && std::all_of(value.begin(), value.end(),
                                          [](unsigned char c) { return c >= 0x21 && c <= 0x7e; });
}

// The placeholder must occur exactly once, since render_header fills in only the first: "Bearer
// {secret}" passes, "{secret}:{secret}" does not.
bool usable_template(std::string_view text) {
  const auto first = text.find(kSecretPlaceholder);
  return first != std::string_view::npos &&
         text.find(kSecretPlaceholder, first + kSecretPlaceholder.size()) ==
             std::string_view::npos &&
         std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return c >= 0x20 && c <= 0x7e; });
}

// The text must have passed usable_template, or the position found here would be meaningless.
// Reserving up front keeps the string from growing, which would leave pieces of the secret in
// freed memory. "Bearer {secret}" with an 8-character value reserves 23 bytes and uses 15.
SecretString render_header(std::string_view text, std::string_view value) {
  const auto at = text.find(kSecretPlaceholder);
  std::string rendered;
  rendered.reserve(text.size() + value.size());
  rendered.append(text.substr(0, at));
  rendered.append(value);
  rendered.append(text.substr(at + kSecretPlaceholder.size()));
  return SecretString::take(std::move(rendered));
}

// The name's addresses when every one of them is public: a secret goes to
// no private, loopback or other special address.
boost::asio::awaitable<Addresses> guarded_lookup(const NetworkServices& services,
                                                 std::shared_ptr<NameResolver> resolver,
                                                 std::string host, std::uint16_t port) {
  // The lambda keeps its own copies of what it needs on the blocking thread.
  auto pending = host::await_blocking(services.blocking(), [resolver, host, port]() -> Addresses {
    auto resolved = resolver->resolve(host, port);
    if (!resolved || resolved->empty()) return denied(SecretError::RequestFailed);
    // A single address that is not public refuses the whole answer, as the connection could pick
    // that one. The error is the same as for a failed lookup, so the extension does not learn
    // which it was.
    for (const auto& address : *resolved)
      if (platform::is_never_allowed(address) || platform::is_restricted_ip(address))
        return denied(SecretError::RequestFailed);
    return std::move(*resolved);
  });
  Addresses addresses = co_await std::move(pending);
  co_return addresses;
}

// Wipes the body it still holds on whichever path the request ends, early returns included.
struct WipedResponse {
  platform::HttpResponse response;
  ~WipedResponse() { wipe(response.body); }
};

}  // namespace

kelvo::Expected<SecretRuntime::Permit, SecretError> SecretRuntime::acquire(
    const std::string& extension_id) {
  std::shared_ptr<std::atomic<std::size_t>> taken;
  {
    std::lock_guard lock(mutex_);
    // The counter is shared by pointer, so it can be used after the lock is released and be
    // carried by the permit.
    auto& slot = limits_[extension_id];
    if (!slot) slot = std::make_shared<std::atomic<std::size_t>>(0);
    taken = slot;
  }
  // A failed exchange reloads `current`, and the limit is tested again. If one permit is left and
  // two requests race for it, one gets it and the other then sees the full count and is refused.
  std::size_t current = taken->load();
  do {
    if (current >= kSecretPermits) return kelvo::Unexpected(SecretError::TooManyParallel);
  } while (!taken->compare_exchange_weak(current, current + 1));
  return Permit(std::move(taken));
}

kelvo::Expected<platform::SecretBytes, SecretError> SecretRuntime::read_keychain(
    const std::string& lookup_key, const std::string& service,
    const std::optional<std::string>& account) {
  std::shared_ptr<KeychainReader> reader;
  std::chrono::milliseconds limit{};
  {
    // Reader and limit are copied under the lock and the read runs outside it, so a slow keychain
    // holds up neither acquire nor replace_keychain. A read under way keeps the reader it began
    // with.
    std::lock_guard lock(mutex_);
    reader = reader_;
    limit = keychain_limit_;
  }
  return keychain_.read(lookup_key, std::move(reader), service, account, limit);
}

void SecretRuntime::replace_keychain(std::shared_ptr<KeychainReader> reader,
                                     std::chrono::milliseconds limit) {
  // Both change under one lock, so no read pairs the new reader with the old limit.
  std::lock_guard lock(mutex_);
  reader_ = std::move(reader);
  keychain_limit_ = limit;
}

kelvo::Expected<std::vector<SecretRefDecl>, kelvo::AppError> secret_refs(
    const extension_permissions::ExtensionPermissionRegistry& registry,
    const std::string& extension_id) {
  auto args = registry.args_for(extension_id, "network:secrets");
  if (!args) return denied(SecretError::InvalidDeclaration);
  return network_rules::validate_network_secrets_args(*args);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
boost::asio::awaitable<Answer> fetch_url_with_secrets(
    std::shared_ptr<NetworkServices> services, std::shared_ptr<SecretRuntime> runtime,
    std::shared_ptr<const extension_permissions::ExtensionPermissionRegistry> registry,
    SecretFetch fetch) {
  // Also makes sure the caller is set, which the next step needs to dereference it.
  if (is_host_caller(fetch.caller))
    co_return kelvo::Unexpected(
        kelvo::AppError::permission("Secret requests require an extension caller"));
  const std::string extension_id = *fetch.caller;
  if (auto allowed = registry->check(extension_id, "network"); !allowed)
    co_return kelvo::Unexpected(std::move(allowed).error());
  if (auto allowed = registry->check(extension_id, "network:secrets"); !allowed)
    co_return kelvo::Unexpected(std::move(allowed).error());
  auto decls = secret_refs(*registry, extension_id);
  if (!decls) co_return kelvo::Unexpected(std::move(decls).error());

  const auto& names = fetch.secret_refs;
  // One to four names, without repeats: a duplicate makes the set smaller than the list.
  if (names.empty() || names.size() > 4 ||
      std::set<std::string>(names.begin(), names.end()).size() != names.size())
    co_return denied(SecretError::InvalidReferenceCount);
  // Taken before any secret is read, and kept in the coroutine frame until the request is over.
  auto permit = runtime->acquire(extension_id);
  if (!permit) co_return denied(permit.error());

  auto target = SecretTarget::parse(fetch.request.url);
  if (!target) co_return denied(SecretError::TargetDenied);
  const std::string method = fetch.request.method.value_or("GET");
  // These point into `decls`, which must stay unchanged for the rest of the function.
  std::vector<const SecretRefDecl*> selected;
  std::set<std::string> used_headers;
  for (const auto& name : names) {
    auto decl = match_declaration(*decls, name, *target, method);
    if (!decl) co_return denied(decl.error());
    // Two secrets may not fill the same header, and names differing only in case count as the
    // same.
    if (!used_headers.insert(ascii::lower((*decl)->header)).second)
      co_return denied(SecretError::HeaderDenied);
    selected.push_back(*decl);
  }
  const HeaderMap extension_headers = fetch.request.headers.value_or(HeaderMap{});
  std::vector<std::string> injected;
  for (const auto* decl : selected) injected.push_back(decl->header);
  // The extension's own headers are checked against the names to be injected while no secret has
  // been read yet.
  if (auto checked = network_rules::check_extension_headers(extension_headers, injected); !checked)
    co_return denied(checked.error());
  if (!network_rules::is_http_token(method)) co_return denied(SecretError::TargetDenied);

  std::vector<SecretString> values;
  std::vector<SecretString> rendered;
  for (const auto* decl : selected) {
    // The lambda borrows `fetch` and `extension_id` from this frame, which stays alive while the
    // coroutine waits. The values are read one after another.
    auto pending = host::await_blocking(
        services->blocking(),
        [runtime, decl, &fetch, &extension_id]() -> kelvo::Expected<SecretString, kelvo::AppError> {
          auto value = resolve_value(*runtime, *decl, fetch, extension_id);
          if (!value) return denied(value.error());
          return std::move(*value);
        },
        [](const std::exception&) -> kelvo::Expected<SecretString, kelvo::AppError> {
          return denied(SecretError::SourceUnavailable);
        });
    auto value = co_await std::move(pending);
    if (!value) co_return kelvo::Unexpected(std::move(value).error());
    // Must come before render_header, which counts on exactly one placeholder.
    if (!usable_template(decl->template_text)) co_return denied(SecretError::InvalidDeclaration);
    if (!usable_value(value->view())) co_return denied(SecretError::InvalidValue);
    rendered.push_back(render_header(decl->template_text, value->view()));
    values.push_back(std::move(*value));
  }
  // The views point into both vectors, so they are gathered only once these have stopped growing;
  // a reallocation could leave them dangling.
  std::vector<std::string_view> needles;
  for (const auto& value : values) needles.push_back(value.view());
  // Whole headers are needles too, because Base64 works on groups of three bytes. After "Bearer "
  // the value starts at byte 7, in the middle of a group, so the encoded header need not contain
  // the encoded value.
  for (const auto& header : rendered) needles.push_back(header.view());
  const Redactor redactor(needles);

  // No timeout gives 20 seconds, 0 becomes 1 ms and 60'000 is brought down to 30'000.
  const auto timeout = std::chrono::milliseconds(std::clamp<std::uint64_t>(
      fetch.request.timeout_ms.value_or(kSecretDefaultTimeoutMs), 1, kSecretMaxTimeoutMs));
  const auto routes = services->routes().current();
  auto lookup = guarded_lookup(*services, routes.resolver, target->host, target->port);
  auto addresses = co_await std::move(lookup);
  if (!addresses) co_return kelvo::Unexpected(std::move(addresses).error());

  platform::HttpRequest wire;
  wire.method = method;
  wire.url = fetch.request.url;
  wire.headers.assign(extension_headers.begin(), extension_headers.end());
  // The two vectors were filled in step, so one index gives a declaration and its rendered header.
  for (std::size_t i = 0; i < selected.size(); ++i) {
    wire.headers.emplace_back(selected[i]->header, std::string(rendered[i].view()));
    wire.sensitive_headers.push_back(selected[i]->header);
  }
  if (fetch.request.body) wire.body = *fetch.request.body;
  wire.timeout = timeout;
  wire.connect_timeout = std::chrono::seconds(10);
  wire.body_limit = kFetchBodyCap;
  // The secrets were matched to this one target, so they are not carried on to wherever a redirect
  // points.
  wire.max_redirects = 0;
  // Pins the connection to the addresses that passed guarded_lookup.
  wire.pinned_addresses = std::move(*addresses);
  wire.route_connection = routes.route;
  wire.trust_anchor_pem = routes.trust_anchor_pem;
  const auto started = std::chrono::steady_clock::now();
  auto pending = platform::http_send_async(std::move(wire));
  auto sent = co_await std::move(pending);
  if (!sent) {
    if (sent.error().message == platform::kBodyLimitExceeded)
      co_return denied(SecretError::ResponseTooLarge);
    // A timeout is told by the time spent, counted from the sending, so reading the secrets and
    // the lookup are not included.
    if (std::chrono::steady_clock::now() - started >= timeout)
      co_return denied(SecretError::TimedOut);
    co_return denied(SecretError::RequestFailed);
  }
  WipedResponse held{std::move(*sent)};
  const auto content_type = content_type_of(held.response.headers);
  // A body that is not text is searched as raw bytes, because encoding it could hide a value from
  // the redaction. A hit refuses the whole reply.
  if (!held.response.body.empty() && !is_textual_body(held.response.body, content_type) &&
      redactor.occurs_in(held.response.body))
    co_return denied(SecretError::RequestFailed);
  ScopedResponse scoped{held.response.status, std::move(held.response.headers),
                        std::move(held.response.body), fetch.request.url};
  // The response goes in as an lvalue, so the overload that copies is chosen and the body is still
  // there to be wiped.
  kelvo::Json reply = fetch_reply(scoped, false);
  wipe(scoped.body);
  // Has to come last, once body and headers are all in the reply, so that nothing is added
  // unredacted.
  redactor.redact_envelope(reply);
  co_return reply;
}
#pragma GCC diagnostic pop

}  // namespace kelvo::network
