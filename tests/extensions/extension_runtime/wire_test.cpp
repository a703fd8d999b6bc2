/*
 * Pins down the JSON form of the runtime's messages in both directions. The reading tests cover
 * enumeration names, required members and repeated keys, and expect every refusal to be a
 * WireError. The writing tests compare complete dumped text, so a changed key order or spelling
 * fails them. The last test sorts trigger sources into those started by the user and those that
 * are not.
 */
#include <gtest/gtest.h>

#include "kelvo/base/json.h"

#include "kelvo/extension_runtime/wire.h"

namespace kelvo::extension_runtime {
namespace {

using json = kelvo::Json;

TEST(RuntimeWire, EnumerationsAreReadCaseSensitively) {
  EXPECT_EQ(parse_kind(json("command")), MessageKind::Command);
  EXPECT_EQ(parse_role(json("view")), ContextRole::View);
  EXPECT_EQ(parse_source(json("userHighlight")), TriggerSource::UserHighlight);
  EXPECT_EQ(parse_kind(json("predictiveWarm")), MessageKind::PredictiveWarm);
  // Wrong case, wrong type and null must all end in the same error type, so a caller needs to
  // catch only WireError.
  for (const json& bad : {json("Command"), json(1), json(nullptr)})
    EXPECT_THROW(parse_kind(bad), WireError) << bad;
  EXPECT_THROW(parse_role(json("VIEW")), WireError);
  EXPECT_THROW(parse_source(json("user_highlight")), WireError);
}

TEST(RuntimeWire, AnUnknownNameIsNamedWithTheAcceptedOnes) {
  try {
    parse_role(json("VIEW"));
    FAIL();
  } catch (const WireError& e) {
    // The whole text is compared, including the quoted bad value and the order of the accepted
    // names.
    EXPECT_STREQ(e.what(), R"(unknown role "VIEW"; expected one of "worker", "view")");
  }
}

TEST(RuntimeWire, PendingMessageReading) {
  auto message =
      parse_pending_message(json::parse(R"({"kind":"command","payload":null,"source":"search"})"));
  // A null payload is a value and is accepted; only a missing payload key is refused, as the first
  // text in the list below shows. Unknown extra keys are ignored.
  EXPECT_TRUE(message.payload.is_null());
  auto extra = parse_pending_message(
      json::parse(R"({"kind":"action","payload":{},"source":"timer","extra":1})"));
  EXPECT_EQ(extra.kind, MessageKind::Action);
  EXPECT_EQ(extra.source, TriggerSource::Timer);

  const char* refused[] = {
      R"({"kind":"command","source":"search"})",
      R"({"payload":1,"source":"search"})",
      R"({"kind":"command","payload":1})",
      R"({"kind":"command","payload":1,"source":7})",
      R"([1,2])",
  };
  for (const char* text : refused)
    EXPECT_THROW(parse_pending_message(json::parse(text)), WireError) << text;
  try {
    // The loop above already requires this text to throw; here the message must also name the
    // missing key.
    parse_pending_message(json::parse(R"({"kind":"command","source":"search"})"));
  } catch (const WireError& e) {
    EXPECT_NE(std::string(e.what()).find("\"payload\""), std::string::npos);
  }
}

// Uses the reader that takes text, not the one that takes parsed JSON. Repeats are refused among
// the message's own keys, while the same names one level down in the payload are left alone.
TEST(RuntimeWire, ARepeatedKeyIsRefusedInRawText) {
  EXPECT_THROW(parse_pending_message_text(
                   R"({"kind":"command","kind":"action","payload":1,"source":"search"})"),
               WireError);
  // Nested objects may reuse the message's own keys.
  auto message = parse_pending_message_text(
      R"({"kind":"command","payload":{"kind":1,"source":2},"source":"search"})");
  EXPECT_EQ(message.payload["kind"], 1);
}

TEST(RuntimeWire, WritersKeepTheirKeyOrders) {
  const PendingMessage message{MessageKind::ViewSubmit, json{{"a", 1}}, TriggerSource::Deeplink};
  EXPECT_EQ(kelvo::Json(message).dump(),
            R"({"kind":"viewSubmit","payload":{"a":1},"source":"deeplink"})");
  // The largest 64-bit token must come out digit for digit. Passed through a double it would round
  // up to 18446744073709551616.
  const std::pair<DispatchOutcome, const char*> outcomes[] = {
      {ReadyDeliverNow{}, R"({"kind":"readyDeliverNow","messages":[]})"},
      {ReadyDeliverNow{{message}},
       R"({"kind":"readyDeliverNow","messages":[{"kind":"viewSubmit","payload":{"a":1},"source":"deeplink"}]})"},
      {NeedsMount{18446744073709551615ull},
       R"({"kind":"needsMount","mountToken":18446744073709551615})"},
      {MountingWaitForReady{}, R"({"kind":"mountingWaitForReady"})"},
      {Degraded{3}, R"({"kind":"degraded","strikes":3})"},
  };
  for (const auto& [outcome, text] : outcomes) EXPECT_EQ(kelvo::Json(outcome).dump(), text);
  // An empty mailbox is written as 0 and not left out.
  EXPECT_EQ(kelvo::Json(ContextSnapshotEntry{"ext", "mounting", 0, ContextRole::View}).dump(),
            R"({"extensionId":"ext","state":"mounting","mailboxLen":0,"role":"view"})");
}

// The four sources marked true are the ones whose commands the onboarding gate can intercept.
TEST(RuntimeWire, UserInitiatedSources) {
  const std::pair<TriggerSource, bool> cases[] = {
      {TriggerSource::Search, true},        {TriggerSource::Argument, true},
      {TriggerSource::Deeplink, true},      {TriggerSource::UserHighlight, true},
      {TriggerSource::Schedule, false},     {TriggerSource::Timer, false},
      {TriggerSource::Notification, false}, {TriggerSource::Invoke, false},
  };
  for (const auto& [source, expected] : cases)
    EXPECT_EQ(is_user_initiated(source), expected) << name_of(source);
}

}  // namespace
}  // namespace kelvo::extension_runtime
