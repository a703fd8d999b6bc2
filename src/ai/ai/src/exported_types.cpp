/*
 * Adds the credential commands' types to the catalogue: the target as a hand-written union, the
 * key state and the status report by their C++ types. The union's text is plain strings, so the
 * compiler won't notice when it and the code that reads a CredentialTarget drift apart.
 */
#include "exported_types.h"

#include "kelvo/ai/ai.h"
#include "kelvo/exported_types/exported_types.h"

namespace kelvo::ai {

void register_credential_types(exported_types::TypeCatalogue& catalogue) {
  // A union tagged by "type", which no description states.
  catalogue.add({.name = "CredentialTarget",
                 .doc = "Whose key a credential command means; other members are ignored.",
                 .variants = {
                     {"{ type: \"provider\"; id: string }",
                      "An AI provider: a provider id of the AI settings, or "
                      "\"ext:<extensionId>:<providerId>\"."},
                     {"{ type: \"webSearch\"; engine: string }",
                      "A web search engine that takes a key: \"brave\", \"tavily\", \"serply\" or "
                      "\"ext:<extensionId>:<engineId>\"."},
                     {"{ type: \"webReader\"; reader: string }",
                      "An extension web reader, \"ext:<extensionId>:<readerId>\"."},
                 }});
  catalogue.add<storage::ai_credentials::CredentialState>("The state of one stored key.");
  // The ids in this report lack the "provider:" prefix because AiCredentials::status strips it.
  catalogue.add<AiCredentialStatus>(exported_types::Form::Written,
                                    "Which keys are stored, by id without its prefix.");
}

}  // namespace kelvo::ai
