#include "kelvo/network_rules/secret_refs.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "kelvo/base/ascii.h"
#include "kelvo/base/json.h"
#include "kelvo/base/lower_case.h"
#include "kelvo/base/utf8.h"
#include "kelvo/base/web_url.h"

namespace kelvo::network_rules {

namespace {

constexpr std::string_view kPlaceholder = "{secret}";

// Thrown by the wire reader only; validation turns it into InvalidDeclaration.
struct BadShape {};

const kelvo::Json& member_or_throw(const kelvo::Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) throw BadShape{};
  return *it;
}

std::string text_of(const kelvo::Json& value) {
  if (!value.is_string()) throw BadShape{};
  return value.get<std::string>();
}

std::optional<std::string> optional_text_of(const kelvo::Json* value) {
  if (!value || value->is_null()) return std::nullopt;
  return text_of(*value);
}

std::vector<std::string> texts_of(const kelvo::Json& value) {
  if (!value.is_array()) throw BadShape{};
  std::vector<std::string> out;
  for (const auto& element : value) out.push_back(text_of(element));
  return out;
}

void only_keys(const kelvo::Json& object, std::initializer_list<std::string_view> known) {
  if (!object.is_object()) throw BadShape{};
  for (const auto& [key, value] : object.items())
    if (std::find(known.begin(), known.end(), key) == known.end()) throw BadShape{};
}

const kelvo::Json* optional_member(const kelvo::Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

SecretSource read_source(const kelvo::Json& value) {
  if (value.is_array()) {
    if (value.empty()) throw BadShape{};
    const std::string tag = text_of(value[0]);
    if (tag == "keychain" && value.size() == 4)
      return KeychainSource{text_of(value[1]), optional_text_of(&value[2]),
                            optional_text_of(&value[3])};
    if (tag == "jsonFile" && value.size() == 3)
      return JsonFileSource{text_of(value[1]), text_of(value[2])};
    throw BadShape{};
  }
  if (!value.is_object()) throw BadShape{};
  const std::string tag = text_of(member_or_throw(value, "type"));
  if (tag == "keychain") {
    only_keys(value, {"type", "service", "account", "pointer"});
    return KeychainSource{text_of(member_or_throw(value, "service")),
                          optional_text_of(optional_member(value, "account")),
                          optional_text_of(optional_member(value, "pointer"))};
  }
  if (tag == "jsonFile") {
    only_keys(value, {"type", "path", "pointer"});
    return JsonFileSource{text_of(member_or_throw(value, "path")),
                          text_of(member_or_throw(value, "pointer"))};
  }
  throw BadShape{};
}

std::vector<SecretSource> read_sources(const kelvo::Json& value) {
  if (!value.is_array()) throw BadShape{};
  std::vector<SecretSource> out;
  for (const auto& element : value) out.push_back(read_source(element));
  return out;
}

SecretRefDecl read_declaration(const kelvo::Json& value) {
  SecretRefDecl decl;
  const kelvo::Json* methods = nullptr;
  const kelvo::Json* prefixes = nullptr;
  if (value.is_array()) {
    if (value.size() != 7) throw BadShape{};
    decl.name = text_of(value[0]);
    decl.sources = read_sources(value[1]);
    decl.hosts = texts_of(value[2]);
    methods = &value[3];
    prefixes = &value[4];
    decl.header = text_of(value[5]);
    decl.template_text = text_of(value[6]);
  } else {
    only_keys(value, {"name", "sources", "hosts", "methods", "pathPrefixes", "header", "template"});
    decl.name = text_of(member_or_throw(value, "name"));
    decl.sources = read_sources(member_or_throw(value, "sources"));
    decl.hosts = texts_of(member_or_throw(value, "hosts"));
    methods = optional_member(value, "methods");
    prefixes = optional_member(value, "pathPrefixes");
    decl.header = text_of(member_or_throw(value, "header"));
    decl.template_text = text_of(member_or_throw(value, "template"));
  }
  decl.methods = methods && !methods->is_null() ? texts_of(*methods) : default_methods();
  if (prefixes && !prefixes->is_null()) decl.path_prefixes = texts_of(*prefixes);
  return decl;
}

bool is_control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

bool has_control(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    auto point = utf8::decode(text, at);
    if (!point) return true;  // not text at all
    if (is_control(point->value)) return true;
    at += point->length;
  }
  return false;
}

bool has_white_space(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    auto point = utf8::decode(text, at);
    if (!point || utf8::is_white_space(point->value)) return true;
    at += point->length;
  }
  return false;
}

