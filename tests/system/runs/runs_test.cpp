// The live tables of runs, tails, buckets and notices: pure logic.

#include <gtest/gtest.h>

#include "kelvo/base/json.h"

#include "argument_value.h"
#include "buckets.h"
#include "kelvo/base/clock.h"
#include "kelvo/runs/notices.h"
#include "kelvo/runs/registry.h"

namespace kelvo::runs {
namespace {

using JobRun = runs::Run;

// Builds the minimal run that the tests in this file start from: a shell script labelled `build`,
// running unless told otherwise, with the optional fields left unset. Each test then changes only
// the fields its rule depends on. No router, database or real notification is involved, so the
// registry, buffer, tail, bucket, notice and JSON rules are each checked by direct calls.
JobRun make_run(std::string id, RunStatus status = RunStatus::Running) {
  JobRun run;
  run.id = std::move(id);
  run.kind = RunKind::ShellScript;
  run.label = "build";
  run.status = status;
  return run;
}

// Repeats whole units and not single bytes, so a character of several bytes stays intact.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

TEST(RunRegistry, RefusesTerminalInsertsDuplicatesAndTransitionsOfFinishedRuns) {
  auto clock = std::make_shared<ManualClock>();
  RunRegistry registry(clock);
  EXPECT_EQ(registry.insert(make_run("x", RunStatus::Failed)).error().message(),
            "Validation error: cannot insert run in terminal status: Failed");
  // Pending and running both count as active, which gives the list size of 2.
  ASSERT_TRUE(registry.insert(make_run("p", RunStatus::Pending)).has_value());
  ASSERT_TRUE(registry.insert(make_run("r")).has_value());
  EXPECT_EQ(registry.list_active().size(), 2u);
  EXPECT_EQ(registry.transition("nope", RunStatus::Succeeded, {}, {}).error().message(),
            "Validation error: unknown run id: nope");

  // Moving from running to running is allowed and stores the error text. The next transition
  // passes none, which has to clear it.
  ASSERT_TRUE(registry.transition("r", RunStatus::Running, "kept?", {}).has_value());
  auto cancelled = registry.transition("r", RunStatus::Cancelled, {}, "tail").value();
  EXPECT_FALSE(cancelled.error_message.has_value());  // an absent error clears the stored one
  ASSERT_TRUE(cancelled.ended_at.has_value());
  EXPECT_EQ(registry.transition("r", RunStatus::Succeeded, {}, {}).error().message(),
            "Validation error: cannot transition terminal run: r");
  // The refused transition must leave the finished run exactly as it was.
  EXPECT_EQ(registry.get("r"), cancelled);
  // A finished run still occupies its id for as long as the registry remembers it.
  EXPECT_EQ(registry.insert(make_run("r")).error().message(),
            "Validation error: duplicate run id: r");
  EXPECT_EQ(registry.list_active().size(), 1u);
}

TEST(RunRegistry, ForgetsOnlyTheOldestFinishedRunsBeyondItsBound) {
  RunRegistry registry(std::make_shared<ManualClock>());
  ASSERT_TRUE(registry.insert(make_run("active")).has_value());
  // The `<=` makes this one run more than the bound, so exactly one, f0, has to be forgotten.
  for (std::size_t i = 0; i <= RunRegistry::kMaxFinishedRuns; ++i) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    const std::string id = "f" + std::to_string(i);
#pragma GCC diagnostic pop
    ASSERT_TRUE(registry.insert(make_run(id)).has_value());
    ASSERT_TRUE(registry.transition(id, RunStatus::Succeeded, {}, {}).has_value());
  }
  EXPECT_FALSE(registry.get("f0").has_value());
  EXPECT_TRUE(registry.get("f1").has_value());
  // This run is older than all the finished ones, but active runs are not subject to the bound.
  EXPECT_TRUE(registry.get("active").has_value());
}

TEST(OutputBuffer, KeepsTheNewestLinesWithinItsLimits) {
  OutputBuffer buffer;
  for (int i = 1; i <= 10'001; ++i) buffer.append("r", std::to_string(i));
  auto lines = buffer.snapshot("r");
  ASSERT_EQ(lines.size(), 10'000u);
  EXPECT_EQ(lines.front(), "2");
  EXPECT_EQ(lines.back(), "10001");

  // A line over 64 KiB is cut before a character it would split; bytes stay bounded.
  buffer.append("big", std::string(OutputBuffer::kMaxLineBytes - 1, 'a') + "\xC3\xA9" + "tail");
  // The two-byte character starts on the last permitted byte. Cutting at the limit would split it,
  // so the line ends one byte short.
  EXPECT_EQ(buffer.snapshot("big").front().size(), OutputBuffer::kMaxLineBytes - 1);
  // About 200 lines are far below the line limit, so here only the byte limit can force old lines
  // out.
  for (int i = 0; i < 200; ++i) buffer.append("big", std::string(OutputBuffer::kMaxLineBytes, 'b'));
  std::size_t bytes = 0;
  for (const auto& line : buffer.snapshot("big")) bytes += line.size();
  EXPECT_LE(bytes, OutputBuffer::kMaxBytes);

  EXPECT_TRUE(buffer.snapshot("none").empty());
  // Dropping the output of a run that has none must do no harm.
  buffer.drop_for_run("none");
  buffer.drop_for_run("r");
  EXPECT_TRUE(buffer.snapshot("r").empty());
}

TEST(TailOutput, IsTheLastNonBlankLineCutAt200Characters) {
  // Each character takes two bytes, so 200 of them are 400 bytes: the limit counts characters. The
  // ellipsis comes on top, so a cut tail has 201.
  const std::string e200 = repeat("\xC3\xA9", 200);
  // Trailing white space is trimmed but leading space is kept, as in `  lead`. An entry with a
  // line break inside stays one line.
  const struct {
    std::vector<std::string> lines;
    std::optional<std::string> tail;
  } cases[] = {
      {{}, std::nullopt},
      {{"  ", "", "\t"}, std::nullopt},
      {{"a", "b  ", "   ", ""}, "b"},
      {{"  lead", "\xE3\x80\x80"}, "  lead"},  // an ideographic space is white space
      {{"one\ntwo  "}, "one\ntwo"},
      {{e200}, e200},
      {{e200 + "\xC3\xA9"}, e200 + "\xE2\x80\xA6"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_tail_output(c.lines), c.tail);
}

TEST(Buckets, PutTheRunFirstAndDropWhatItReplaces) {
  auto with_subject = [](std::string id, std::optional<std::string> subject) {
    JobRun run = make_run(std::move(id), RunStatus::Succeeded);
    run.subject_id = std::move(subject);
    return run;
  };
  // Two runs share the subject s1 and two have none, so replacing by subject and replacing by id
  // give different results.
  const std::vector<JobRun> bucket = {with_subject("a", "s1"), with_subject("b", std::nullopt),
                                      with_subject("c", "s1"), with_subject("d", std::nullopt)};
  const auto ids = [](const std::vector<JobRun>& runs) {
    std::string joined;
    for (const auto& run : runs) joined += run.id;
    return joined;
  };
  // `Failure` replaces by id: adding b to abcd gives bacd. `KeptAgent` replaces by subject, and
  // having none counts as a match, so n without one removes b and d. `ScriptResult` uses the
  // subject if there is one and otherwise the id. The cap cuts last: nbd with a cap of 2 becomes
  // nb.
  const struct {
    JobRun run;
    RunBucketKind kind;
    std::size_t cap;
    std::string expected;
  } cases[] = {
      {with_subject("b", "zz"), RunBucketKind::Failure, 5, "bacd"},
      {with_subject("b", "zz"), RunBucketKind::Failure, 0, ""},
      {with_subject("n", std::nullopt), RunBucketKind::KeptAgent, 5, "nac"},
      {with_subject("n", "s1"), RunBucketKind::KeptAgent, 5, "nbd"},
      {with_subject("a", std::nullopt), RunBucketKind::ScriptResult, 5, "abcd"},
      {with_subject("b", std::nullopt), RunBucketKind::ScriptResult, 5, "bacd"},
      {with_subject("n", "s1"), RunBucketKind::ScriptResult, 5, "nbd"},
      {with_subject("n", "s1"), RunBucketKind::ScriptResult, 2, "nb"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(upsert_run_bucket(bucket, c.run, c.kind, c.cap)), c.expected) << c.run.id;
}

TEST(RunNotices, FollowTheNoticeTable) {
  // Here the ellipsis counts towards the limit, unlike in the tail: 120 characters pass unchanged,
  // 121 become 119 plus the ellipsis.
  const std::string c120 = repeat("\xE2\x82\xAC", 120);
  struct Case {
    RunKind kind;
    RunStatus status;
    bool quiet;
    std::optional<std::string> tail, error;
    // An empty title means that no notice is expected at all.
    std::optional<std::string> title, body, button;
  };
  // A failure gives a notice even for a quiet run, and its body is the tail, else the error, else
  // `(no output)`. Success gives one only for a shell script that is not quiet, with the label
  // ahead of the output. Cancelling gives none.
  const Case cases[] = {
      {RunKind::Agent, RunStatus::Failed, false, {}, "boom", "Run failed", "boom", "open"},
      {RunKind::Custom, RunStatus::Failed, true, "last", "boom", "Run failed", "last", "open"},
      {RunKind::AiChat, RunStatus::Failed, false, {}, {}, "Run failed", "(no output)", "open"},
      {RunKind::ShellScript,
       RunStatus::Succeeded,
       false,
       {},
       {},
       "Script finished",
       "build\n(no output)",
       "view-output"},
      {RunKind::ShellScript, RunStatus::Succeeded, true, {}, {}, {}, {}, {}},
      {RunKind::Agent, RunStatus::Succeeded, false, {}, {}, {}, {}, {}},
      {RunKind::ShellScript, RunStatus::Cancelled, false, {}, {}, {}, {}, {}},
      {RunKind::Custom, RunStatus::Failed, false, c120, {}, "Run failed", c120, "open"},
      {RunKind::Custom,
       RunStatus::Failed,
       false,
       c120 + "x",
       {},
       "Run failed",
       repeat("\xE2\x82\xAC", 119) + "\xE2\x80\xA6",
       "open"},
  };
  for (const auto& c : cases) {
    JobRun run = make_run("abc", c.status);
    run.kind = c.kind;
    run.quiet_success = c.quiet;
    run.tail_output = c.tail;
    run.error_message = c.error;
    auto notice = build_run_notification(run);
    // Checked before the skip below, so a missing or an unwanted notice fails instead of being
    // passed over.
    ASSERT_EQ(notice.has_value(), c.title.has_value());
    if (!notice) continue;
    EXPECT_EQ(notice->title, *c.title);
    EXPECT_EQ(notice->body, *c.body);
    EXPECT_EQ(notice->button.id, *c.button);
    EXPECT_EQ(notice->button.command_id, "open-runs");
    EXPECT_EQ(notice->button.arguments, R"({"arguments":{"id":"abc"}})");
    EXPECT_EQ(notice->owner, "runs");
    EXPECT_TRUE(notice->notification_id.starts_with("notif_"));
    EXPECT_EQ(notice->notification_id.size(), 6u + 36u);
  }
  auto failed = make_run("abc", RunStatus::Failed);
  // Two notices for the same run need different ids, since button actions are looked up by
  // notification id.
  EXPECT_NE(build_run_notification(failed)->notification_id,
            build_run_notification(failed)->notification_id);
}

TEST(RunJson, WritesEveryKeyAndReadsWhatTheFrontEndSends) {
  JobRun run = make_run("r1", RunStatus::Succeeded);
  kelvo::Json written = run;
  // An absent tail is left out, while the other four optional fields are written as null. Readers
  // must accept both forms, as the round trip below checks.
  EXPECT_FALSE(written.contains("tailOutput"));
  for (const char* key : {"errorMessage", "subjectId", "extensionId", "endedAt"})
    EXPECT_TRUE(written.at(key).is_null()) << key;
  EXPECT_EQ(written.at("kind"), "shell-script");
  const auto read_back = kelvo::testing::argument_value<JobRun>(written);
  ASSERT_TRUE(read_back) << read_back.error();
  EXPECT_EQ(*read_back, run);

  // Leaves out `quietSuccess` and the optional fields, which must be accepted. The flag then reads
  // as false.
  kelvo::Json sent = {{"id", "x"},          {"kind", "agent"}, {"label", "l"},
                      {"status", "failed"}, {"startedAt", 5},  {"cancellable", true}};
  const auto without_quiet_success = kelvo::testing::argument_value<JobRun>(sent);
  ASSERT_TRUE(without_quiet_success) << without_quiet_success.error();
  EXPECT_FALSE(without_quiet_success->quiet_success);
  struct Case {
    const char* key;
    kelvo::Json value;  // null: left out
    const char* refusal;
  };
  const Case cases[] = {
      {"cancellable", nullptr, "command read missing required key cancellable"},
      {"kind", "robot",
       "unknown variant `robot`, expected one of `ai-chat`, `shell-script`, `agent`, `custom` "
       "at value.kind"},
      {"status", 1, "invalid type: number, expected a string at value.status"},
      {"startedAt", 1.5, "invalid type: number, expected an integer at value.startedAt"},
  };
  // Each case changes one key of an input that was just accepted, so the refusal can only come
  // from that key.
  for (const auto& c : cases) {
    auto varied = sent;
    if (c.value.is_null())
      varied.erase(c.key);
    else
      varied[c.key] = c.value;
    const auto read = kelvo::testing::argument_value<JobRun>(varied);
    // A successful read counts as an empty refusal, so input accepted by mistake shows up as a
    // mismatch.
    EXPECT_EQ(read ? "" : read.error(), c.refusal) << c.key;
  }
}

}  // namespace
}  // namespace kelvo::runs
