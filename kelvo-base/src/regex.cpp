/*
 * Wraps a compiled PCRE2 pattern for searching and replacing in UTF-8 text. Both searches go
 * through match, which turns PCRE2's offset pairs into a Match, and both replacements share one
 * loop over those searches. A pattern that does not compile aborts the process, so callers must
 * pass only patterns known to be valid.
 */
#include "kelvo/base/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

namespace kelvo {

struct Regex::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;  // none: the library's limits
  ~Impl() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

Regex::Regex(std::string_view pattern) : impl_(std::make_unique<Impl>()) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                              PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
  if (impl_->code == nullptr) {
    std::fprintf(stderr, "fixed pattern does not compile at %zu\n",
                 static_cast<std::size_t>(offset));
    std::abort();
  }
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter
}

// The limit caps the work PCRE2 may spend on one match. A search that reaches it returns nullopt,
// just like no match.
Regex::Regex(std::string_view pattern, std::uint32_t match_limit) : Regex(pattern) {
  impl_->context = pcre2_match_context_create(nullptr);
  if (impl_->context == nullptr) std::abort();
  pcre2_set_match_limit(impl_->context, match_limit);
}

// Defined here because destroying the unique_ptr needs the complete Impl.
Regex::~Regex() = default;

std::optional<Regex::Match> Regex::search(std::string_view subject, std::size_t from) const {
  return match(subject, from, 0);
}

// The caller must know that the subject is valid UTF-8 and that from is at a character start; with
// the check off, PCRE2's behaviour is otherwise undefined.
std::optional<Regex::Match> Regex::search_checked(std::string_view subject,
                                                  std::size_t from) const {
  return match(subject, from, PCRE2_NO_UTF_CHECK);
}

std::optional<Regex::Match> Regex::match(std::string_view subject, std::size_t from,
                                         std::uint32_t options) const {
  struct MatchData {
    pcre2_match_data* p;
    ~MatchData() { pcre2_match_data_free(p); }
  } data{pcre2_match_data_create_from_pattern(impl_->code, nullptr)};
  if (data.p == nullptr) return std::nullopt;
  const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                             subject.size(), from, options, data.p, impl_->context);
  // No match, a subject that is not valid UTF-8, or the match limit reached.
  if (rc <= 0) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.p);
  const std::uint32_t count = pcre2_get_ovector_count(data.p);
  Match m;
  m.begin = ov[0];
  m.end = ov[1];
  m.groups.resize(count);
  // rc is one more than the highest group that matched. For (a)|(b)|(c) on "b", count is 4 and rc
  // is 3: group 1 is unset and group 3 lies beyond rc, so both keep their default.
  for (std::uint32_t i = 0; i < count && i < static_cast<std::uint32_t>(rc); ++i) {
    if (ov[2 * i] == PCRE2_UNSET) continue;
    m.groups[i] = subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]);
  }
  return m;
}

namespace {

// Here copied marks how much of the subject is already in out, and from marks where to search
// next. Replacing x* with "-" in "axb" gives "-a--b-".
std::string replace(const Regex& re, std::string_view subject, bool all,
                    const std::function<std::string(const Regex::Match&)>& fn) {
  std::string out;
  std::size_t copied = 0;
  std::size_t from = 0;
  while (from <= subject.size()) {
    // The first search validates the whole subject, so later ones skip that cost; from stays on a
    // character boundary. An invalid subject finds no match and comes back unchanged.
    auto m = from == 0 ? re.search(subject, 0) : re.search_checked(subject, from);
    if (!m) break;
    out.append(subject, copied, m->begin - copied);
    out += fn(*m);
    copied = m->end;
    if (!all) break;
    // An empty match must still move on, by one whole UTF-8 character.
    if (m->end == m->begin) {
      if (m->end >= subject.size()) break;
      std::size_t next = m->end + 1;
      // Continuation bytes have the form 10xxxxxx: "é" is C3 A9, so next moves from 1 to 2.
      while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) {
        ++next;
      }
      out.append(subject, m->end, next - m->end);
      copied = next;
      from = next;
    } else {
      from = m->end;
    }
  }
  if (copied < subject.size()) out.append(subject, copied);
  return out;
}

}  // namespace

std::string Regex::replace_all(std::string_view subject,
                               const std::function<std::string(const Match&)>& fn) const {
  return replace(*this, subject, true, fn);
}

std::string Regex::replace_first(std::string_view subject,
                                 const std::function<std::string(const Match&)>& fn) const {
  return replace(*this, subject, false, fn);
}

}  // namespace kelvo
