#include "schema.h"

#include <algorithm>

namespace kelvo::builtin_tools {

kelvo::Json object_schema(std::vector<SchemaArgument> arguments,
                          std::vector<std::string_view> required) {
  std::sort(arguments.begin(), arguments.end(),
            [](const SchemaArgument& a, const SchemaArgument& b) { return a.name < b.name; });
  auto properties = kelvo::Json::object();
  for (const auto& argument : arguments)
    properties[std::string(argument.name)] =
        kelvo::Json::object({{"description", argument.description}, {"type", argument.type}});
  auto names = kelvo::Json::array();
  for (const auto name : required) names.push_back(name);
  return kelvo::Json::object(
      {{"properties", std::move(properties)}, {"required", std::move(names)}, {"type", "object"}});
}

agent_tools::ToolDescriptor builtin_descriptor(std::string_view id, std::string_view name,
                                               std::string_view description,
                                               kelvo::Json parameters) {
  return {std::string(id),
          std::string(name),
          std::string(description),
          std::move(parameters),
          agent_tools::tool_source::Builtin{},
          "builtin:" + std::string(id)};
}

const std::string* string_argument(const kelvo::Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  const auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

AppError missing_string_argument(std::string_view key) {
  return AppError::validation("missing required '" + std::string(key) + "' string argument");
}

}  // namespace kelvo::builtin_tools
