/*
 * Takes one runtime from its name to an installed, signed executable: resolve the artifact,
 * download it, check its digest, install it, then check the signature and re-sign if needed. Each
 * step starts only after the one before has succeeded, and progress is emitted as each begins.
 * File work and signing run through the blocking executor while the coroutine waits. Failures are
 * returned, not emitted: download() reports them, and it holds the runtime's lock around all of
 * this.
 */
#include <memory>
#include <system_error>

#include "download_to_temp_file.h"
#include "install_artifact.h"
#include "kelvo/extension_installer/download.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/runtimes/code_signer.h"
#include "kelvo/runtimes/runtime_manager.h"
#include "kelvo/runtimes/runtime_names.h"

namespace kelvo::runtimes {

namespace fs = std::filesystem;
using extension_installer::TempFile;

namespace {

// A file that fails the digest is of no use to anyone: it goes at once.
Expected<void, AppError> verify_and_cleanup(const fs::path& file, const std::string& expected) {
  auto verified = extension_installer::verify_checksum(file, expected);
  if (!verified) {
    // The removal's own error is dropped so that the caller gets the checksum failure.
    std::error_code ignored;
    fs::remove(file, ignored);
  }
  return verified;
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
boost::asio::awaitable<Expected<void, AppError>> RuntimeManager::download_inner(std::string name) {
  // The name becomes part of paths further down, so it is checked before anything else; a bad one
  // ends here without a Resolving report.
  if (auto valid = validate_runtime_name(name); !valid) co_return Unexpected(valid.error());
  deps_.emit_progress(progress::Resolving{});
  auto resolving = resolve_artifact(name);
  const auto resolved = co_await std::move(resolving);
  if (!resolved) co_return Unexpected(resolved.error());
  const auto& artifact = resolved->artifact;
  // The version becomes a directory name; the catalog choice only ever
  // picks a semantic version, and this keeps it so.
  if (!is_semantic_version(resolved->version))
    co_return Unexpected(AppError::validation("Runtime version '" + resolved->version +
                                              "' is not a semantic version"));
  // Found before the transfer, so a missing data directory fails without downloading anything.
  const auto root = runtimes_root();
  if (!root) co_return Unexpected(root.error());

  TransferLimits limits{options_.trust_anchor_pem, options_.connect_timeout, options_.idle_limit,
                        options_.max_redirects};
  auto downloading = download_to_temp_file(
      artifact.url, std::move(limits), [this](std::uint64_t received, std::uint64_t total) {
        deps_.emit_progress(progress::Downloading{received, total});
      });
  auto fetched = co_await std::move(downloading);
  if (!fetched) co_return Unexpected(std::move(fetched).error());
  // Shared with the install task below, so the file outlives its use there and that task can drop
  // it.
  const auto downloaded = std::make_shared<TempFile>(std::move(*fetched));

  deps_.emit_progress(progress::Verifying{});
  auto verifying =
      host::await_blocking(deps_.blocking, [path = downloaded->path(), expected = artifact.sha256] {
        return verify_and_cleanup(path, expected);
      });
  const auto verified = co_await std::move(verifying);
  if (!verified) co_return verified;

  deps_.emit_progress(progress::Extracting{});
  const std::string executable_name = binary_file_name(name);
  // For name "node" and version "20.1.0" this is <root>/node/20.1.0, with <root>/node-staging as
  // the staging directory. The staging path carries no version, so two installs of one runtime
  // must not overlap; the lock taken in download() keeps them apart.
  const auto final_dir = *root / name / resolved->version;
  ArtifactInstall install{
      downloaded->path(), artifact.archive_format,     artifact.binary_path_in_archive,
      executable_name,    *root / (name + "-staging"), final_dir};
  auto installing =
      host::await_blocking(deps_.blocking, [files = deps_.files, install, downloaded] {
        auto installed = install_artifact(*files, install);
        *downloaded = TempFile();  // dropped here, off the worker
        return installed;
      });
  const auto installed = co_await std::move(installing);
  if (!installed) co_return installed;

  const auto executable = final_dir / executable_name;
  // A check that throws counts as a missing signature, which leads to a re-sign instead of ending
  // the download. With the accept-all signer the answer is yes, and Signing is not emitted.
  auto checking = host::await_blocking(
      deps_.blocking,
      [signer = deps_.signer, executable] { return signer->has_valid_signature(executable); },
      [](const std::exception&) { return false; });
  const bool accepted = co_await std::move(checking);
  if (!accepted) {
    deps_.emit_progress(progress::Signing{});
    auto signing = host::await_blocking(deps_.blocking, [signer = deps_.signer, executable] {
      return signer->resign_adhoc(executable);
    });
    const auto signed_in = co_await std::move(signing);
    if (!signed_in) co_return signed_in;
  }
  deps_.emit_progress(progress::Ready{});
  co_return Expected<void, AppError>{};
}
#pragma GCC diagnostic pop

}  // namespace kelvo::runtimes
