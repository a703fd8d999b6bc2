#include <gtest/gtest.h>

#include "kelvo/base/json.h"

#include "kelvo/extension_runtime/wire.h"

namespace kelvo::extension_runtime {
namespace {

using json = kelvo::Json;

TEST(RuntimeWire, EnumerationsAreReadCaseSensitively) {
  EXPECT_EQ(json("command").get<MessageKind>(), MessageKind::Command);
  EXPECT_EQ(json("view").get<ContextRole>(), ContextRole::View);
  EXPECT_EQ(json("userHighlight").get<TriggerSource>(), TriggerSource::UserHighlight);
  EXPECT_EQ(json("predictiveWarm").get<MessageKind>(), MessageKind::PredictiveWarm);
  for (const json& bad : {json("Command"), json(1), json(nullptr)})
    EXPECT_THROW(bad.get<MessageKind>(), WireError) << bad;
  EXPECT_THROW(json("VIEW").get<ContextRole>(), WireError);
  EXPECT_THROW(json("user_highlight").get<TriggerSource>(), WireError);
}

TEST(RuntimeWire, AnUnknownNameIsNamedWithTheAcceptedOnes) {
  try {
    json("VIEW").get<ContextRole>();
    FAIL();
  } catch (const WireError& e) {
    EXPECT_STREQ(e.what(), R"(unknown role "VIEW"; expected one of "worker", "view")");
  }
}

TEST(RuntimeWire, PendingMessageReading) {
  auto message =
      json::parse(R"({"kind":"command","payload":null,"source":"search"})").get<PendingMessage>();
  EXPECT_TRUE(message.payload.is_null());
  auto extra = json::parse(R"({"kind":"action","payload":{},"source":"timer","extra":1})")
                   .get<PendingMessage>();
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
    EXPECT_THROW(json::parse(text).get<PendingMessage>(), WireError) << text;
  try {
    json::parse(R"({"kind":"command","source":"search"})").get<PendingMessage>();
  } catch (const WireError& e) {
    EXPECT_NE(std::string(e.what()).find("\"payload\""), std::string::npos);
  }
}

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
  EXPECT_EQ(kelvo::Json(ContextSnapshotEntry{"ext", "mounting", 0, ContextRole::View}).dump(),
            R"({"extensionId":"ext","state":"mounting","mailboxLen":0,"role":"view"})");
}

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
