// The feedback channel as plain data: ordered insertion and promotion,
// damping of light notices on the caller's clock, de-duplication of other
// diagnostics, owner checks, progress updates and finishes, and the bounds
// that keep a flood from growing it.

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>

#include "feedback_channel.h"
#include "kelvo/base/json.h"

namespace kelvo::feedback {
namespace {

using S = FeedbackSeverity;

FeedbackDraft draft(S severity, std::string kind = "k",
                    FeedbackSource source = FeedbackSource::Frontend) {
  FeedbackDraft out;
  out.source = source;
  out.kind = std::move(kind);
  out.severity = severity;
  return out;
}

// Sets the owner id as well as the extension source, because the owner checks compare the id and
// not the source.
FeedbackDraft owned(S severity, std::string owner, std::string kind = "k") {
  FeedbackDraft out = draft(severity, std::move(kind), FeedbackSource::Extension);
  out.extension_id = std::move(owner);
  return out;
}

class FeedbackChannelTest : public ::testing::Test {
 protected:
  // Calls without a time all happen at 10,000, so two light drafts with the same source and kind
  // fall into one damping window. An id comes back even when the item was dropped, so a test that
  // needs the item has to look for it.
  std::string publish(FeedbackDraft d, std::int64_t at = 10'000) {
    auto id = channel_.publish(std::move(d), at);
    EXPECT_TRUE(id);
    return id ? *id : "";
  }
  // The outer layer of current() tells whether the call worked and the inner one whether an item
  // is shown; both have to be checked before the id can be read.
  std::string current_id() {
    auto current = channel_.current();
    return current && *current ? (*current)->id : "none";
  }
  FeedbackChannelState channel_;
};

TEST_F(FeedbackChannelTest, IdsCountEveryPublishEvenDroppedOnes) {
  EXPECT_EQ(publish(draft(S::Info)), "feedback-1");
  EXPECT_EQ(publish(draft(S::Info)), "feedback-2") << "a damped repeat still uses a number";
  EXPECT_EQ(current_id(), "feedback-1");
}

TEST(FeedbackChannelOrderTest, InsertionKeepsLevelsNonIncreasingAndArrivalWithinALevel) {
  struct Case {
    const char* name;
    std::vector<S> published;  // ids feedback-1, feedback-2, ... in this order
    std::vector<int> shown;    // current then queue, by publish number
  };
  // In the second case the error is shown, and warning 2 and info 3 wait. Warning 4 goes behind 2,
  // which has the same level, and in front of 3, which gives 1, 2, 4, 3.
  const Case cases[] = {
      {"an error pushes the info back to the front", {S::Info, S::Error}, {2, 1}},
      {"a warning lands between a warning and an info",
       {S::Error, S::Warning, S::Info, S::Warning},
       {1, 2, 4, 3}},
      {"success and info share a level", {S::Success, S::Info}, {1, 2}},
      {"progress waits behind everything", {S::Progress, S::Info, S::Progress}, {2, 1, 3}},
      {"fatal goes first", {S::Warning, S::Error, S::Fatal}, {3, 2, 1}},
  };
  for (const auto& c : cases) {
    FeedbackChannel channel;
    int n = 0;
    for (S severity : c.published) {
      ++n;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
      // Each item gets its own kind, and the publishes are 100 seconds apart, so neither damping
      // nor de-duplication removes one and the order alone is tested.
      FeedbackDraft d = draft(severity, "k" + std::to_string(n));
#pragma GCC diagnostic pop
      channel.publish({"feedback-" + std::to_string(n), d}, 100'000 * n);
    }
    std::vector<int> shown;
    // The prefix "feedback-" is 9 characters long, so the cut leaves the publish number.
    if (channel.current()) shown.push_back(std::stoi(channel.current()->id.substr(9)));
    for (const auto& item : channel.queue()) shown.push_back(std::stoi(item.id.substr(9)));
    EXPECT_EQ(shown, c.shown) << c.name;
  }
}

// g++ 12 places this false positive (GCC bug 105329) at the test's closing brace.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
TEST(FeedbackChannelDampingTest, LightRepeatsWithinASecondAreDropped) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::int64_t, FeedbackDraft>> publishes;
    std::size_t kept;
  };
  const auto info = [](FeedbackSource source = FeedbackSource::Frontend) {
    return draft(S::Info, "k", source);
  };
  // Source and kind are the same as in a plain info, and only the context and the owner differ. It
  // is damped all the same, because the key is made of source and kind.
  FeedbackDraft with_context = info();
  with_context.context["x"] = "y";
  with_context.extension_id = "e";
  // The window counts from the last notice that was kept. With 1000, 1500 and 2000 the second is
  // dropped, and the third is kept because 2000 - 1000 reaches the limit. When the clock goes back
  // from 5000 to 3000, the negative age counts as 0, so notices are dropped until 6000.
  const Case cases[] = {
      {"999 ms later: dropped", {{1000, info()}, {1999, info()}}, 1},
      {"1000 ms later: kept", {{1000, info()}, {2000, info()}}, 2},
      {"a dropped one does not move the window",
       {{1000, info()}, {1500, info()}, {2000, info()}},
       2},
      {"another source is another key",
       {{1000, info()}, {1001, info(FeedbackSource::Extension)}},
       2},
      {"context and owner are not part of the key", {{1000, info()}, {1001, with_context}}, 1},
      {"success shares the rule", {{1000, draft(S::Success)}, {1500, draft(S::Success)}}, 1},
      {"a clock gone back drops until it passes again",
       {{5000, info()}, {3000, info()}, {5999, info()}, {6000, info()}},
       2},
  };
  for (const auto& c : cases) {
    FeedbackChannel channel;
    int n = 0;
    // Damping reads the time passed in, not a real clock, so the edge at exactly 1000 ms can be
    // tested without waiting.
    for (const auto& [at, d] : c.publishes) channel.publish({"f" + std::to_string(++n), d}, at);
    EXPECT_EQ((channel.current() ? 1u : 0u) + channel.queue().size(), c.kept) << c.name;
  }
}
#pragma GCC diagnostic pop

TEST(FeedbackChannelDedupTest, OnlyDiagnosticsThatDifferInNothingButRetryableAreDropped) {
  FeedbackChannel channel;
  FeedbackDraft error = draft(S::Error);
  // The error takes the current place and keeps it, so every later item in this test shows up in
  // the queue size.
  channel.publish({"f1", error}, 0);
  FeedbackDraft warning = draft(S::Warning);
  warning.context["file"] = "a";
  channel.publish({"f2", warning}, 0);
  FeedbackDraft retryable = warning;
  retryable.retryable = true;
  channel.publish({"f3", retryable}, 0);
  EXPECT_EQ(channel.queue().size(), 1u) << "same warning, only retryable differs";
  FeedbackDraft other_file = warning;
  other_file.context["file"] = "b";
  channel.publish({"f4", other_file}, 0);
  EXPECT_EQ(channel.queue().size(), 2u);
  // Two identical items are published on purpose. Carrying progress exempts them from the
  // comparison, so the queue grows from 2 to 4.
  FeedbackDraft progress = draft(S::Progress);
  progress.progress = FeedbackProgress{"p", {}, {}};
  channel.publish({"f5", progress}, 0);
  channel.publish({"f6", progress}, 0);
  EXPECT_EQ(channel.queue().size(), 4u) << "progress items are never de-duplicated";
  // The repeat equals the item on show, not one in the queue, so the comparison has to cover the
  // current item too.
  channel.publish({"f7", error}, 0);
  EXPECT_EQ(channel.current()->id, "f1") << "a repeat of the current item is dropped";
  EXPECT_EQ(channel.queue().size(), 4u);
}

TEST_F(FeedbackChannelTest, OwnersGuardDismissalsUpdatesAndFinishes) {
  // The info is shown and the progress item waits behind it. This lets the last step prove that a
  // dismissal moves the queue up.
  const std::string current = publish(owned(S::Info, "ext"));
  const std::string unowned = publish(draft(S::Progress));
  EXPECT_EQ(*channel_.dismiss_owned(current, std::string("other")), false);
  // A caller that names itself can touch only items carrying its own id, and an item without an
  // owner matches no name.
  EXPECT_EQ(*channel_.dismiss_owned(unowned, std::string("ext")), false) << "no owner to match";
  EXPECT_EQ(*channel_.dismiss_owned("feedback-99", std::nullopt), true) << "nothing to refuse";
  EXPECT_EQ(current_id(), current);
  EXPECT_EQ(*channel_.update_progress(current, std::string("other"), {"t", 1, 2}), false);
  // Without a caller name the owner check is skipped, so the update goes through although the item
  // belongs to "ext".
  EXPECT_EQ(*channel_.update_progress(current, std::nullopt, {"t", 1, 2}), true);
  auto shown = channel_.current();
  ASSERT_TRUE(shown && *shown);
  EXPECT_EQ((*shown)->fields.severity, S::Info) << "severity and place stay";
  EXPECT_EQ((*shown)->fields.progress, (FeedbackProgress{"t", 1, 2}));
  // Finishing an unknown id answers false, whereas dismissing one answers true: there is no item
  // left that could take the new severity.
  EXPECT_EQ(*channel_.finish_progress("feedback-99", std::nullopt, S::Error, "x", {}), false);
  EXPECT_EQ(*channel_.dismiss_owned(current, std::string("ext")), true);
  EXPECT_EQ(current_id(), unowned) << "the front of the queue moves up";
}

TEST_F(FeedbackChannelTest, FinishingReordersByTheNewSeverity) {
  // The info is shown first and the job waits behind it. Finishing the job as an error raises its
  // level, so it takes the current place and the info goes back to the front of the queue.
  const std::string info = publish(draft(S::Info));
  FeedbackDraft work = draft(S::Progress, "progress");
  work.progress = FeedbackProgress{"copying", 1, 9};
  // The finish below passes no detail, so this old text must be gone afterwards. In the context
  // only "message" is replaced, and "keep" survives.
  work.developer_detail = "old detail";
  work.context["message"] = "old";
  work.context["keep"] = "me";
  const std::string job = publish(work);
  ASSERT_EQ(*channel_.finish_progress(job, std::nullopt, S::Error, "Copy failed", {}), true);
  auto shown = channel_.current();
  ASSERT_TRUE(shown && *shown);
  EXPECT_EQ((*shown)->id, job);
  // Comparing the whole JSON text also fixes the order of the members and shows that empty fields
  // are written as null instead of being left out.
  EXPECT_EQ(item_json(**shown).dump(),
            R"({"id":"feedback-2","source":"frontend","kind":"progress","severity":"error",)"
            R"("retryable":false,"context":{"keep":"me","message":"Copy failed"},)"
            R"("developerDetail":null,"extensionId":null,"retryActionId":null,)"
            R"("reportActionId":null,"progress":null})");
  // Dismissing the finished job shows that the info was put back in the queue and not lost when
  // the job overtook it.
  ASSERT_TRUE(channel_.dismiss(job));
  EXPECT_EQ(current_id(), info);
}

TEST_F(FeedbackChannelTest, DisablingAnExtensionTakesOnlyItsItems) {
  const std::string mine = publish(owned(S::Error, "ext", "a"));
  publish(owned(S::Warning, "ext", "b"));
  const std::string theirs = publish(owned(S::Warning, "other", "c"));
  const std::string nobody = publish(draft(S::Warning, "d"));
  // One of the extension's items is shown and the other is next in the queue. Both must go before
  // another item moves up, or "b" would be shown in place of "a".
  EXPECT_EQ(*channel_.dismiss_for_extension("ext"), true);
  EXPECT_EQ(current_id(), theirs);
  EXPECT_EQ(*channel_.dismiss_for_extension("ext"), false);
  // Of the four items, "c" is shown now and "d" alone waits behind it.
  EXPECT_EQ(*channel_.sizes(), std::make_pair(std::size_t{1}, std::size_t{0}));
  static_cast<void>(mine);
  static_cast<void>(nobody);
}

// g++ 12 places this false positive (GCC bug 105329) at the test's closing brace.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
TEST(FeedbackChannelBoundsTest, AFloodKeepsTheQueueAtItsLimitAndTheMostUrgentItems) {
  FeedbackChannel channel;
  // The fatal item holds the current place throughout, so each warning below goes into the queue
  // and fills it exactly to the limit.
  channel.publish({"fatal", draft(S::Fatal, "fatal")}, 0);
  for (std::size_t i = 0; i < kQueueLimit; ++i)
    channel.publish({"w" + std::to_string(i), draft(S::Warning, "w" + std::to_string(i))}, 0);
  ASSERT_EQ(channel.queue().size(), kQueueLimit);
  // The info would belong behind all the warnings, which makes it the item that no longer fits.
  // The queue stays as it was.
  channel.publish({"late-info", draft(S::Info, "late")}, 0);
  EXPECT_EQ(channel.queue().size(), kQueueLimit);
  EXPECT_EQ(channel.queue().back().id, "w" + std::to_string(kQueueLimit - 1))
      << "an item not above the lowest level is dropped";
  // The error goes in front of the warnings, so the queue is one too long and loses its last item.
  // The back moves from w(limit - 1) to w(limit - 2).
  channel.publish({"error", draft(S::Error, "e")}, 0);
  EXPECT_EQ(channel.queue().size(), kQueueLimit);
  EXPECT_EQ(channel.queue().front().id, "error");
  EXPECT_EQ(channel.queue().back().id, "w" + std::to_string(kQueueLimit - 2))
      << "the newest item of the lowest level gave way";
  // The bound is written as i + 1 < size because size - 1 would wrap around for an empty queue.
  for (std::size_t i = 0; i + 1 < channel.queue().size(); ++i)
    EXPECT_GE(severity_level(channel.queue()[i].fields.severity),
              severity_level(channel.queue()[i + 1].fields.severity));
}
#pragma GCC diagnostic pop

// g++ 12 places this false positive (GCC bug 105329) at the test's closing brace.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
TEST(FeedbackChannelBoundsTest, OldRepeatKeysArePrunedPastTheTableLimit) {
  FeedbackChannel channel;
  // The loop includes the limit itself, so it makes one key more than the table should hold. All
  // are stamped 0 and could still damp a repeat, so none may be removed yet.
  for (std::size_t i = 0; i <= kRepeatTableLimit; ++i)
    channel.publish({"i" + std::to_string(i), draft(S::Info, "k" + std::to_string(i))}, 0);
  EXPECT_EQ(channel.repeat_keys(), kRepeatTableLimit + 1) << "none old enough yet";
  // At 1000 the old keys have reached the full window and can damp nothing more. This publish
  // finds the table over its limit and clears them, leaving its own key.
  channel.publish({"new", draft(S::Info, "fresh")}, 1000);
  EXPECT_EQ(channel.repeat_keys(), 1u) << "only the key that can still damp stays";
}
#pragma GCC diagnostic pop

// The channel as one plain ordered queue, scanned for every decision: what
// the channel's level runs and fingerprint counts must keep answering.
class PlainChannelModel {
 public:
  void publish(FeedbackItem item, std::int64_t now) {
    const auto severity = item.fields.severity;
    // Only info and success are damped by time. Other items without progress are compared with
    // everything on show or waiting, and items with progress skip both tests.
    if (severity == S::Info || severity == S::Success) {
      const auto key = std::make_pair(item.fields.source, item.fields.kind);
      const auto found = repeats_.find(key);
      // Returns before the time is stored, so a dropped repeat does not lengthen the window. The
      // lower bound of 0 makes a clock that went back count as no time passed.
      if (found != repeats_.end() && std::max<std::int64_t>(0, now - found->second) < 1000) return;
      repeats_[key] = now;
    } else if (!item.fields.progress) {
      if (current_ && is_same_diagnostic(*current_, item)) return;
      for (const auto& q : queue_)
        if (is_same_diagnostic(q, item)) return;
    }
    insert(std::move(item));
  }
  void insert(FeedbackItem item) {
    if (!current_) {
      current_ = std::move(item);
      return;
    }
    // Only a strictly higher level displaces the current item; an equal one waits its turn. The
    // displaced item can go straight to the front, because nothing in the queue ranks above it.
    if (severity_level(item.fields.severity) > severity_level(current_->fields.severity)) {
      queue_.push_front(std::move(*current_));
      current_ = std::move(item);
    } else {
      auto at = queue_.begin();
      // Walks past items of the same level too, so the new one lands behind them and arrival order
      // is kept within a level.
      while (at != queue_.end() &&
             severity_level(at->fields.severity) >= severity_level(item.fields.severity))
        ++at;
      queue_.insert(at, std::move(item));
    }
    // An insert adds one item at most, so one removal is enough. The last item is the newest of
    // the lowest level, and it may be the one just inserted.
    if (queue_.size() > kQueueLimit) queue_.pop_back();
  }
  // Drops the current item and shows the front of the queue, which is the most urgent one left
  // because the queue is sorted. With an empty queue nothing is shown.
  void promote() {
    current_.reset();
    if (queue_.empty()) return;
    current_ = std::move(queue_.front());
    queue_.pop_front();
  }
  // The pointer leads into the model itself, so a change through it is a change to the item. It
  // must not be used after an insert or a removal; an unknown id gives null.
  FeedbackItem* find(const std::string& id) {
    if (current_ && current_->id == id) return &*current_;
    for (auto& q : queue_)
      if (q.id == id) return &q;
    return nullptr;
  }
  void remove(const std::string& id) {
    if (current_ && current_->id == id) return promote();
    std::erase_if(queue_, [&](const auto& q) { return q.id == id; });
  }
  bool remove_for_extension(const std::string& owner) {
    // The queue is cleaned before the current item is looked at. In the other order promote()
    // could bring up another item of the same owner, which would then stay on show.
    bool removed =
        std::erase_if(queue_, [&](const auto& q) { return q.fields.extension_id == owner; }) > 0;
    if (current_ && current_->fields.extension_id == owner) {
      promote();
      removed = true;
    }
    return removed;
  }
  // Takes the old item out first and then inserts the new one as if it had just arrived. If a
  // shown error is finished as info while a warning waits, the warning moves up and the info goes
  // behind it. An unknown id changes nothing and gives false.
  bool replace_sorted(FeedbackItem item) {
    if (current_ && current_->id == item.id) {
      promote();
    } else if (std::erase_if(queue_, [&](const auto& q) { return q.id == item.id; }) == 0) {
      return false;
    }
    insert(std::move(item));
    return true;
  }
  std::vector<std::string> shown() const {
    std::vector<std::string> ids;
    if (current_) ids.push_back(current_->id);
    for (const auto& q : queue_) ids.push_back(q.id);
    return ids;
  }

