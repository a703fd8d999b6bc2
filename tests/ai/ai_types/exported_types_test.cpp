// The AI chat types in the catalogue, checked by the TypeScript compiler
// against what the writers really emit and what the readers accept.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kelvo/ai_types/chat_message.h"
#include "kelvo/ai_types/cli_status.h"
#include "kelvo/ai_types/exported_types.h"
#include "kelvo/ai_types/grounding.h"
#include "kelvo/ai_types/model_info.h"
#include "kelvo/ai_types/tool_definition.h"
#include "kelvo/base/json.h"
#include "kelvo/exported_types/exported_types.h"
#include "temp_directory.h"

namespace kelvo::ai_types {
namespace {

// Checks the registered AI types twice over: first their names and order in the catalogue, then
// their TypeScript text. For the second, the declarations are written to a temporary directory
// beside a generated check.ts, which assigns JSON values to them, and tsc compiles the pair. Its
// exit status is the verdict, so one wrong declaration fails the whole test.
TEST(AiExportedTypes, RegistersEachTypeOnceInOrder) {
  exported_types::TypeCatalogue catalogue;
  register_ai_types(catalogue);
  register_ai_types(catalogue);  // a second application instance registering again
  std::vector<std::string> names;
  for (const auto& type : catalogue.types()) names.push_back(type.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "ChatMessage", "ToolCall", "ToolDefinition", "ChatParams", "CliStatus",
                "CliAccountInfo", "ChatStreamEvent", "ChatStreamEventPayload", "StreamEventPayload",
                "GroundingSource", "GeminiGrounding", "ProviderConfig", "ModelInfo"}));
}

// Each call declares a fresh constant, v0, v1 and so on, because all of them land in one module
// where a repeated name would itself be a compile error. Structs passed here convert to Json at
// the call, so the text checked is what their own serialisation gives.
std::string typed(const std::string& type, const kelvo::Json& value) {
  static int counter = 0;
  return "export const v" + std::to_string(counter++) + ": T." + type + " = " + value.dump() +
         ";\n";
}

TEST(AiExportedTypes, DeclarationsAcceptWhatTheCoreWritesAndReads) {
  testing::TempDir dir;
  exported_types::TypeCatalogue catalogue;
  register_ai_types(catalogue);
  testing::write_file(dir / "bindings.d.ts", exported_types::write_typescript(catalogue));

  const ChatMessage assistant{.id = "m",
                              .role = "assistant",
                              .tool_calls = {{ToolCall{"c", "n", {{"q", 1}}}}},
                              .provider_context = std::vector<kelvo::Json>{kelvo::Json::object()}};
  std::string check = "import type * as T from \"./bindings\";\n";
  check += typed("ChatMessage", assistant);
  check += typed("ChatMessage", ChatMessage{.id = "u", .role = "user"});
  check += typed("ToolDefinition", ToolDefinition{"n", "d", {{"type", "object"}}});
  check += typed("CliStatus", CliStatus{.installed = true, .account = CliAccountInfo{}});
  check += typed("GeminiGrounding", GeminiGrounding{{{"t", "u"}}, std::nullopt});
  // One model has the third member set and the other has nullopt; the declaration must admit both
  // written forms.
  check +=
      typed("ModelInfo[]", std::vector<ModelInfo>{{"a", "A", {{"low"}}}, {"b", "B", std::nullopt}});
  check +=
      typed("ChatParams", kelvo::Json::parse(R"({"modelId":"m","temperature":null,"maxTokens":1,)"
                                             R"("systemPrompt":"","tools":null})"));
  check += typed("ChatStreamEventPayload[]",
                 kelvo::Json::parse(R"([{"type":"token","token":"x"},{"type":"done"},)"
                                    R"({"type":"toolCall","id":"a","name":"b","input":null},)"
                                    R"({"type":"error","error":"e"}])"));
  check += typed("StreamEventPayload",
                 kelvo::Json::parse(R"({"streamId":"s","event":{"type":"status","status":"x"}})"));
  check +=
      typed("ProviderConfig", kelvo::Json::parse(R"({"enabled":true,"openAIApiMode":"responses",)"
                                                 R"("customHeaders":{"X":"1"},"maxTokens":null})"));
  // Guards against declarations that are too loose: tsc reports an unused @ts-expect-error, so a
  // wrong value that compiles fails the run. The directive covers just the next line, so each
  // sample has to stay on a single line. The first sample is the bare payload that
  // ChatStreamEventPayload accepts above.
  for (const char* wrong : {
           "const a: T.ChatStreamEvent = { type: \"done\" };",
           "const b: T.ChatMessage = { id: \"m\", role: \"user\", content: \"\", timestamp: 0 };",
           "const c: T.ProviderConfig = { name: \"x\" };",
           "const d: T.ModelInfo = { id: \"a\", label: \"A\" };",
       }) {
    check += std::string("// @ts-expect-error\n") + wrong + "\n";
  }
  testing::write_file(dir / "check.ts", check);

  // Without --strict, null would be assignable to every type and the null cases would prove
  // nothing. The shell needs tsc on its PATH.
  const std::string command = "cd '" + dir.path().string() +
                              "' && tsc --strict --noEmit --pretty false check.ts >tsc.log 2>&1";
  // The log and the generated source are read and printed on failure alone.
  EXPECT_EQ(std::system(command.c_str()), 0) << testing::read_file(dir / "tsc.log") << check;
}

}  // namespace
}  // namespace kelvo::ai_types
