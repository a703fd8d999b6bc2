#include <algorithm>
#include <string_view>

#include "kelvo/exported_types/exported_types.h"

namespace kelvo::exported_types {
namespace {

// A documentation text inside /** */: a "*/" in it would end the comment.
std::string comment_safe(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/') out += '\\';
  }
  return out;
}

void write_doc(std::string& out, std::string_view doc, std::string_view indent) {
  if (doc.empty()) return;
  out += indent;
  out += "/**\n";
  std::size_t start = 0;
  while (start <= doc.size()) {
    auto end = std::min(doc.find('\n', start), doc.size());
    out += indent;
    out += " * ";
    out += comment_safe(doc.substr(start, end - start));
    out += '\n';
    start = end + 1;
  }
  out += indent;
  out += " */\n";
}

bool is_plain_key(std::string_view key) {
  auto plain = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
  };
  return !key.empty() && !(key.front() >= '0' && key.front() <= '9') &&
         std::all_of(key.begin(), key.end(), plain);
}

// Wire keys that are not identifiers ("audio-video" style) are written quoted.
std::string key_text(std::string_view key) {
  if (is_plain_key(key)) return std::string(key);
  std::string quoted = "\"";
  for (char c : key) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

void write_object(std::string& out, const ExportedType& type) {
  out += "export interface " + type.name + " {\n";
  for (const auto& field : type.fields) {
    write_doc(out, field.doc, "  ");
    out += "  " + key_text(field.key) + (field.optional ? "?: " : ": ") + field.type + ";\n";
  }
  out += "}\n";
}

void write_union(std::string& out, const ExportedType& type) {
  out += "export type " + type.name + " =\n";
  for (std::size_t i = 0; i < type.variants.size(); ++i) {
    write_doc(out, type.variants[i].doc, "  ");
    out += "  | " + type.variants[i].type;
    out += i + 1 == type.variants.size() ? ";\n" : "\n";
  }
}

}  // namespace

std::string write_typescript(const TypeCatalogue& catalogue) {
  std::string out = "// Generated from the core's catalogue of exported types. Do not edit.\n";
  for (const auto& type : catalogue.types()) {
    out += '\n';
    write_doc(out, type.doc, "");
    if (!type.fields.empty()) {
      write_object(out, type);
    } else {
      write_union(out, type);
    }
  }
  return out;
}

}  // namespace kelvo::exported_types
