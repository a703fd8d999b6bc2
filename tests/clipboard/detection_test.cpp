#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "kelvo/clipboard/capture_manager.h"
#include "kelvo/clipboard/image_cache.h"
#include "kelvo/clipboard/privacy.h"
#include "kelvo/extension_permissions/permission_registry.h"
#include "kelvo/secret_detection/secret_detection.h"
#include "temp_directory.h"

namespace kelvo::clipboard {
namespace {

using secret_detection::redact;

// Made-up tokens of each rule's shape; none is a real credential.
struct Secret {
  std::string text;
  std::vector<std::string> kinds;
};

std::string repeat(char c, int n) { return std::string(std::size_t(n), c); }

TEST(Redact, FindsEveryRuleShape) {
  const std::string b64 = "aB3dE5fG7hJ9kL1mN2pQ4rS6tU8vW0xY";
  const std::vector<Secret> secrets = {
      {"key AKIAIOSFODNN7EXAMPLE here", {"aws_access_key"}},
      {"ASIA" + repeat('Z', 16), {"aws_access_key"}},
      {"ghp_" + b64 + "abcd", {"github_pat"}},
      {"gho_" + b64 + "abcd", {"github_oauth"}},
      {"ghu_" + b64 + "abcd", {"github_user_to_server"}},
      {"ghs_" + b64 + "abcd", {"github_server_to_server"}},
      {"ghr_" + b64 + "abcd", {"github_refresh"}},
      {"glpat-" + repeat('x', 20), {"gitlab_pat"}},
      {"sk_live_" + repeat('a', 24), {"stripe_live_secret"}},
      {"rk_live_" + repeat('b', 24), {"stripe_restricted"}},
      {"xoxb-" + repeat('1', 20), {"slack_token"}},
      {"sk-ant-" + repeat('c', 40), {"anthropic_key"}},
      {"sk-" + repeat('d', 32), {"openai_key"}},
      {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl", {"jwt"}},
      {"card 4111 1111 1111 1111 ok", {"credit_card"}},
      {"card 4111-1111-1111-1111", {"credit_card"}},
      {"5500000000000004 x", {"credit_card"}},
      {"x\u0301AKIAIOSFODNN7EXAMPLE", {}},  // a mark is a word character
      {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl then AKIAIOSFODNN7EXAMPLE",
       {"aws_access_key", "jwt"}},
  };
  for (const auto& label : {"RSA PRIVATE KEY", "EC PRIVATE KEY", "ENCRYPTED PRIVATE KEY",
                            "OPENSSH PRIVATE KEY", "DSA PRIVATE KEY", "PRIVATE KEY"}) {
    const std::string block = std::string("-----BEGIN ") + label +
                              "-----\nMIIEvAIBADAN\nAKIAIOSFODNN7EXAMPLE\n-----END " + label +
                              "-----";
    auto result = redact("before\n" + block + "\nafter");
    EXPECT_EQ(result.content, "before\n[redacted: pem_private_key]\nafter") << label;
    EXPECT_EQ(result.kinds, std::vector<std::string>{"pem_private_key"});
  }
  for (const auto& s : secrets) {
    const auto result = redact(s.text);
    EXPECT_EQ(result.kinds, s.kinds) << s.text << " -> " << result.content;
    EXPECT_FALSE(result.oversized_unscanned);
  }
}

TEST(Redact, LeavesLookAlikes) {
  const std::vector<std::string> look_alikes = {
      "AKIAIOSFODNN7EXAMPL is short",
      "the word skeleton-key is fine here",
      "ghp_" + repeat('a', 35),
      "4111 1111 1111 1112 fails Luhn",
      "call +1 (555) 010-9999 now",
      "550e8400-e29b-41d4-a716-446655440000",
      "commit 3f786850e387550fdab836ed7e6dc881de23001b",
      "SGVsbG8gV29ybGQhIFRoaXMgaXMgYmFzZTY0Lg==",
      "٤١١١١١١١١١١١١١١١ arabic-indic digits",
      "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----",
  };
  for (const auto& text : look_alikes) EXPECT_TRUE(redact(text).kinds.empty()) << text;
}

TEST(Redact, OverlapsSizesAndTouchingSpans) {
  // The Anthropic key also matches the OpenAI rule at the same start: the longer wins.
  const auto anthropic = redact("sk-ant-" + repeat('e', 45));
  EXPECT_EQ(anthropic.kinds, std::vector<std::string>{"anthropic_key"});
  const auto three = redact("AKIAIOSFODNN7EXAMPLE AKIAIOSFODNN7EXAMPLF AKIAIOSFODNN7EXAMPLG");
  EXPECT_EQ(three.content,
            "[redacted: aws_access_key] [redacted: aws_access_key] [redacted: aws_access_key]");
  EXPECT_EQ(redact("4111111111111").content, "4111111111111");  // under 16 bytes
  const std::string huge(secret_detection::kMaxScanBytes + 1, 'a');
  EXPECT_TRUE(redact(huge).oversized_unscanned);
  const nlohmann::json none = redact("nothing to see here");
  EXPECT_EQ(none,
            nlohmann::json::parse(
                R"({"content":"nothing to see here","kinds":[],"oversizedUnscanned":false})"));
}

TEST(Redact, AdversarialInputStaysLinear) {
  std::string headers;
  while (headers.size() < secret_detection::kMaxScanBytes - 64)
    headers += "-----BEGIN RSA PRIVATE KEY-----\n";
  EXPECT_TRUE(redact(headers).kinds.empty());
  const std::string digits(secret_detection::kMaxScanBytes, '7');
  EXPECT_TRUE(redact(digits).kinds.empty());
}

TEST(Redact, SessionCountsOncePerCall) {
  secret_detection::SecretDetectionState state;
  state.record(redact("AKIAIOSFODNN7EXAMPLE AKIAIOSFODNN7EXAMPLF").kinds);
  state.record({});
  EXPECT_EQ(state.get_session_stats(),
            (std::map<std::string, std::uint32_t>{{"aws_access_key", 1}}));
  EXPECT_EQ(secret_detection::catalog().size(), 15u);
  EXPECT_EQ(secret_detection::catalog().back().kind, "credit_card");
}

TEST(Privacy, MarkersFirstThenDenylist) {
  const std::vector<std::string> none;
  using K = SkipReason::Kind;
  EXPECT_EQ(
      classify({"org.nspasteboard.TransientType", "org.nspasteboard.ConcealedType"}, {}, none).kind,
      K::Transient);
  EXPECT_EQ(classify({"ORG.NSPASTEBOARD.CONCEALEDTYPE"}, {}, none).kind, K::Concealed);
  EXPECT_EQ(classify({"org.nspasteboard.ConcealedTypeX"}, {}, none).kind, K::None);
  EXPECT_EQ(classify({"CanIncludeInClipboardHistory"}, {}, none).kind, K::OptedOutOfHistory);
  EXPECT_EQ(classify({"org.nspasteboard.ConcealedType"}, "com.bitwarden.desktop", none).kind,
            K::Concealed);
  EXPECT_EQ(classify({}, "COM.Bitwarden.Desktop", none),
            (SkipReason{K::SourceDenylist, "COM.Bitwarden.Desktop"}));
  EXPECT_EQ(classify({}, "org.mine", {"ORG.MINE"}).kind, K::SourceDenylist);
  EXPECT_EQ(merged_denylist({"com.lastpass.lastpass", "x"}).size(), 9u);

  UserDenylist list;
  list.set({"  a.b ", "A.B", "", " ", "c"});
  EXPECT_EQ(list.get(), (std::vector<std::string>{"a.b", "c"}));
  ClipboardPrivacyState stats;
  stats.record_skip({K::SourceDenylist, "Org.X"});
  stats.record_skip({K::AutoGenerated, {}});
  stats.record_skip({});
  EXPECT_EQ(stats.get_session_stats(), (std::map<std::string, std::uint32_t>{
                                           {"auto_generated", 1}, {"source_denylist:Org.X", 1}}));
}

TEST(ImageCache, IdsMembershipAdoptionAndForgetting) {
  kelvo::testing::TempDir dir;
  const auto data = dir.path() / "data";
  const auto layer = dir.path() / "layer";
  std::filesystem::create_directories(layer);
  for (const char* bad : {"", "a/b", "..", "a b", "é"}) {
    auto path = cached_image_path(data, bad);
    ASSERT_FALSE(path) << bad;
    EXPECT_EQ(path.error().rfind("invalid clipboard item id: \"", 0), 0u);
  }
  EXPECT_TRUE(cached_image_path(data, "550e8400-e29b_41d4"));
  const auto cache = data / "clipboard_cache";
  EXPECT_TRUE(is_cached_image(data, cache / "x.png"));
  EXPECT_TRUE(is_cached_image(data, data.string() + "//clipboard_cache/./x.png"));
  EXPECT_FALSE(is_cached_image(data, cache / "sub" / "x.png"));
  EXPECT_FALSE(is_cached_image(data, cache));
  EXPECT_FALSE(is_cached_image(data, cache / ".." / "clipboard_cache" / "x.png"));

  std::ofstream(layer / "shot.png") << "PNG";
  std::ofstream(dir.path() / "elsewhere.txt") << "keep";
  auto refused = adopt_image(data, "id1", dir.path() / "elsewhere.txt", layer);
  EXPECT_FALSE(refused);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "elsewhere.txt"));
  EXPECT_FALSE(std::filesystem::exists(cache));
  auto adopted = adopt_image(data, "id1", layer / "shot.png", layer);
  ASSERT_TRUE(adopted) << adopted.error();
  EXPECT_EQ(*adopted, cache / "id1.png");
  EXPECT_FALSE(std::filesystem::exists(layer / "shot.png"));
  EXPECT_EQ(*adopt_image(data, "id1", cache / "id1.png", layer), cache / "id1.png");

