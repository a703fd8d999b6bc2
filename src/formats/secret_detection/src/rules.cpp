#define PCRE2_CODE_UNIT_WIDTH 8
#include "rules.h"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kelvo/secret_detection/secret_detection.h"

namespace kelvo::secret_detection {

namespace {

// A word boundary where word characters are letters, marks, decimal digits
// and connector punctuation. PCRE2's own \b ignores marks, so a token after
// a combining mark would otherwise start a "word".
#define W "[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]"
#define B "(?:(?<=" W ")(?!" W ")|(?<!" W ")(?=" W "))"

const std::vector<DetectorRule> kRules = {
    {"aws_access_key", B "(?:AKIA|ASIA)[A-Z0-9]{16}" B, "AWS access key ID", nullptr},
    {"github_pat", B "ghp_[A-Za-z0-9]{36,}" B, "GitHub personal access token", nullptr},
    {"github_oauth", B "gho_[A-Za-z0-9]{36,}" B, "GitHub OAuth access token", nullptr},
    {"github_user_to_server", B "ghu_[A-Za-z0-9]{36,}" B, "GitHub user-to-server token", nullptr},
    {"github_server_to_server", B "ghs_[A-Za-z0-9]{36,}" B, "GitHub server-to-server token",
     nullptr},
    {"github_refresh", B "ghr_[A-Za-z0-9]{36,}" B, "GitHub refresh token", nullptr},
    {"gitlab_pat", B "glpat-[A-Za-z0-9_-]{20,}" B, "GitLab personal access token", nullptr},
    {"stripe_live_secret", B "sk_live_[A-Za-z0-9]{24,}" B, "Stripe live secret key", nullptr},
    {"stripe_restricted", B "rk_live_[A-Za-z0-9]{24,}" B, "Stripe restricted key", nullptr},
    {"slack_token", B "xox[abprs]-[A-Za-z0-9-]{20,}" B, "Slack API token", nullptr},
    {"anthropic_key", B "sk-ant-[A-Za-z0-9_-]{40,}" B, "Anthropic API key", nullptr},
    {"openai_key", B "sk-[A-Za-z0-9_-]{32,}" B, "OpenAI API key", nullptr},
    // The bare "PRIVATE KEY" label (unencrypted PKCS#8, the commonest form)
    // is a private key too, so the qualifier before it is optional.
    {"pem_private_key",
     "-----BEGIN[A-Z ]* PRIVATE KEY-----[\\s\\S]+?-----END[A-Z ]* PRIVATE KEY-----",
     "PEM-encoded private key", nullptr, "-----END[A-Z ]* PRIVATE KEY-----"},
    // Every start inside one first segment shares that segment's end and all that follows, so
    // after a failure the search skips past it: a long "eyJ-eyJ-..." run costs one pass.
    {"jwt", B "eyJ[A-Za-z0-9_-]*+(*SKIP)\\.eyJ[A-Za-z0-9_-]*\\.[A-Za-z0-9_-]+" B, "JSON Web Token",
     nullptr},
    {"credit_card", B "\\d(?:[ -]?\\d){12,18}" B, "Credit card number (Luhn-validated)",
     &is_valid_luhn},
};

#undef B
#undef W

pcre2_code* compile(std::string_view kind, std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    std::fprintf(stderr, "rule '%.*s' regex failed to compile: %s\n", int(kind.size()), kind.data(),
                 reinterpret_cast<const char*>(message));
    std::abort();
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // without JIT it still matches, only slower
  return code;
}

struct MatchData {
  pcre2_match_data* data;
  explicit MatchData(pcre2_code* code)
      : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(data); }
};

std::vector<Span> matches(pcre2_code* code, std::string_view text, std::size_t length) {
  std::vector<Span> spans;
  MatchData match(code);
  std::size_t from = 0;
  while (from <= length) {
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), length, from,
                               from == 0 ? 0 : PCRE2_NO_UTF_CHECK, match.data, nullptr);
    if (rc < 0) break;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.data);
    spans.push_back({ovector[0], ovector[1]});
    // No rule matches the empty text, so the next search starts past this one.
    from = ovector[1] > ovector[0] ? ovector[1] : ovector[0] + 1;
  }
  return spans;
}

}  // namespace

const std::vector<DetectorRule>& detector_rules() { return kRules; }

CompiledRule::CompiledRule(const DetectorRule& rule)
    : rule_(&rule), code_(compile(rule.kind, rule.pattern)) {
  if (!rule.last_end_pattern.empty()) last_end_code_ = compile(rule.kind, rule.last_end_pattern);
}

CompiledRule::~CompiledRule() {
  pcre2_code_free(static_cast<pcre2_code*>(code_));
  pcre2_code_free(static_cast<pcre2_code*>(last_end_code_));
}

CompiledRule::CompiledRule(CompiledRule&& other) noexcept
    : rule_(other.rule_), code_(other.code_), last_end_code_(other.last_end_code_) {
  other.code_ = nullptr;
  other.last_end_code_ = nullptr;
}

std::vector<Span> CompiledRule::find_all(std::string_view text) const {
  std::size_t length = text.size();
  if (last_end_code_ != nullptr) {
    const auto ends = matches(static_cast<pcre2_code*>(last_end_code_), text, length);
    if (ends.empty()) return {};
    length = ends.back().end;
  }
  return matches(static_cast<pcre2_code*>(code_), text, length);
}

const std::vector<CompiledRule>& compiled_rules() {
  static const std::vector<CompiledRule> compiled = [] {
    std::vector<CompiledRule> rules;
    rules.reserve(kRules.size());
    for (const auto& rule : kRules) rules.emplace_back(rule);
    return rules;
  }();
  return compiled;
}

std::vector<DetectorRuleSummary> catalog() {
  std::vector<DetectorRuleSummary> rows;
  for (const auto& rule : kRules)
    rows.push_back({std::string(rule.kind), std::string(rule.description)});
  return rows;
}

}  // namespace kelvo::secret_detection
