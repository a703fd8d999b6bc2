// Redaction of injected values and their encoded forms from replies.

#include "redactor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <random>
#include <string>
#include <vector>

#include "kelvo/base/json.h"
#include "kelvo/base/utf8.h"
#include "needle_forms.h"

namespace kelvo::network {
namespace {

// Checks how secret values and their encoded forms are replaced by a marker: first against tables
// of fixed answers and a JSON reply, then against a slower scan that tries needle after needle.
// expect_as_reference joins the two sides, giving the redactor the raw values and the reference
// scan their expanded forms, and demands equal results from redact_str and occurs_in. Handmade
// bodies cover known hard cases, and seeded random ones cover mixtures of them.
TEST(RedactorTest, EveryFormOfEveryValueBecomesTheMarker) {
  // The second value holds a slash, a space, a plus and a quote, so that its percent-encoded, JSON
  // and Base64 forms all differ from the raw text.
  const Redactor redactor({"abc123XYZ789", "a/b c+d\"e"});
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"token abc123XYZ789 end", "token [REDACTED] end"},
      {"YWJjMTIzWFlaNzg5", "[REDACTED]"},  // Base64, no padding needed
      {"abc123XYZ789abc123XYZ789", "[REDACTED][REDACTED]"},
      {"a/b c+d\"e", "[REDACTED]"},
      {"a%2Fb%20c%2Bd%22e", "[REDACTED]"},  // set A
      {"a%2fb%20c%2bd%22e", "[REDACTED]"},
      {"a\\/b c+d\\\"e", "a\\/b c+d\\\"e"},  // the JSON writer leaves the solidus alone
      {"a/b c+d\\\"e", "[REDACTED]"},
      {"YS9iIGMrZCJl", "[REDACTED]"},  // standard Base64
      {"[REDACTED]abc123XYZ789", "[REDACTED][REDACTED]"},
      {"[REDACTED", "[REDACTED"},
      {"", ""},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(redactor.redact_str(input), expected) << input;
  // Empty values must yield no needle, since an empty needle would match at every position.
  EXPECT_EQ(Redactor({"", ""}).redact_str("anything"), "anything");
  EXPECT_EQ(Redactor({}).needle_count(), 0u);
}

TEST(RedactorTest, LongestNeedleWinsAndMarkersAreNeverSearchedAgain) {
  // One value is a prefix of the other. Were the shorter one taken first, "-extended" would stay
  // readable after the marker.
  const Redactor redactor({"secretvalue", "secretvalue-extended"});
  EXPECT_EQ(redactor.redact_str("xsecretvalue-extendedx"), "x[REDACTED]x");
  // A needle that would begin inside an existing marker is not looked for there.
  const Redactor inside({"ACTED]tail"});
  // The needle would begin at offset 4, inside the marker. The marker is passed over as a whole,
  // 10 bytes, and the remaining "tail" does not start the needle.
  EXPECT_EQ(inside.redact_str("[REDACTED]tail"), "[REDACTED]tail");
}

TEST(RedactorTest, EnvelopeRedactsKeysAndStringsOnly) {
  const Redactor redactor({"sk-12345678"});
  // The Base64 form is expected to vanish together with its padding sign, and the bare number and
  // the booleans must keep their type and value.
  kelvo::Json reply = kelvo::Json::parse(
      R"({"body":"got sk-12345678","headers":{"sk-12345678":"x","a":"c2stMTIzNDU2Nzg="},)"
      R"("list":["sk-12345678",12345678,true],"ok":true,"status":200})");
  redactor.redact_envelope(reply);
  EXPECT_EQ(reply.dump(),
            R"({"body":"got [REDACTED]","headers":{"[REDACTED]":"x","a":"[REDACTED]"},)"
            R"("list":["[REDACTED]",12345678,true],"ok":true,"status":200})");
  // Both keys turn into "k-[REDACTED]". One member is left, holding the value of the later one, 2.
  kelvo::Json clash = kelvo::Json::parse(R"({"k-sk-12345678":1,"k-c2stMTIzNDU2Nzg":2})");
  redactor.redact_envelope(clash);
  EXPECT_EQ(clash.dump(), R"({"k-[REDACTED]":2})");
}

// The redactor as it was before the automaton, one search per needle: the
// reference that every answer of the automaton must equal.
class OneSearchPerNeedle {
 public:
  // Files each needle under its first byte and notes which first bytes and byte pairs can open
  // one. Needles must not be empty, since front() is read unconditionally.
  explicit OneSearchPerNeedle(std::vector<std::string> needles) {
    // Longest first, and the buckets are filled in this order, so the first hit in a bucket is
    // also the longest.
    std::stable_sort(needles.begin(), needles.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& needle : needles) {
      // Without the cast a byte from 0x80 up could become a negative index where char is signed.
      const auto first = static_cast<unsigned char>(needle.front());
      buckets_[first].push_back(needle);
      starts_[first] = true;
      // A needle of one byte has no second byte to pair, so it gets a flag of its own.
      if (needle.size() == 1) {
        single_[first] = true;
      } else {
        // The first byte is the high half of the index: "ab" sets bit 0x61 * 256 + 0x62 = 24930.
        pairs_.set(first << 8 | static_cast<unsigned char>(needle[1]));
      }
    }
    // The marker's first byte has to stop the plain run too, or a marker would be copied as
    // ordinary text and its inside searched.
    starts_[static_cast<unsigned char>(kRedactedMarker.front())] = true;
  }