  EXPECT_TRUE(forget_image(data, dir.path() / "elsewhere.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "elsewhere.txt"));
  EXPECT_TRUE(forget_image(data, cache / "id1.png"));
  EXPECT_FALSE(std::filesystem::exists(cache / "id1.png"));
  EXPECT_TRUE(forget_image(data, cache / "id1.png"));
}

TEST(CaptureManager, TransitionsPermissionsAndDisabledFeatures) {
  extensions::ExtensionPermissionRegistry permissions;
  permissions.register_permissions("ext.ok", {std::string(kCapturePermission)}, {});
  permissions.register_permissions("ext.no", {"other"}, {});
  ClipboardCaptureManager manager;
  using T = CaptureSubscriptionResult::Transition;
  auto first = manager.subscribe(" clipboard-history ", permissions, true);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->transition, T::Start);
  EXPECT_EQ(manager.subscribe("clipboard-history", permissions, true)->transition, T::NoChange);
  EXPECT_FALSE(manager.subscribe("ext.no", permissions, true));
  auto second = manager.subscribe("ext.ok", permissions, true);
  EXPECT_EQ(second->active_consumers, (std::vector<std::string>{"clipboard-history", "ext.ok"}));
  EXPECT_EQ(manager.subscribe("  ", permissions, true).error().message(),
            "Validation error: caller_id cannot be empty");
  EXPECT_EQ(manager.subscribe("ext.ok", permissions, false).error().message(),
            "Validation error: Cannot subscribe capture: feature 'ext.ok' is disabled");
  EXPECT_EQ(manager.unsubscribe("ext.ok")->transition, T::NoChange);
  EXPECT_EQ(manager.unsubscribe("absent")->transition, T::NoChange);
  auto last = manager.unsubscribe("clipboard-history");
  EXPECT_EQ(last->transition, T::Stop);
  EXPECT_TRUE(last->active_consumers.empty());

  manager.set_enabled_lookup(
      [](std::string_view id) -> kelvo::Expected<std::optional<bool>, AppError> {
        if (id == "ext") return std::optional<bool>(false);
        return std::optional<bool>();
      });
  EXPECT_FALSE(*manager.is_enabled("ext"));
  EXPECT_TRUE(*manager.is_enabled("unknown"));
}

TEST(CaptureManager, ConcurrentFirstSubscribersSeeOneStart) {
  extensions::ExtensionPermissionRegistry permissions;
  ClipboardCaptureManager manager;
  std::atomic<int> starts{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      auto r = manager.subscribe(i % 2 ? "kelvo" : "clipboard-history", permissions, true);
      if (r && r->transition == CaptureSubscriptionResult::Transition::Start) ++starts;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(starts.load(), 1);
}

}  // namespace
}  // namespace kelvo::clipboard
