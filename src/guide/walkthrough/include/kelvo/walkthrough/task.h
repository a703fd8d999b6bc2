#pragma once
// A registered walkthrough task: a declaration qualified with its
// extension's id, "wt_<extension>_<id>", so ids of different extensions stay
// apart. Nothing is escaped: stored completions are keyed by these ids.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/extension_manifest/walkthrough_decl.h"

namespace kelvo::walkthrough {

using extension_manifest::CompletionRule;
using extension_manifest::WalkthroughContribution;
using extension_manifest::WalkthroughTaskDecl;

struct WalkthroughTask {
  std::string id;
  std::string extension_id;
  std::string title;
  std::string summary;
  std::string body;
  std::optional<std::string> icon;
  std::optional<std::string> image;
  CompletionRule completion;
  std::int32_t order = 0;
};

WalkthroughTask qualify(const WalkthroughTaskDecl& decl, std::string_view extension_id);
// Every declaration of every contribution, in order; nothing dropped or sorted.
std::vector<WalkthroughTask> qualify_all(std::vector<WalkthroughContribution> contributions);

}  // namespace kelvo::walkthrough
