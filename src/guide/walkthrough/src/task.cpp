#include "kelvo/walkthrough/task.h"

namespace kelvo::walkthrough {

WalkthroughTask qualify(const WalkthroughTaskDecl& decl, std::string_view extension_id) {
  WalkthroughTask task;
  task.id = "wt_" + std::string(extension_id) + "_" + decl.id;
  task.extension_id = std::string(extension_id);
  task.title = decl.title;
  task.summary = decl.summary;
  task.body = decl.body;
  task.icon = decl.icon;
  task.image = decl.image;
  task.completion = decl.completion;
  task.order = decl.order;
  return task;
}

std::vector<WalkthroughTask> qualify_all(std::vector<WalkthroughContribution> contributions) {
  std::vector<WalkthroughTask> tasks;
  for (const auto& contribution : contributions)
    for (const auto& decl : contribution.tasks)
      tasks.push_back(qualify(decl, contribution.extension_id));
  return tasks;
}

}  // namespace kelvo::walkthrough
