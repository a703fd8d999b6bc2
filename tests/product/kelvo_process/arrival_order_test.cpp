// Calls a page sends without awaiting each reply, 64 unanswered at a time on
// one connection to the real `kelvo`, and the order in which they must take
// effect: an editor's autosaves of a note or a snippet, a capture and its
// duplicate, a key set then deleted, trust granted then revoked, consent
// revoked then checked. Were they run at once in any order, a later save could
// be overtaken by an earlier one while every save answered ok.
//
// kelvo runs in PID and network namespaces of its own where they can be made
// (as root), and without the desktop's display or session bus.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include "kelvo/base/json.h"
#include "kelvo/host/ipc_socket_client.h"
#include "kelvo_process.h"

namespace kelvo::process_testing {
namespace {

using namespace std::chrono_literals;
using host::IpcSocketClient;
using json = kelvo::Json;

std::string numbered(const std::string& prefix, int n) { return prefix + std::to_string(n); }

// A member of a result, or null where the result holds none.
json member(const json& result, const std::string& key) {
  return result.is_object() && result.contains(key) ? result[key] : json();
}

// Each of `items` saved `saves` times in a row, as an editor's autosave sends
// them: the text of each item's last save is what is kept.
struct Autosaves {
  std::string save;
  std::function<json(const std::string& id, const std::string& text, int save)> save_args;
  std::string read_all;  // answers every saved object
  std::string text_key;  // where a saved object holds the text each save changes
  int items = 0;
  int saves = 0;
};

std::string saved_text(int item, int save) {
  return "item " + std::to_string(item) + ", save " + std::to_string(save);
}

const Autosaves kNoteAutosaves{.save = "note_upsert",
                               .save_args =
                                   [](const std::string& id, const std::string& text, int save) {
                                     return json{{"note",
                                                  {{"id", id},
                                                   {"title", id},
                                                   {"body", text},
                                                   {"createdAt", 1},
                                                   {"updatedAt", 1 + save}}}};
                                   },
                               .read_all = "note_get_all",
                               .text_key = "body",
                               .items = 50,
                               .saves = 20};

const Autosaves kSnippetAutosaves{
    .save = "snippet_upsert",
    .save_args =
        [](const std::string& id, const std::string& text, int) {
          return json{
              {"snippet", {{"id", id}, {"expansion", text}, {"name", id}, {"createdAt", 1}}}};
        },
    .read_all = "snippet_get_all",
    .text_key = "expansion",
    .items = 50,
    .saves = 20};

// Something granted, then at once taken back, then checked: each check after
// its taking back, and every check once all is done, finds it taken back. A
// grant that runs at once by design (`grant_awaited`) is answered before any
// taking back is sent.
struct TakenBack {
  std::string grant, take_back, check;
  std::function<json(int n)> args;  // of all three calls for the n-th
  json grant_adds = json::object();
  bool grant_awaited = false;
  std::function<bool(const json& checked)> is_taken_back;
  std::optional<PipelinedCall> list_granted = {};  // answers an array of what is still granted
  int count = 0;
};

const std::string kExtension = "order.test";

std::string consenting_extension(int n) { return numbered("order.consent-", n); }

const TakenBack kKeyValue{
    .grant = "ext_kv_set",
    .take_back = "ext_kv_delete",
    .check = "ext_kv_get",
    .args =
        [](int n) {
          return json{{"extensionId", kExtension}, {"key", numbered("key-", n)}};
        },
    .grant_adds = {{"value", "stored"}},
    .is_taken_back = [](const json& value) { return value.is_null(); },
    .list_granted = PipelinedCall{"ext_kv_get_all", {{"extensionId", kExtension}}},
    .count = 500};

const TakenBack kShellTrust{
    .grant = "shell_grant_trust",
    .take_back = "shell_revoke_trust",
    .check = "shell_check_trust",
    .args =
        [](int n) {
          return json{{"extensionId", kExtension}, {"binaryPath", numbered("/opt/order/tool-", n)}};
        },
    .is_taken_back = [](const json& trusted) { return trusted == false; },
    .list_granted = PipelinedCall{"shell_list_trusted", {{"extensionId", kExtension}}},
    .count = 500};

// Consent is given to what the installed extension declares.
const TakenBack kConsent{.grant = "set_extension_consent",
                         .take_back = "revoke_extension_consent",
                         .check = "check_extension_consent",
                         .args =
                             [](int n) {
                               return json{{"extensionId", consenting_extension(n)}};
                             },
                         .grant_adds = {{"permissions", json::array({"network"})}},
                         .grant_awaited = true,
                         .is_taken_back =
                             [](const json& status) {
                               return member(status, "needsConsent") == true &&
                                      status.contains("consented") && status["consented"].is_null();
                             },
                         .count = 256};

class ArrivalOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    kelvo_ = home_.start_sandboxed_kelvo(home_.root() / "kelvo.err");
    ASSERT_TRUE(home_.wait_for_socket()) << "kelvo did not open its socket: " << errors();
    auto client = IpcSocketClient::connect(home_.socket());
    ASSERT_TRUE(client) << client.error();
    client_.emplace(std::move(*client));
  }

