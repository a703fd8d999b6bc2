/*
 * Shapes a download progress value as a JSON object whose "status" names the stage, with byte
 * counts or an error text added where the stage has them.
 */
#include "kelvo/runtimes/download_progress.h"

#include "kelvo/base/json.h"
#include "kelvo/base/utf8.h"

namespace kelvo::runtimes {

namespace {

kelvo::Json tagged(const char* status) {
  auto out = kelvo::Json::object();
  out["status"] = status;
  return out;
}

struct ToJson {
  kelvo::Json operator()(const progress::Resolving&) const { return tagged("resolving"); }
  kelvo::Json operator()(const progress::Downloading& downloading) const {
    auto out = tagged("downloading");
    out["bytesDownloaded"] = downloading.bytes_downloaded;
    // This is 0 when the server declared no usable length, so a reader must not divide by it
    // unchecked.
    out["totalBytes"] = downloading.total_bytes;
    return out;
  }
  kelvo::Json operator()(const progress::Verifying&) const { return tagged("verifying"); }
  kelvo::Json operator()(const progress::Extracting&) const { return tagged("extracting"); }
  kelvo::Json operator()(const progress::Signing&) const { return tagged("signing"); }
  kelvo::Json operator()(const progress::Ready&) const { return tagged("ready"); }
  kelvo::Json operator()(const progress::Failed& failed) const {
    auto out = tagged("failed");
    // The text may quote the catalog or the server, whose bytes need not be UTF-8.
    out["error"] = utf8::lossy(failed.error);
    return out;
  }
};

}  // namespace

kelvo::Json to_json(const RuntimeDownloadProgress& progress) {
  // std::visit needs an overload for each alternative, so a new stage without a matching one in
  // ToJson does not compile.
  return std::visit(ToJson{}, progress);
}

}  // namespace kelvo::runtimes
