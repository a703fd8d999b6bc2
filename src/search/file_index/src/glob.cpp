/*
 * Compiles a pattern with the shared glob engine, translating the options and turning an error
 * into no value.
 */
#include "glob.h"

namespace kelvo::file_index {

std::optional<Glob> Glob::compile(std::string_view pattern, Options options) {
  auto glob = kelvo::glob::Glob::compile(
      pattern, {.fold_case = options.case_insensitive, .braces = options.braces});
  if (!glob) return std::nullopt;
  return Glob(std::move(glob).value());
}

}  // namespace kelvo::file_index
