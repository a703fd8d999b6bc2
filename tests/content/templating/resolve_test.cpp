// Template resolution on counted sources: what each placeholder becomes, what
// is read for it, and that inserted text cannot pull the clipboard or the
// selection in.

#include <gtest/gtest.h>

#include "kelvo/templating/templating.h"

namespace kelvo::templating {
namespace {

// 14:05:09.123 on Friday 7 March 2025, at UTC.
LocalDateTime fixed_now() {
  return date_time_at_offset(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1741356309123)), 0);
}

struct CountedSources {
  int clock_reads = 0, clipboard_reads = 0, selection_reads = 0, uuids = 0;
  std::optional<std::string> clipboard = "CLIP";
  std::optional<std::string> selection = "SEL";

  TemplateSources sources() {
    return {
        [this] {
          ++clock_reads;
          return fixed_now();
        },
        [this] {
          ++clipboard_reads;
          return clipboard;
        },
        [this] {
          ++selection_reads;
          return selection;
        },
        [this] {
          ++uuids;
          return std::string("0a1b2c3d-0000-4000-8000-00000000000") + std::to_string(uuids);
        },
    };
  }

  std::string resolve(std::string_view text, TemplateContext context = {}) {
    auto resolved = resolve_template(text, context, sources());
    EXPECT_TRUE(resolved) << text;
    return resolved.value_or("<error>");
  }
};

TEST(ResolveTemplate, Placeholders) {
  struct Case {
    std::string text;
    TemplateContext context;
    std::string expected;
  };
  const TemplateContext query_and_trigger{"q", "t"};
  const Case cases[] = {
      {"", {}, ""},
      {"Hello", {}, "Hello"},
      {"{trigger} {Trigger}", {}, "{trigger} {Trigger}"},
      {"{trigger} {Trigger} {query} {Query} {Argument}", query_and_trigger, "t t q q q"},
      {"{argument} {Uuid} {CLIPBOARD}", query_and_trigger, "{argument} {Uuid} {CLIPBOARD}"},
      // An inserted query is still subject to the date step.
      {"{query}", {"{date}", {}}, "3/7/2025"},
      {"{Date}|{DATE}|{date}", {}, "3/7/2025|3/7/2025|3/7/2025"},
      {"{time}", {}, "2:05:09 PM"},
      {"{datetime}|{date-time}|{Date & Time}",
       {},
       "3/7/2025, 2:05:09 PM|3/7/2025, 2:05:09 PM|3/7/2025, 2:05:09 PM"},
      {"{date  &  time}", {}, "3/7/2025, 2:05:09 PM"},
      {"{date&time}", {}, "{date&time}"},
      {"{weekday} {Day} {WeekDay}", {}, "Friday Friday Friday"},
      // The Kelvin sign folds to "k" under Unicode case folding: "wee\u212Aday" is a kind
      // the defaults do not list, so it gets the date default.
      {"{wee\u212Aday}", {}, "3/7/2025"},
      {"{Date FORMAT=YYYY}", {}, "{Date FORMAT=YYYY}"},
      {"{date format=}", {}, "{date format=}"},
      {"{date format=''}|{date format='   '}", {}, "3/7/2025|3/7/2025"},
      {"{time format=YYYY}", {}, "2025"},
      {"{date format='dd.MM.yyyy'}", {}, "07.03.2025"},
      {"{date format=\"MMMM d 'at' h:mm a\"}", {}, "March 7 at 2:05 PM"},
      {"{date format=YYYY}}", {}, "2025}"},
      {"{date format=SSS}", {}, "123"},
      {"{date format='%-d'}", {}, "%-%-d"},
      {"{date format=%Q}", {}, "%Q"},
      {"{clipboard} {Clipboard} {clipboard-text} {Clipboard Text}", {}, "CLIP CLIP CLIP CLIP"},
      {"{selection} {Selection} {selected-text} {Selected Text}", {}, "SEL SEL SEL SEL"},
  };
  for (const auto& c : cases) {
    CountedSources counted;
    EXPECT_EQ(counted.resolve(c.text, c.context), c.expected) << c.text;
  }
}

TEST(ResolveTemplate, ReadsOnlyWhatTheTextAsksFor) {
  CountedSources counted;
  counted.resolve("Hello");
  EXPECT_EQ(counted.clock_reads + counted.clipboard_reads + counted.selection_reads, 0);

  counted.resolve("{nothing}");
  EXPECT_EQ(counted.clock_reads, 1);  // a brace asks for the clock, once
  EXPECT_EQ(counted.clipboard_reads + counted.selection_reads, 0);

  counted.resolve("{date} {time} {clipboard} {clipboard} {selection}");
  EXPECT_EQ(counted.clock_reads, 2);
  EXPECT_EQ(counted.clipboard_reads, 1);
  EXPECT_EQ(counted.selection_reads, 1);
}