  // Takes at each position the first that applies: a run of plain bytes, a marker, the longest
  // needle, or one character. Each branch moves on by at least one byte, so the loop ends. With
  // needle "abc", "xabcy" gives "x", the marker and "y".
  std::string redact_str(std::string_view text) const {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
      // Only ASCII bytes that open nothing are copied in bulk. Bytes from 0x80 up are left to the
      // decoder below, which steps over whole characters.
      std::size_t plain = at;
      while (plain < text.size() && static_cast<unsigned char>(text[plain]) < 0x80 &&
             !starts_[static_cast<unsigned char>(text[plain])])
        ++plain;
      if (plain > at) {
        out.append(text.substr(at, plain - at));
        at = plain;
        continue;
      }
      const std::string_view rest = text.substr(at);
      // Comes before the needles, so one that starts with "[" cannot cut into an existing marker.
      if (rest.starts_with(kRedactedMarker)) {
        out += kRedactedMarker;
        at += kRedactedMarker.size();
        continue;
      }
      bool matched = false;
      if (may_start_at(text, at)) {
        for (const auto& needle : buckets_[static_cast<unsigned char>(text[at])]) {
          if (rest.starts_with(needle)) {
            out += kRedactedMarker;
            at += needle.size();
            matched = true;
            break;
          }
        }
      }
      if (matched) continue;
      // A byte that does not decode counts as a character of one byte, and the length is capped at
      // the end of the text. Stepping by whole characters means a needle "\xa9x" is not found
      // inside "\xc3\xa9x".
      const auto point = utf8::decode(text, at);
      const std::size_t length = std::min(point ? point->length : 1, text.size() - at);
      out.append(text.substr(at, length));
      at += length;
    }
    return out;
  }

  // Tries every byte offset and skips neither characters nor markers. It can therefore report a
  // needle that redact_str leaves alone, such as "\xa9x" in "\xc3\xa9x". Empty input gives false.
  bool occurs_in(std::string_view bytes) const {
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      if (!may_start_at(bytes, at)) continue;
      for (const auto& needle : buckets_[static_cast<unsigned char>(bytes[at])])
        if (bytes.substr(at).starts_with(needle)) return true;
    }
    return false;
  }

 private:
  // False rules out every needle at this offset; true is only a hint, and the caller still
  // compares in full. At the last byte just a one-byte needle can fit, so the second byte is read
  // only if it exists. `at` must lie inside the text.
  bool may_start_at(std::string_view text, std::size_t at) const {
    const auto first = static_cast<unsigned char>(text[at]);
    return single_[first] ||
           (at + 1 < text.size() && pairs_[first << 8 | static_cast<unsigned char>(text[at + 1])]);
  }

  std::array<std::vector<std::string>, 256> buckets_;
  // The braces matter: without them the flags would start with indeterminate values.
  std::array<bool, 256> starts_{};
  std::bitset<65536> pairs_;
  std::array<bool, 256> single_{};
};

// The views borrow from `values`, which outlives both scanners here. Bodies are printed escaped,
// as they may hold zero bytes and broken characters.
void expect_as_reference(const std::vector<std::string>& values, const std::string& body) {
  const std::vector<std::string_view> views(values.begin(), values.end());
  const Redactor redactor(views);
  const OneSearchPerNeedle reference(needle_forms(views));
  EXPECT_EQ(redactor.redact_str(body), reference.redact_str(body)) << testing::PrintToString(body);
  EXPECT_EQ(redactor.occurs_in(body), reference.occurs_in(body)) << testing::PrintToString(body);
}

