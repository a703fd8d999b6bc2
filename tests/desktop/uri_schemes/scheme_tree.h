/*
 * Builds the files and links that the scheme tests request, and hands out a SchemeContext pointing
 * at them. The constructor writes everything under one temporary root; context() only joins paths
 * to it, so a test can add or replace files before a request. Most texts name the copy they came
 * from, such as "root script" and "dist script", so a served body shows which source won.
 */
#pragma once
// A temp tree of extension folders and caches, the way the extension registry and the icon and
// thumbnail services lay them out, with the traps the handlers must refuse.

#include <filesystem>
#include <string>

#include "kelvo/uri_schemes/uri_schemes.h"
#include "temp_directory.h"

namespace kelvo::testing {

class SchemeTree {
 public:
  SchemeTree() {
    namespace fs = std::filesystem;
    const auto ext = data() / "extensions";
    put(ext / "alpha/view.html",
        "<!DOCTYPE html><html lang=\"en\"><head data-page=\"alpha\"><title>A</title></head>"
        "<body></body></html>");
    put(ext / "alpha/worker.html", "<html><head></head><body></body></html>");
    put(ext / "alpha/index.html", "alpha index");
    put(ext / "alpha/app.js", "root script");
    // The same name as in the folder above: the tests expect this copy to win.
    put(ext / "alpha/dist/app.js", "dist script");
    put(ext / "alpha/dist/page.html", "<head></head>");
    put(ext / "alpha/my icon.png", "png with a space");
    put(ext / "alpha/\xC3\xA9t\xC3\xA9.CSS", "css");
    put(ext / "alpha/logo.png", "large logo");
    // The small copy is named after its icon, "." + "logo.png" + ".128.png", and is served for the
    // query part "icon".
    put(ext / "alpha/.logo.png.128.png", "small logo");
    put(ext / "alpha/100%.txt", "literal percent");
    // A relative target starts from the link's own folder, so this leads to
    // extensions/beta/secret.txt. The links are made before their targets, which creating a
    // symlink allows.
    fs::create_symlink("../beta/secret.txt", ext / "alpha/beta-secret");
    fs::create_symlink(root_ / "outside.txt", ext / "alpha/outside");
    fs::create_symlink("../../../resource/built-in-features/tools/index.html",
                       ext / "alpha/builtin-link");
    put(ext / "beta/secret.txt", "beta's secret");
    put(ext / "beta/view.html", "<!doctype html>\n<html lang=\"en\"><body>beta</body></html>");
    put(ext / "beta/shared.txt", "installed beta");
    put(data() / "settings.dat", "{}");
    put(root_ / "outside.txt", "outside");
    put(root_ / "resource/built-in-features/tools/index.html", "built-in tools");
    put(root_ / "dev/beta/dist/shared.txt", "developer beta");
    put(root_ / "dev/gamma/readme.md", "developer gamma");
    // Maps an extension id to its developer folder: beta is installed as well, gamma exists only
    // here.
    put(data() / "dev_extensions.json", "{\"beta\": \"" + (root_ / "dev/beta").string() +
                                            "\", \"gamma\": \"" + (root_ / "dev/gamma").string() +
                                            "\"}");
    put(root_ / "icons/app.png", "icon png");
    put(root_ / "icons/app.svg", "<svg/>");
    put(root_ / "icons/app.gif", "gif");
    put(root_ / "icons/a b.png", "spaced");
    // Needs a file system that tells case apart, or this would overwrite app.svg.
    put(root_ / "icons/app.SVG", "upper svg");
    put(root_ / "thumbs/0123456789abcdef.png", "thumb");
  }

  std::filesystem::path data() const { return root_ / "data"; }
  const std::filesystem::path& root() const { return root_; }

  uri_schemes::SchemeContext context() const {
    uri_schemes::SchemeContext context;
    context.app_data = data();
    context.resource = root_ / "resource";
    context.icon_cache = root_ / "icons";
    context.thumbnail_cache = root_ / "thumbs";
    // Order matters: the first origin is the one named when a request's own is not listed.
    context.frontend_origins = {"kelvo-app://localhost", "http://localhost:1420"};
    return context;
  }

  static void put(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    write_file(path, text);
  }

 private:
  // Must stay above root_, which is initialised from it.
  TempDir dir_;
  std::filesystem::path root_ = dir_.path();
};

}  // namespace kelvo::testing