  void TearDown() override {
    if (!kelvo_) return;
    if (client_) static_cast<void>(client_->call("main", "quit_app", json::object()));
    EXPECT_EQ(kelvo_->wait().exit_code, 0) << errors();
  }

  std::string errors() const {
    std::ifstream log(home_.root() / "kelvo.err");
    return {std::istreambuf_iterator<char>(log), {}};
  }

  // The results of `calls` sent 64 deep, every one of which must succeed;
  // none when the connection failed.
  std::vector<json> results_of(const std::vector<PipelinedCall>& calls) {
    auto replies = call_pipelined(*client_, calls);
    if (!replies) {
      ADD_FAILURE() << replies.error();
      return {};
    }
    std::vector<json> results;
    std::size_t refused = 0;
    for (std::size_t n = 0; n < calls.size(); ++n) {
      const json& reply = (*replies)[n];
      const bool ok = reply.value("ok", false);
      if (!ok && refused++ == 0)
        ADD_FAILURE() << "the first refused: " << calls[n].command << " " << calls[n].args.dump()
                      << ": " << reply.dump();
      results.push_back(ok && reply.contains("result") ? reply["result"] : json());
    }
    EXPECT_EQ(refused, 0u) << "of " << calls.size() << " calls refused";
    return results;
  }

  void expect_last_save_kept(const Autosaves& autosaves) {
    std::vector<PipelinedCall> saves;
    for (int item = 0; item < autosaves.items; ++item)
      for (int save = 0; save < autosaves.saves; ++save)
        saves.push_back({autosaves.save, autosaves.save_args(numbered("item-", item),
                                                             saved_text(item, save), save)});
    ASSERT_EQ(results_of(saves).size(), saves.size());

    const auto all = results_of({{autosaves.read_all, json::object()}});
    ASSERT_EQ(all.size(), 1u);
    ASSERT_TRUE(all[0].is_array()) << all[0].dump();
    EXPECT_EQ(all[0].size(), std::size_t(autosaves.items));
    std::map<std::string, std::string> kept;
    for (const auto& saved : all[0])
      kept[saved.value("id", "")] = saved.value(autosaves.text_key, "");
    std::vector<std::string> stale;
    for (int item = 0; item < autosaves.items; ++item) {
      const auto id = numbered("item-", item);
      if (kept[id] != saved_text(item, autosaves.saves - 1)) stale.push_back(id + ": " + kept[id]);
    }
    EXPECT_EQ(stale, std::vector<std::string>{}) << "kept an earlier save than the last";
  }

  void expect_taken_back(const TakenBack& taken) {
    std::vector<PipelinedCall> grants, calls, checks;
    for (int n = 0; n < taken.count; ++n) {
      json granting = taken.args(n);
      granting.update(taken.grant_adds);
      grants.push_back({taken.grant, granting});
      checks.push_back({taken.check, taken.args(n)});
    }
    if (taken.grant_awaited) {
      ASSERT_EQ(results_of(grants).size(), grants.size());
      const auto granted = results_of(checks);
      EXPECT_EQ(std::count_if(granted.begin(), granted.end(), taken.is_taken_back), 0)
          << "not granted in the first place";
    }
    for (int n = 0; n < taken.count; ++n) {
      if (!taken.grant_awaited) calls.push_back(grants[n]);
      calls.push_back({taken.take_back, taken.args(n)});
      calls.push_back(checks[n]);
    }
    const auto results = results_of(calls);
    ASSERT_EQ(results.size(), calls.size());
    const std::size_t per_item = calls.size() / std::size_t(taken.count);
    std::vector<std::string> still_granted;
    for (std::size_t at = per_item - 1; at < results.size(); at += per_item)
      if (!taken.is_taken_back(results[at]))
        still_granted.push_back(calls[at].args.dump() + ": " + results[at].dump());
    EXPECT_EQ(still_granted, std::vector<std::string>{}) << "granted after it was taken back";

    still_granted.clear();
    const auto rechecked = results_of(checks);
    ASSERT_EQ(rechecked.size(), checks.size());
    for (std::size_t n = 0; n < checks.size(); ++n)
      if (!taken.is_taken_back(rechecked[n])) still_granted.push_back(checks[n].args.dump());
    EXPECT_EQ(still_granted, std::vector<std::string>{}) << "granted once all was done";
    if (taken.list_granted) {
      const auto listed = results_of({*taken.list_granted});
      ASSERT_EQ(listed.size(), 1u);
      EXPECT_EQ(listed[0], json::array());
    }
  }

