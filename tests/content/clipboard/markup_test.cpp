#include "kelvo/storage/clipboard_markup.h"

#include <gtest/gtest.h>

namespace kelvo::storage::clipboard {
namespace {

struct Case {
  const char* input;
  const char* expected;
};

TEST(StripHtml, Table) {
  const Case cases[] = {
      {"", ""},
      {"<STYLE type=x>\nbody{}\n</Style>kept<style>a</style> too", "kept too"},
      {"<script>alert(1)</script>x", "x"},
      {"a&nbsp;&amp;&nbsp;b", "a & b"},
      {"&amp;lt;", "<"},
      {"x&#169;y", "x y"},
      {"&Amp;", "&Amp;"},
      {"&#x41;", "&#x41;"},
      {"<p>one</p><p>two</p>", "one two"},
      {"&lt;b&gt;", "<b>"},
      {"a <> b", "a <> b"},
      {"<style>never closed", "never closed"},
      // Real browser output: a copied table cell and a Word paste.
      {"<meta charset='utf-8'><span style=\"color: rgb(0, 0, 0);\">Total:&nbsp;42</span>",
       "Total: 42"},
      {"<html><body>\r\n<!--StartFragment--><p class=MsoNormal>Hello<o:p></o:p></p>\r\n"
       "<!--EndFragment-->\r\n</body></html>",
       "Hello"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_html(c.input), c.expected) << c.input;
}

TEST(StripRtf, Table) {
  const Case cases[] = {
      {"", ""},
      {"{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}\\f0 Hello\\par World}", "Hello World"},
      {"{\\rtf1{\\*\\generator Riched20 10.0;}after}", "after"},
      {"caf\\'e9", "café"},
      {"\\'93q\\'94", "\u201cq\u201d"},
      {"a\\'81b", "ab"},
      {"\\'zz", "zz"},
      {"\\u8364", "€"},
      {"\\u-4064", "\uF020"},
      {"x\\u55296", "x"},
      {"\\ul text\\ulnone", "text"},
      {"\\uc1", ""},
      {"a\\tab b", "a b"},
      {"}a}b", "ab"},
      // A fallback after the escape is not shown twice.
      {"\\u8364?", "€"},
      {"\\u8364\\'80 x", "€ x"},
      {"\\uc0\\u8364 x", "€x"},
      // A surrogate pair gives its character.
      {"\\u-10179?\\u-8694?", "\U0001F60A"},
      // An escaped brace inside a skipped group does not end it.
      {"{\\*\\comment a \\} b}kept", "kept"},
      {"{\\fonttbl {\\f0 Arial\\{;}}Body", "Body"},
      // TextEdit and Word output.
      {"{\\rtf1\\ansi\\ansicpg1252\\cocoartf2709\n{\\fonttbl\\f0\\fswiss\\fcharset0 "
       "Helvetica;}\n{\\colortbl;\\red255\\green255\\blue255;}\n{\\*\\expandedcolortbl;;}\n"
       "\\pard\\tx566\\pardirnatural\\partightenfactor0\n\n\\f0\\fs24 \\cf0 Line one\\\nLine two}",
       "Line one Line two"},
      {"{\\rtf1{\\info{\\author Me}}\\pard\\plain Hi\\~there\\_x}", "Hi there-x"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_rtf(c.input), c.expected) << c.input;
}

TEST(Cp1252, HighBytes) {
  EXPECT_EQ(cp1252(0x80), U'€');
  EXPECT_FALSE(cp1252(0x8D));
  EXPECT_EQ(cp1252(0xE9), U'é');
}

}  // namespace
}  // namespace kelvo::storage::clipboard
