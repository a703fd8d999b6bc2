// The scope globs on the project's glob engine: "*" and "?" cross "/",
// classes, capped "{a,b}" alternatives, "\" escapes, "/**/" also standing
// for a single "/", and letters compared by Unicode case folding.

#include "kelvo/base/glob.h"
#include "kelvo/extension_permissions/files_scope.h"

namespace kelvo::extension_permissions::files_scope {

namespace {

constexpr kelvo::glob::GlobOptions kScopeDialect{
    .cross_separator = true, .fold_case = true, .braces = true};

}  // namespace

std::u32string ScopeGlob::fold(std::string_view path_text) {
  std::u32string folded;
  kelvo::glob::fold_text(path_text, true, folded);
  return folded;
}

std::optional<std::string> glob_syntax_error(std::string_view pattern) {
  auto compiled = kelvo::glob::Glob::compile(pattern, kScopeDialect);
  if (!compiled) return std::move(compiled).error();
  return std::nullopt;
}

kelvo::Expected<ScopeGlob, kelvo::AppError> compile_expanded_glob(std::string_view expanded,
                                                                  std::string_view as_declared) {
  auto compiled = kelvo::glob::Glob::compile(expanded, kScopeDialect);
  if (!compiled)
    return kelvo::Unexpected(
        kelvo::AppError::validation("files:read pattern '" + std::string(as_declared) +
                                    "' is not a valid glob: " + compiled.error()));
  ScopeGlob glob;
  glob.glob_ = std::move(compiled).value();
  return glob;
}

}  // namespace kelvo::extension_permissions::files_scope
