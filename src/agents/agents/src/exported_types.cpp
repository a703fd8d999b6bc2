#include "exported_types.h"

#include "kelvo/agents/operations.h"
#include "kelvo/exported_types/exported_types.h"

namespace kelvo::agents {

void register_agents_types(exported_types::TypeCatalogue& catalogue) {
  // These enums are read by from_json functions of their own, which naming
  // them for the argument decoder would bypass, so their names stay text here.
  catalogue.add(
      {.name = "SilentInputSource",
       .doc = "Where a silent agent takes its input before it calls the model.",
       .variants = {
           {R"("selection")",
            "The text selected in the application that was frontmost "
            "before the launcher took focus."},
           {R"("clipboard")", "The text currently on the system clipboard."},
           {R"("argument")", "The string typed as the command's first argument (the default)."},
           {R"("none")", "The empty string: the prompt is self-contained."},
           {R"("shortcodeMiss")",
            "The inner word of a shortcode the snippet expander did not "
            "recognise, carried by the shortcode-miss event."},
       }});
  catalogue.add(
      {.name = "SilentOutputAction",
       .doc = "What a silent agent's final answer is used for.",
       .variants = {
           {R"("replaceSelection")",
            "Put the answer on the clipboard, hide the launcher, paste, "
            "then restore the previous clipboard (the default)."},
           {R"("copy")", "Put the answer on the clipboard only."},
           {R"("paste")", "As replaceSelection, for targets where nothing is selected."},
           {R"("hud")", "Show the answer's last non-empty line in a transient HUD message."},
       }});
  catalogue.add({.name = "MessageRole",
                 .doc = "Who wrote a message of a thread.",
                 .variants = {{R"("user")"}, {R"("assistant")"}, {R"("tool")"}}});
  catalogue.add<AgentCreateInput>(exported_types::Form::Read);
  catalogue.add<AgentUpdateInput>(exported_types::Form::Read,
                                  "Options left out or null keep their stored values.");
  catalogue.add<ThreadCreateInput>(exported_types::Form::Read);
  catalogue.add<MessageInsertInput>(exported_types::Form::Read);
}

}  // namespace kelvo::agents