bool is_token_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_name(std::string_view name) {
  return !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Unchanged by upper-casing: "get" is not a method here.
bool valid_method(std::string_view method) {
  return is_http_token(method) &&
         std::none_of(method.begin(), method.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool valid_prefix(std::string_view prefix) {
  return !prefix.empty() && prefix.front() == '/' &&
         prefix.find_first_of("#?\\") == std::string_view::npos && !has_control(prefix);
}

std::size_t count_placeholders(std::string_view text) {
  std::size_t count = 0;
  for (auto at = text.find(kPlaceholder); at != std::string_view::npos;
       at = text.find(kPlaceholder, at + kPlaceholder.size()))
    ++count;
  return count;
}

bool printable_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return c >= 0x20 && c <= 0x7e; });
}

bool valid_label(std::string_view label) {
  return !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
         std::all_of(label.begin(), label.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-';
         });
}

kelvo::Unexpected<kelvo::AppError> invalid_target() {
  return kelvo::Unexpected(kelvo::AppError::validation("Invalid secret target"));
}

kelvo::Unexpected<kelvo::AppError> invalid_declaration() {
  return kelvo::Unexpected(to_app_error(SecretError::InvalidDeclaration));
}

bool protected_service(std::string_view service) {
  const std::string lower = lower_case(service);
  const auto starts = [&](std::string_view p) { return lower.starts_with(p); };
  return lower == "org.kelvo.app" || lower == "kelvo-browser-bridge" || starts("kelvo") ||
         starts("org.kelvo.") || starts("com.apple.") || lower.ends_with("safe storage") ||
         lower == "airport";
}

kelvo::Expected<void, kelvo::AppError> check_declaration(
    const SecretRefDecl& decl, const std::vector<SecretRefDecl>& earlier) {
  if (!valid_name(decl.name)) return invalid_declaration();
  for (const auto& other : earlier)
    if (other.name == decl.name) return invalid_declaration();
  if (decl.sources.empty() || decl.sources.size() > 3 || decl.hosts.empty() || decl.methods.empty())
    return invalid_declaration();
  for (const auto& host : decl.hosts)
    if (!parse_secret_host(host)) return invalid_declaration();
  for (const auto& method : decl.methods)
    if (!valid_method(method)) return invalid_declaration();
  if (decl.path_prefixes) {
    if (decl.path_prefixes->empty()) return invalid_declaration();
    for (const auto& prefix : *decl.path_prefixes)
      if (!valid_prefix(prefix)) return invalid_declaration();
  }
  if (!is_http_token(decl.header) || forbidden_header(decl.header)) return invalid_declaration();
  if (count_placeholders(decl.template_text) != 1 || !printable_ascii(decl.template_text))
    return invalid_declaration();
  for (const auto& source : decl.sources) {
    SecretCheck checked;
    if (const auto* file = std::get_if<JsonFileSource>(&source)) {
      checked = validate_json_file_path(file->path);
      if (checked && !validate_pointer(file->pointer))
        checked = kelvo::Unexpected(SecretError::InvalidDeclaration);
    } else {
      const auto& keychain = std::get<KeychainSource>(source);
      checked = validate_keychain_source(keychain.service, keychain.account, keychain.pointer);
    }
    if (!checked) return kelvo::Unexpected(to_app_error(checked.error()));
  }
  return {};
}

}  // namespace

std::string_view secret_error_text(SecretError error) {
  static constexpr std::array<std::string_view, 14> kTexts = {
      "Invalid secret reference declaration",
      "Secret source is denied",
      "Secret source is unavailable",
      "Secret source is unsupported on this platform",
      "Secret source access was denied by the user",
      "Invalid secret value",
      "Secret request target is denied",
      "Secret request header is denied",
      "Unknown secret reference",
      "Secret request requires one to four distinct references",
      "Secret request failed",
      "Secret request timed out",
      "Secret response exceeds the size limit",
      "Too many parallel secret requests",
  };
  return kTexts.at(static_cast<std::size_t>(error));
}

kelvo::AppError to_app_error(SecretError error) {
  return kelvo::AppError::permission(std::string(secret_error_text(error)));
}

std::vector<std::string> default_methods() { return {"GET"}; }

bool is_http_token(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return is_token_char(c); });
}

kelvo::Expected<std::vector<SecretRefDecl>, kelvo::AppError> validate_network_secrets_args(
    const kelvo::Json& args) {
  if (!args.is_array() || args.empty()) return invalid_declaration();
  std::vector<SecretRefDecl> decls;
  try {
    for (const auto& element : args) decls.push_back(read_declaration(element));
  } catch (const BadShape&) {
    return invalid_declaration();
  }
  for (std::size_t i = 0; i < decls.size(); ++i) {
    const std::vector<SecretRefDecl> earlier(decls.begin(),
                                             decls.begin() + static_cast<std::ptrdiff_t>(i));
    if (auto checked = check_declaration(decls[i], earlier); !checked)
      return kelvo::Unexpected(std::move(checked).error());
  }
  return decls;
}

