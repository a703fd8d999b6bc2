/*
 * Builds the JSON arguments that profile export tests pass in, and brings the shared archive
 * helpers into one namespace. A test makes category entries, wraps them with export_args, and can
 * find the running application's files through data_dir.
 */
#pragma once
// Export arguments and the application's data directory for profile tests.

#include <filesystem>
#include <string>

#include "kelvo/base/json.h"
#include "test_app.h"
#include "tools.h"

namespace kelvo::profile_archive::testing {

using kelvo::testing::TestApp;
using zip::testing::read_file;
using zip::testing::run_python;
using zip::testing::snapshot;
using zip::testing::TempDir;
using zip::testing::Tree;
using zip::testing::write_bytes;

// Kept as raw text, with two spaces after the first comma, so a copy that had been parsed and
// written out again would normally differ from it.
inline const std::string kManifest =
    R"({"formatVersion": 1,  "encryptionSalt": "MDEyMzQ1Njc4OWFiY2RlZg==", "categories": []})";

// The category's content is passed as a string of JSON text, not as a nested object. Without
// paths, no field is marked sensitive.
inline kelvo::Json category(const std::string& filename, const std::string& json,
                            kelvo::Json paths = kelvo::Json::array()) {
  return {{"filename", filename}, {"json_content", json}, {"sensitive_field_paths", paths}};
}

inline kelvo::Json export_args(const std::filesystem::path& destination, kelvo::Json categories,
                               const std::string& manifest = kManifest,
                               kelvo::Json password = nullptr,
                               kelvo::Json assets = kelvo::Json::array()) {
  kelvo::Json args = {{"manifestJson", manifest},
                      {"categories", std::move(categories)},
                      {"binaryAssets", std::move(assets)},
                      {"destination", destination.string()}};
  // A null password leaves the key out instead of sending null, so the default arguments describe
  // an export without a password.
  if (!password.is_null()) args["password"] = std::move(password);
  return args;
}

inline std::filesystem::path data_dir(TestApp& app) {
  return app.app().environment().paths.data_dir;
}

}  // namespace kelvo::profile_archive::testing