 private:
  std::optional<FeedbackItem> current_;
  std::deque<FeedbackItem> queue_;
  // Holds the time of the last light notice kept for each source and kind. Keys are not pruned
  // here; with a clock that only moves forward, a key older than the window has no effect anyway.
  std::map<std::pair<FeedbackSource, std::string>, std::int64_t> repeats_;
};

// Lists the ids in the same order as the model's own shown(), current item first, so the two lists
// can be compared directly.
std::vector<std::string> shown(const FeedbackChannel& channel) {
  std::vector<std::string> ids;
  if (channel.current()) ids.push_back(channel.current()->id);
  for (const auto& q : channel.queue()) ids.push_back(q.id);
  return ids;
}

TEST(FeedbackChannelModelTest, RandomOperationsAnswerAsOnePlainOrderedQueue) {
  // The seed is fixed, so every run makes the same sequence and a failing step can be reproduced.
  std::mt19937 random(49);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  constexpr S kSeverities[] = {S::Progress, S::Info, S::Success, S::Warning, S::Error, S::Fatal};
  FeedbackChannel channel;
  PlainChannelModel model;
  std::int64_t now = 0;
  int published = 0;
  for (int step = 0; step < 8000; ++step) {  // publishes only from step 3000: the queue fills
    // Each step adds 0 to 699 ms, less than the damping window of 1000, so some repeats fall
    // inside it and others outside.
    now += pick(700);
    // Ids start at f1, so f0 matches no item. Ids of dropped or removed items come up as well,
    // which tests unknown ids on both sides.
    const std::string some_id = "f" + std::to_string(pick(published + 1));
    const std::string owner = "ext" + std::to_string(pick(3));
    // In the first 3000 steps, 3 of the 10 values change or remove items and the other 7 publish.
    // The fixed 9 after that leads to the default branch every time.
    switch (step < 3000 ? pick(10) : 9) {
      case 0:
        channel.remove(some_id);
        model.remove(some_id);
        break;
      case 1:
        ASSERT_EQ(channel.remove_for_extension(owner), model.remove_for_extension(owner));
        break;
      case 2: {  // a progress update, then its finish
        const FeedbackItem* found = channel.find(some_id);
        ASSERT_EQ(found == nullptr, model.find(some_id) == nullptr) << step;
        if (found == nullptr) break;
        // A copy is taken, because found points into the channel and the calls below change it.
        // The copy then gets its new severity and loses its progress, as a finished job would.
        FeedbackItem finished = *found;
        ASSERT_TRUE(channel.update_progress(some_id, FeedbackProgress{"p", 1, 2}));
        model.find(some_id)->fields.progress = FeedbackProgress{"p", 1, 2};
        finished.fields.progress.reset();
        finished.fields.severity = kSeverities[pick(6)];
        // Both sides get the same finished item and must agree that it was found; the comparison
        // after the switch then checks where it landed.
        ASSERT_EQ(channel.replace_sorted(finished), model.replace_sorted(finished));
        break;
      }
      default: {
        // The choices are kept small on purpose: 3 sources, 4 kinds, 6 severities and 3 messages
        // make damped repeats and equal diagnostics frequent.
        FeedbackDraft d;
        d.source = static_cast<FeedbackSource>(pick(3));
        d.kind = "k" + std::to_string(pick(4));
        d.severity = kSeverities[pick(6)];
        if (pick(2) == 0) d.extension_id = owner;
        if (pick(3) == 0) d.context["message"] = std::to_string(pick(3));
        if (d.severity == S::Progress) d.progress = FeedbackProgress{"work", std::nullopt, 3};
        FeedbackItem item{"f" + std::to_string(++published), std::move(d)};
        // The channel gets a copy and the model takes the original afterwards; the other way round
        // the channel would receive an item already moved from.
        channel.publish(item, now);
        model.publish(std::move(item), now);
      }
    }
    // Comparing after each step stops the test at the first operation where the two differ, before
    // later steps can hide the cause.
    ASSERT_EQ(shown(channel), model.shown()) << "step " << step;
  }
  // Proves that the run really filled the queue, so the dropping of the last item was part of the
  // comparison.
  EXPECT_EQ(channel.queue_size(), kQueueLimit);
}

TEST(FeedbackDraftTest, DraftsAreReadStrictly) {
  // The member "other" is unknown and holds an array, yet the draft is accepted: strictness
  // applies to the known members.
  EXPECT_TRUE(
      read_draft_text(R"({"source":"rust","kind":"io_failure","severity":"error","retryable":true,)"
                      R"("context":{},"developerDetail":"IO error: x","other":[1]})"));
  // Each text is paired with the word its error has to contain, so a draft refused for a different
  // reason does not pass. The faults are a repeated kind, a null context, a context value that is
  // no text, an unknown source, a missing severity and a negative count.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"source":"rust","kind":"k","severity":"info","retryable":false,"kind":"j"})", "kind"},
      {R"({"source":"rust","kind":"k","severity":"info","retryable":false,"context":null})",
       "context"},
      {R"({"source":"rust","kind":"k","severity":"info","retryable":false,"context":{"a":1}})",
       "context"},
      {R"({"source":"user","kind":"k","severity":"info","retryable":false})", "source"},
      {R"({"source":"rust","kind":"k","retryable":false})", "severity"},
      {R"({"source":"rust","kind":"k","severity":"info","retryable":false,)"
       R"("progress":{"title":"t","completed":-1}})",
       "completed"},
  };
  for (const auto& [text, key] : refused) {
    auto read = read_draft_text(text);
    ASSERT_FALSE(read) << text;
    EXPECT_NE(read.error().find(key), std::string::npos) << read.error();
  }
}

}  // namespace
}  // namespace kelvo::feedback