  KelvoHome home_;
  std::unique_ptr<Child> kelvo_;
  std::optional<IpcSocketClient> client_;
};

TEST_F(ArrivalOrder, EachNoteKeepsItsLastSave) { expect_last_save_kept(kNoteAutosaves); }

TEST_F(ArrivalOrder, EachSnippetKeepsItsLastSave) { expect_last_save_kept(kSnippetAutosaves); }

TEST_F(ArrivalOrder, AnExtensionsKeySetThenDeletedIsGone) { expect_taken_back(kKeyValue); }

TEST_F(ArrivalOrder, ShellTrustGrantedThenRevokedIsRevoked) { expect_taken_back(kShellTrust); }

// The extensions are installed ones, whose declaration needs consent.
TEST_F(ArrivalOrder, ConsentRevokedIsNeededAgainAtOnce) {
  for (int n = 0; n < kConsent.count; ++n) {
    const auto folder = home_.data_dir() / "extensions" / consenting_extension(n);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "manifest.json")
        << json{{"id", consenting_extension(n)},
                {"name", consenting_extension(n)},
                {"version", "1"},
                {"permissions", json::array({"network"})},
                {"commands",
                 json::array({{{"id", "open"}, {"name", "Open"}, {"component", "View"}}})}}
               .dump();
  }
  ASSERT_EQ(results_of({{"discover_extensions", json::object()}}).size(), 1u);
  expect_taken_back(kConsent);
}

// Each text captured, and at once captured again under another id, as the
// clipboard watcher sends a copy repeated: the duplicate replaces the
// original, and the history holds every duplicate and no original.
TEST_F(ArrivalOrder, ADuplicateCaptureReplacesTheCaptureBeforeIt) {
  constexpr int kTexts = 1000;
  const double now_ms = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
  auto capture = [&](const std::string& id, int text, int order) {
    return PipelinedCall{"clipboard_record_capture",
                         {{"item",
                           {{"id", id},
                            {"type", "text"},
                            {"content", numbered("copied text ", text)},
                            {"createdAt", now_ms + order},
                            {"favorite", false}}}}};
  };
  std::vector<PipelinedCall> captures, originals, duplicates;
  for (int text = 0; text < kTexts; ++text) {
    captures.push_back(capture(numbered("original-", text), text, 2 * text));
    captures.push_back(capture(numbered("duplicate-", text), text, 2 * text + 1));
    originals.push_back({"clipboard_get_item", {{"id", numbered("original-", text)}}});
    duplicates.push_back({"clipboard_get_item", {{"id", numbered("duplicate-", text)}}});
  }
  const auto captured = results_of(captures);
  ASSERT_EQ(captured.size(), captures.size());
  std::vector<std::string> not_replacing;
  for (int text = 0; text < kTexts; ++text) {
    const json& original = captured[2 * text];
    const json& duplicate = captured[2 * text + 1];
    if (member(original, "replacedId") != json() ||
        member(duplicate, "replacedId") != numbered("original-", text))
      not_replacing.push_back(original.dump() + " then " + duplicate.dump());
  }
  EXPECT_EQ(not_replacing, std::vector<std::string>{});

  const auto count = results_of({{"clipboard_count", json::object()}});
  ASSERT_EQ(count.size(), 1u);
  EXPECT_EQ(member(count[0], "total"), kTexts);
  std::vector<std::string> lost, kept_original;
  const auto held = results_of(duplicates);
  ASSERT_EQ(held.size(), duplicates.size());
  for (int text = 0; text < kTexts; ++text)
    if (member(held[text], "content") != numbered("copied text ", text))
      lost.push_back(duplicates[text].args.dump());
  const auto replaced = results_of(originals);
  ASSERT_EQ(replaced.size(), originals.size());
  for (int text = 0; text < kTexts; ++text)
    if (!replaced[text].is_null()) kept_original.push_back(originals[text].args.dump());
  EXPECT_EQ(lost, std::vector<std::string>{}) << "acknowledged captures lost";
  EXPECT_EQ(kept_original, std::vector<std::string>{}) << "originals kept beside their duplicates";
}

}  // namespace
}  // namespace kelvo::process_testing
