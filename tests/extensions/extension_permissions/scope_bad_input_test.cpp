// Outside text the scopes must answer quickly, without exhausting the stack
// or the heap: deep and long brace groups, many "/**/", huge URLs.

#include <gtest/gtest.h>

#include <string>

#include "kelvo/extension_permissions/files_scope.h"
#include "kelvo/extension_permissions/opener_scope.h"

namespace kelvo::extension_permissions {
namespace {

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ScopeBadInput, ExpansionBombsAreRefused) {
  const struct {
    std::string pattern;
    const char* reason;
  } cases[] = {
      {"/x/" + repeated("{", 100'000) + repeated("}", 100'000),
       "alternate groups nested too deeply"},
      {"/x/" + repeated("{a}", 100'000), "too many alternatives"},
      {"/x" + repeated("/**", 100'000) + "/y", "too many alternatives"},
      {"/x/{" + repeated("a,", 100'000) + "b}", "too many alternatives"},
      {"/x/" + repeated("[", 100'000), "unclosed character class"},
  };
  for (const auto& [pattern, reason] : cases)
    EXPECT_EQ(files_scope::glob_syntax_error(pattern).value_or("valid"), reason)
        << pattern.substr(0, 12);
  // Nine levels of nesting and ten "/**/" are still patterns.
  EXPECT_FALSE(files_scope::glob_syntax_error("/x/{a,{b,{c,{d,{e,{f,{g,{h,{i,j}}}}}}}}}"));
  EXPECT_FALSE(files_scope::glob_syntax_error("/x" + repeated("/**", 10) + "/y"));
}

TEST(ScopeBadInput, HugeUrlsAnswerWithTheirScheme) {
  const std::string path(1 << 20, 'a');
  EXPECT_TRUE(opener_scope::check_url_allowed("https://x/" + path, {}));
  auto refused = opener_scope::check_url_allowed("zoommtg:" + path, {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("scheme 'zoommtg'"), std::string::npos);
  EXPECT_FALSE(opener_scope::check_url_allowed(path, {}));
}

}  // namespace
}  // namespace kelvo::extension_permissions