SecretCheck validate_pointer(std::string_view pointer) {
  if (pointer.empty()) return {};
  if (pointer.front() != '/') return kelvo::Unexpected(SecretError::InvalidDeclaration);
  for (std::size_t at = pointer.find('~'); at != std::string_view::npos;
       at = pointer.find('~', at + 1))
    if (at + 1 >= pointer.size() || (pointer[at + 1] != '0' && pointer[at + 1] != '1'))
      return kelvo::Unexpected(SecretError::InvalidDeclaration);
  return {};
}

SecretCheck validate_json_file_path(std::string_view path) {
  const auto denied = kelvo::Unexpected(SecretError::SourceDenied);
  if (!path.starts_with("~/")) return denied;
  const std::string_view rest = path.substr(2);
  if (rest.find_first_of("*:?[\\]{}") != std::string_view::npos ||
      rest.find("..") != std::string_view::npos)
    return denied;
  if (rest.size() < 5 || !rest.ends_with(".json")) return denied;
  std::size_t start = 0;
  while (true) {
    const auto end = rest.find('/', start);
    const auto component = rest.substr(start, end - start);
    if (component.empty() || component == ".") return denied;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!rest.starts_with('.') && !rest.starts_with("Library/Application Support/")) return denied;
  return {};
}

SecretCheck validate_keychain_source(std::string_view service,
                                     const std::optional<std::string>& account,
                                     const std::optional<std::string>& pointer) {
  if (service.empty() || has_control(service) || (account && has_control(*account)) ||
      protected_service(service))
    return kelvo::Unexpected(SecretError::SourceDenied);
  if (pointer) return validate_pointer(*pointer);
  return {};
}

kelvo::Expected<SecretHost, kelvo::AppError> parse_secret_host(std::string_view text) {
  if (text.empty() || text.find_first_of("#*/?@[\\]") != std::string_view::npos ||
      has_white_space(text))
    return invalid_target();
  SecretHost out;
  std::string_view host = text;
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    std::string_view port = text.substr(colon + 1);
    host = text.substr(0, colon);
    if (port.starts_with('+')) port.remove_prefix(1);
    if (port.empty() ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return invalid_target();
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
      return invalid_target();
    out.port = static_cast<std::uint16_t>(value);
  }
  while (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return invalid_target();
  auto parsed = parse_web_host(host);
  if (!parsed || parsed->empty()) return invalid_target();
  const bool ipv4 = std::all_of(parsed->begin(), parsed->end(),
                                [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
  if (ipv4) return invalid_target();
  std::size_t start = 0;
  while (true) {
    const auto end = parsed->find('.', start);
    if (!valid_label(std::string_view(*parsed).substr(start, end - start))) return invalid_target();
    if (end == std::string::npos) break;
    start = end + 1;
  }
  out.host = ascii::lower(*parsed);
  return out;
}

kelvo::Expected<SecretTarget, kelvo::AppError> SecretTarget::parse(std::string_view url) {
  auto parsed = parse_web_url(url);
  if (!parsed || parsed->scheme != "https" || !parsed->username.empty() ||
      !parsed->password.empty())
    return invalid_target();
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return invalid_target();
  const auto authority = url.substr(scheme_end + 3);
  if (authority.substr(0, authority.find_first_of("/?#")).find('@') != std::string_view::npos)
    return invalid_target();
  if (parsed->host.empty()) return invalid_target();
  auto host = parse_secret_host(parsed->host);
  if (!host) return kelvo::Unexpected(std::move(host).error());
  return SecretTarget{host->host, parsed->path, parsed->port.value_or(443)};
}

bool forbidden_header(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kForbidden = {
      "host",      "connection", "content-length", "transfer-encoding", "te", "trailer", "upgrade",
      "forwarded", "via"};
  const std::string lower = ascii::lower(name);
  return std::find(kForbidden.begin(), kForbidden.end(), lower) != kForbidden.end() ||
         lower.starts_with("proxy-") || lower.starts_with("x-forwarded-");
}

SecretCheck check_extension_headers(const std::map<std::string, std::string>& headers,
                                    const std::vector<std::string>& injected) {
  for (const auto& [name, value] : headers) {
    if (forbidden_header(name)) return kelvo::Unexpected(SecretError::HeaderDenied);
    for (const auto& filled : injected)
      if (ascii::iequals(name, filled)) return kelvo::Unexpected(SecretError::HeaderDenied);
  }
  return {};
}

}  // namespace kelvo::network_rules
