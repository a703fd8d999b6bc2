#include "exported_types.h"

#include "kelvo/exported_types/exported_types.h"

namespace kelvo::agents {

namespace {

using exported_types::ExportedField;

ExportedField nullable(std::string key, const std::string& type, std::string doc = {}) {
  return {std::move(key), type + " | null", std::move(doc), true};
}

std::vector<ExportedField> agent_fields() {
  return {{"name", "string"},
          nullable("description", "string"),
          {"systemPrompt", "string"},
          {"providerId", "string"},
          {"modelId", "string"},
          {"toolSelection", "string[]", "Fully qualified ids of the tools the agent may call."},
          nullable("silent", "boolean",
                   "Optional silent-command settings (default false, \"argument\", "
                   "\"replaceSelection\"): silent, inputSource and outputAction are stored "
                   "whatever silent says, because the agent editor flips the toggle without "
                   "re-checking the other two."),
          nullable("inputSource", "SilentInputSource"),
          nullable("outputAction", "SilentOutputAction"),
          nullable("cacheResponses", "boolean"),
          nullable("shortcodeTrigger", "string")};
}

}  // namespace

void register_agents_types(exported_types::TypeCatalogue& catalogue) {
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
  catalogue.add({.name = "AgentCreateInput", .fields = agent_fields()});
  auto update_fields = agent_fields();
  update_fields.insert(update_fields.begin(), {"id", "string"});
  update_fields[2].doc = "Left out or null clears the stored description.";
  catalogue.add({.name = "AgentUpdateInput",
                 .doc = "Options left out or null keep their stored values.",
                 .fields = std::move(update_fields)});
  catalogue.add({.name = "ThreadCreateInput",
                 .fields = {{"agentId", "string"},
                            nullable("title", "string"),
                            nullable("isPinned", "boolean"),
                            nullable("retentionCap", "number",
                                     "Unpinned threads of all agents to keep, the new one "
                                     "included; 0 or left out prunes nothing.")}});
  catalogue.add({.name = "MessageInsertInput",
                 .fields = {{"threadId", "string"},
                            {"role", "MessageRole"},
                            {"content", "unknown", "Any JSON value, null included."},
                            nullable("runId", "string")}});
}

}  // namespace kelvo::agents
