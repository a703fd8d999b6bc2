// Template placeholders for the front end: the picker's catalogue and the
// resolver, which fills snippet texts and portal addresses before use.

#include "kelvo/base/json.h"

#include "kelvo/ipc/bind.h"
#include "kelvo/templating/commands.h"
#include "kelvo/templating/placeholders.h"
#include "kelvo/templating/templating.h"

namespace kelvo::templating {

namespace {

struct ResolveTemplateArgs {
  std::string template_;  // the key "template"
  templating::TemplateContext context;
};
KELVO_FIELDS(ResolveTemplateArgs, template_, context);

kelvo::Expected<std::string, kelvo::AppError> resolve_template_handler(
    ipc::Call& call, const ResolveTemplateArgs& args) {
  return templating::resolve_template(args.template_, args.context,
                                      templating::system_sources(call.managed_state()));
}

kelvo::Json get_available_placeholders_handler() {
  return kelvo::Json(templating::get_available_placeholders());
}

}  // namespace

const ipc::CommandSet kTemplatingCommands = {
    {"get_available_placeholders", ipc::Async, ipc::bind<&get_available_placeholders_handler>},
    {"resolve_template", ipc::Async, ipc::bind<&resolve_template_handler>},
};

}  // namespace kelvo::templating
