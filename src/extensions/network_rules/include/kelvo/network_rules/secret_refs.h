#pragma once
// Secret references an extension declares under "network:secrets": where a
// credential is read from, which hosts, methods and paths may receive it and
// the header that carries it. Pure checks on text; the same rules judge the
// manifest and every secret-backed request. Errors never name the secret, a
// path, a service or a host.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::network_rules {

enum class SecretError {
  InvalidDeclaration,
  SourceDenied,
  SourceUnavailable,
  SourceUnsupported,
  AccessDeniedByUser,
  InvalidValue,
  TargetDenied,
  HeaderDenied,
  UnknownReference,
  InvalidReferenceCount,
  RequestFailed,
  TimedOut,
  ResponseTooLarge,
  TooManyParallel,
};

std::string_view secret_error_text(SecretError error);
// The permission error carrying the text.
kelvo::AppError to_app_error(SecretError error);

struct KeychainSource {
  std::string service;
  std::optional<std::string> account;
  std::optional<std::string> pointer;
};
struct JsonFileSource {
  std::string path;
  std::string pointer;
};
using SecretSource = std::variant<KeychainSource, JsonFileSource>;

struct SecretRefDecl {
  std::string name;
  std::vector<SecretSource> sources;
  std::vector<std::string> hosts;
  std::vector<std::string> methods;
  std::optional<std::vector<std::string>> path_prefixes;
  std::string header;
  std::string template_text;
};

std::vector<std::string> default_methods();

// The declarations, as written, or the permission error of the first rule broken.
kelvo::Expected<std::vector<SecretRefDecl>, kelvo::AppError> validate_network_secrets_args(
    const kelvo::Json& args);

using SecretCheck = kelvo::Expected<void, SecretError>;
SecretCheck validate_pointer(std::string_view pointer);
SecretCheck validate_json_file_path(std::string_view path);
SecretCheck validate_keychain_source(std::string_view service,
                                     const std::optional<std::string>& account,
                                     const std::optional<std::string>& pointer);

struct SecretHost {
  std::string host;
  std::uint16_t port = 443;
};
// "host" or "host:port" (443 by default): a DNS name, never an IP address.
kelvo::Expected<SecretHost, kelvo::AppError> parse_secret_host(std::string_view text);

struct SecretTarget {
  std::string host;
  std::string path;
  std::uint16_t port = 443;

  // An https URL without user information whose host is a DNS name.
  static kelvo::Expected<SecretTarget, kelvo::AppError> parse(std::string_view url);
};

bool forbidden_header(std::string_view name);
// Extra headers may neither be forbidden nor name a header a secret fills.
SecretCheck check_extension_headers(const std::map<std::string, std::string>& headers,
                                    const std::vector<std::string>& injected);

// RFC 9110 token characters, at least one.
bool is_http_token(std::string_view text);

}  // namespace kelvo::network_rules