TEST(RedactorTest, AnswersAsTheOneSearchPerNeedleScanOnHardBodies) {
  // The two values share their first six characters, so the scan has to tell them apart late. The
  // escaped question mark breaks up a sequence that compilers with trigraphs read as a closing
  // brace.
  const std::vector<std::string> bench_like = {"sk-1000 live/Q9!z\"k????\?>>>>>0a",
                                               "sk-1001 live/Q9!z\"k????\?>>>>>7919"};
  // Even rounds put a two-byte character after each form; odd rounds leave the forms touching.
  std::string every_form_many_times;
  for (int round = 0; round < 50; ++round)
    for (const auto& form : needle_forms({bench_like[0], bench_like[1]}))
      every_form_many_times += form + (round % 2 ? "" : "\xc3\xa9");
  // Expected of both sides, for instance: with "abcd" and "cdef" the first six letters become the
  // marker and "ef", because the earlier match uses up "cd"; with "aaa", ten letters give three
  // markers and one "a". The last body opens with zero bytes and a form that lacks its first seven
  // bytes.
  const struct {
    std::vector<std::string> values;
    std::string body;
  } cases[] = {
      {{"abc", "abcdef"}, "abcdefabcdeabcabcdef"},  // one value a prefix of another
      {{"abcd", "cdef"}, "abcdefxcdefabcd"},        // overlapping values
      {{"ab", "ba"}, "abababbababa"},               // adjacent and overlapping matches
      {{"aaa"}, "aaaaaaaaaa"},
      {{"ACTED]tail", "RED"}, "[REDACTED]tail [REDACTEDtail [RED"},
      {{"\xa9x"}, "caf\xc3\xa9x \xa9x \xc3x"},  // never from inside a character
      {{"abc"}, ""},
      {{}, "abc"},
      {bench_like, every_form_many_times},
      {bench_like, std::string(4096, '\0') + every_form_many_times.substr(7)},
  };
  for (const auto& [values, body] : cases) expect_as_reference(values, body);
}

TEST(RedactorTest, AnswersAsTheOneSearchPerNeedleScanOnRandomBodies) {
  // Small pieces, so that values share prefixes and overlap, and bodies mix
  // their forms with markers, broken markers, characters of every length and stray bytes.
  const std::vector<std::string> pieces = {"a",
                                           "b",
                                           "ab",
                                           "%",
                                           "2F",
                                           "[",
                                           "RED",
                                           "ACTED",
                                           "]",
                                           "\"",
                                           "\\",
                                           "=",
                                           "/",
                                           "+",
                                           " ",
                                           "c2",
                                           "\xc3\xa9",
                                           "\xe2\x82\xac",
                                           "\xf0\x9f\x98\x80",
                                           "\xc3",
                                           "\xff",
                                           std::string(1, '\0')};
  // The fixed seed repeats the same bodies on each run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 random(74);
  // Gives 0 to n - 1. n must be at least 1, as n - 1 would wrap around for 0.
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  for (int round = 0; round < 1500; ++round) {
    // One to four values of one to five pieces each, so no value is empty.
    std::vector<std::string> values(1 + pick(4));
    for (auto& value : values)
      for (std::size_t i = 0, n = 1 + pick(5); i < n; ++i) value += pieces[pick(pieces.size())];
    const std::vector<std::string_view> views(values.begin(), values.end());
    const auto forms = needle_forms(views);
    std::string body;
    // The length, 0 to 39 parts, is drawn once in the initialiser; in the condition it would be
    // drawn anew at each step.
    for (std::size_t i = 0, n = pick(40); i < n; ++i) {
      // Whole forms, cut forms and markers come up one time in five each, single pieces twice in
      // five.
      switch (pick(5)) {
        case 0:
          body += forms[pick(forms.size())];
          break;
        case 1: {
          const auto& form = forms[pick(forms.size())];
          // The cut may leave nothing, the entire form, or part of a character.
          body += form.substr(0, pick(form.size() + 1));
          break;
        }
        case 2:
          body += pick(2) ? std::string(kRedactedMarker) : "[REDACT";
          break;
        default:
          body += pieces[pick(pieces.size())];
      }
    }
    expect_as_reference(values, body);
  }
}

TEST(RedactorTest, FindsNeedlesAtAnyByteOffsetOfBinaryBodies) {
  const Redactor redactor({"sk-12345678"});
  // The length is given because the literal holds a zero byte, at which the string would otherwise
  // end. The needle then starts at offset 6.
  EXPECT_TRUE(redactor.occurs_in(std::string("\x89PNG\0\xff", 6) + "sk-12345678"));
  // The literal is split since "c2" are hex digits and would be read as part of the escape before
  // them.
  EXPECT_TRUE(
      redactor.occurs_in("\xff\xfe"
                         "c2stMTIzNDU2Nzg"));
  // One character short of the value, which must not count.
  EXPECT_FALSE(redactor.occurs_in("\xff\xfe sk-1234567"));
}

}  // namespace
}  // namespace kelvo::network
