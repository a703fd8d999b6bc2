#include "exported_types.h"

#include "kelvo/exported_types/exported_types.h"

namespace kelvo::ai {

void register_credential_types(exported_types::TypeCatalogue& catalogue) {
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
  catalogue.add(
      {.name = "CredentialState",
       .doc = "The state of one stored key.",
       .variants = {
           {"\"notConfigured\"", "No key is stored."},
           {"\"configured\"", "A key is stored and opens with the current data key."},
           {"\"needsReentry\"",
            "A key is stored but no longer opens (the data key was replaced): the user enters it "
            "again."},
       }});
  catalogue.add(
      {.name = "AiCredentialStatus",
       .doc = "Which keys are stored, by id without its prefix.",
       .fields = {
           {"providers", "Record<string, CredentialState>",
            "Every provider of the AI settings, and every provider with a stored key."},
           {"webSearch", "Record<string, CredentialState>",
            "The keyed engines \"brave\", \"tavily\" and \"serply\" always; extension engines when "
            "a key is stored."},
           {"webReader", "Record<string, CredentialState>",
            "The extension web readers with a stored key."},
       }});
}

}  // namespace kelvo::ai
