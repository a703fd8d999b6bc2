// Clipboard privacy and secret redaction: the verdict on the current
// clipboard change, the lists behind it, and the counters of this session.

#include "kelvo/base/json.h"

#include "kelvo/clipboard/commands.h"
#include "kelvo/clipboard/privacy.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/platform/clipboard.h"
#include "kelvo/secret_detection/secret_detection.h"

namespace kelvo::clipboard {

namespace {

using clipboard::ClipboardPrivacyState;
using clipboard::UserDenylist;
using secret_detection::SecretDetectionState;

// The bundle id may be missing, when the source is not known, and is passed to classify as
// missing.
struct ClassifyArgs {
  std::optional<std::string> source_bundle_id;
};
KELVO_FIELDS(ClassifyArgs, source_bundle_id);

struct EntriesArgs {
  std::vector<std::string> entries;
};
KELVO_FIELDS(EntriesArgs, entries);

// The verdict is made on the types of one snapshot of the clipboard.
kelvo::Expected<kelvo::Json, kelvo::AppError> clipboard_privacy_classify(
    ipc::Call& call, ClassifyArgs args, UserDenylist& denylist, ClipboardPrivacyState& stats) {
  // The types stay empty when no platform clipboard is registered or the snapshot fails. The
  // command still answers then, from the bundle id and the denylist alone.
  std::vector<std::string> types;
  if (auto system = call.managed_state().try_get<platform::Clipboard>()) {
    if (auto snapshot = system->read_snapshot()) types = std::move(snapshot->types);
  }
  const auto reason = clipboard::classify(types, args.source_bundle_id, denylist.get());
  // Called for every verdict, Kind::None included, so telling real skips from the rest is left to
  // the counter.
  stats.record_skip(reason);
  // The flag is derived from the reason, so the two cannot disagree.
  return kelvo::Json{{"skip", reason.kind != clipboard::SkipReason::Kind::None},
                     {"reason", reason}};
}

// The built-in list is separate from the user's; only the user's is passed to classify as an
// argument.
std::vector<std::string> clipboard_privacy_get_default_denylist() {
  return clipboard::default_denylist();
}

std::vector<std::string> clipboard_privacy_get_user_denylist(UserDenylist& denylist) {
  return denylist.get();
}

// Passes the page's list on without checking or merging it here. classify reads the denylist anew
// on each call, so a change counts from the next verdict.
void clipboard_privacy_set_user_denylist(EntriesArgs args, UserDenylist& denylist) {
  denylist.set(args.entries);
}

// These counters are fed by clipboard_privacy_classify.
std::map<std::string, std::uint32_t> clipboard_privacy_get_session_stats(
    ClipboardPrivacyState& stats) {
  return stats.get_session_stats();
}

std::vector<secret_detection::DetectorRuleSummary> secret_detection_get_catalog() {
  return secret_detection::catalog();
}

// Separate from the privacy counters: these live in SecretDetectionState and are fed by
// secret_detection_redact.
std::map<std::string, std::uint32_t> secret_detection_get_session_stats(
    SecretDetectionState& stats) {
  return stats.get_session_stats();
}

// Redacts first, then records the kinds found in the result. Each call records, so redacting the
// same text twice is recorded twice.
secret_detection::RedactionResult secret_detection_redact(ipc::InputArgs args,
                                                          SecretDetectionState& stats) {
  auto result = secret_detection::redact(args.input);
  stats.record(result.kinds);
  return result;
}

}  // namespace

// Two groups share this set, told apart by their name prefixes. All entries are Async, and no
// handler here uses the history store or the data key.
const ipc::CommandSet kClipboardPrivacyCommands = {
    {"clipboard_privacy_classify", ipc::Async, ipc::bind<&clipboard_privacy_classify>},
    {"clipboard_privacy_get_default_denylist", ipc::Async,
     ipc::bind<&clipboard_privacy_get_default_denylist>},
    {"clipboard_privacy_get_session_stats", ipc::Async,
     ipc::bind<&clipboard_privacy_get_session_stats>},
    {"clipboard_privacy_get_user_denylist", ipc::Async,
     ipc::bind<&clipboard_privacy_get_user_denylist>},
    {"clipboard_privacy_set_user_denylist", ipc::Async,
     ipc::bind<&clipboard_privacy_set_user_denylist>},
    {"secret_detection_get_catalog", ipc::Async, ipc::bind<&secret_detection_get_catalog>},
    {"secret_detection_get_session_stats", ipc::Async,
     ipc::bind<&secret_detection_get_session_stats>},
    {"secret_detection_redact", ipc::Async, ipc::bind<&secret_detection_redact>},
};

}  // namespace kelvo::clipboard