TEST(ResolveTemplate, UnreadableSourcesLeaveTheirPlaceholders) {
  CountedSources counted;
  counted.clipboard.reset();
  counted.selection.reset();
  EXPECT_EQ(counted.resolve("{clipboard}/{selection}"), "{clipboard}/{selection}");
  counted.clipboard = "";
  EXPECT_EQ(counted.resolve("[{clipboard}]"), "[]");
}

TEST(ResolveTemplate, OneUuidPerResolution) {
  CountedSources counted;
  EXPECT_EQ(counted.resolve("{uuid}-{UUID}"),
            "0a1b2c3d-0000-4000-8000-000000000001-0a1b2c3d-0000-4000-8000-000000000001");
  EXPECT_EQ(counted.resolve("{uuid}", {"abc", {}}), "0a1b2c3d-0000-4000-8000-000000000002");
  // A query that parses as a UUID is taken as written, in any of the accepted forms.
  for (std::string query :
       {"6BA7B810-9DAD-11D1-80B4-00C04FD430C8", "6ba7b8109dad11d180b400c04fd430c8",
        "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8"})
    EXPECT_EQ(counted.resolve("{uuid}|{UUID}", {query, {}}), query + "|" + query);
  EXPECT_EQ(counted.uuids, 2);
  // Near misses get a fresh one.
  for (std::string query :
       {"6ba7b810-9dad-11d1-80b4-00c04fd430c", "6ba7b810_9dad_11d1_80b4_00c04fd430c8",
        "(6ba7b810-9dad-11d1-80b4-00c04fd430c8)"})
    EXPECT_NE(counted.resolve("{uuid}", {query, {}}), query);
}

// Text from outside (the query, the trigger, the clipboard, the selection)
// may still hold date and UUID placeholders, but never causes a clipboard or
// selection read, and its clipboard or selection placeholders stay as text.
TEST(ResolveTemplate, InsertedTextNeverReadsTheClipboardOrSelection) {
  CountedSources counted;
  EXPECT_EQ(counted.resolve("{query}", {"{clipboard} {selection} {date}", {}}),
            "{clipboard} {selection} 3/7/2025");
  EXPECT_EQ(counted.clipboard_reads + counted.selection_reads, 0);

  EXPECT_EQ(counted.resolve("{trigger}", {{}, "{selection}"}), "{selection}");
  EXPECT_EQ(counted.selection_reads, 0);

  // The template's own placeholder is filled; the copy the query brought is not.
  EXPECT_EQ(counted.resolve("{clipboard} {query}", {"{clipboard}", {}}), "CLIP {clipboard}");
  EXPECT_EQ(counted.clipboard_reads, 1);

  // A clipboard holding the last expansion does not expand again.
  counted.clipboard = "{selection} {clipboard}";
  EXPECT_EQ(counted.resolve("{clipboard}"), "{selection} {clipboard}");
  EXPECT_EQ(counted.selection_reads, 0);

  // A placeholder put together from template text and inserted text is not the template's.
  EXPECT_EQ(counted.resolve("{clip{query}", {"board}", {}}), "{clipboard}");
  EXPECT_EQ(counted.clipboard_reads, 2);
}

TEST(ResolveTemplate, TheResolvedTextIsCapped) {
  CountedSources counted;
  const std::string query(1 << 20, 'q');
  std::string many;
  for (int i = 0; i < 17; ++i) many += "{query}";
  auto resolved = resolve_template(many, {query, {}}, counted.sources());
  ASSERT_FALSE(resolved);
  EXPECT_NE(resolved.error().message().find("exceeds"), std::string::npos);
  std::string sixteen;
  for (int i = 0; i < 15; ++i) sixteen += "{query}";
  EXPECT_TRUE(resolve_template(sixteen, {query, {}}, counted.sources()));
}

TEST(ResolveTemplate, MalformedPlaceholdersStayAsText) {
  CountedSources counted;
  std::string unclosed;
  while (unclosed.size() < (1 << 20)) unclosed += "{date format=a";
  EXPECT_EQ(counted.resolve(unclosed), unclosed);
  std::string braces(1 << 20, '{');
  EXPECT_EQ(counted.resolve(braces), braces);
  EXPECT_EQ(counted.resolve("{{date}}"), "{3/7/2025}");
  // An unclosed quote is an unquoted pattern that starts with the quote.
  EXPECT_EQ(counted.resolve("{date format=\"YYYY}"), "\"2025");
  const std::string bad = "{date} \xff";
  EXPECT_EQ(counted.resolve(bad), bad);  // not UTF-8: no date match is attempted
}

}  // namespace
}  // namespace kelvo::templating
