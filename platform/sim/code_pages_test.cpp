#include "code_pages.h"

#include <gtest/gtest.h>

#include "virtual_pc.h"

namespace kvr::platform::sim {
namespace {

TEST(CodePages, DefaultLanguageBringsItsAnsiCodePage) {
  struct Case {
    uint16_t language;
    uint32_t codePage;
  };
  const Case cases[] = {{0x0409, 1252}, {0x0407, 1252}, {0x0804, 936}, {0x1004, 936}, {0x0404, 950},
                        {0x0C04, 950},  {0x0411, 932},  {0x0412, 949}, {0x040D, 1255}, {0x0419, 1251},
                        {0x0415, 1250}, {0x0C1A, 1251}, {0x041A, 1250}};
  for (const Case& c : cases) EXPECT_EQ(AnsiCodePageOfLanguage(c.language), c.codePage) << std::hex << c.language;
}

TEST(CodePages, ConversionsFollowTheMachinesCodePage) {
  VirtualPc pc;
  SystemPort& system = pc.AsPlatform().system;
  EXPECT_EQ(system.AnsiCodePage(), 1252u);
  EXPECT_EQ(system.WideToAnsi(u"Gr\u00fc\u00dfe"), "Gr\xFC\xDF" "e");

  pc.System().SetDefaultLanguageId(0x0804);
  EXPECT_EQ(system.AnsiCodePage(), 936u);
  EXPECT_EQ(system.WideToAnsi(u"\u5f00\u59cb"), "\xBF\xAA\xCA\xBC");  // "start" in GBK
  EXPECT_EQ(system.AnsiToWide("\xBF\xAA\xCA\xBC"), u"\u5f00\u59cb");

  // Hebrew: a stateful converter must not hold back the last letter.
  pc.System().SetDefaultLanguageId(0x040D);
  EXPECT_EQ(system.WideToAnsi(u"\u05d2\u05d5\u05d3\u05dc"), "\xE2\xE5\xE3\xEC");
  EXPECT_EQ(system.AnsiToWide("\xE2\xE5\xE3\xEC"), u"\u05d2\u05d5\u05d3\u05dc");

  // A code page set afterwards wins over the language's.
  pc.System().SetAnsiCodePage(1251);
  EXPECT_EQ(system.WideToAnsi(u"\u041e\u041a"), "\xCE\xCA");
}

TEST(CodePages, WhatTheCodePageLacksBecomesItsReplacementCharacter) {
  // Hebrew on code page 936, and a two-byte character cut short.
  EXPECT_EQ(WideToCodePage(936, u"a\u05d0b"), "a?b");
  EXPECT_EQ(CodePageToWide(936, std::string("a\xBF")), u"a?");  // cut inside a two-byte character
}

}  // namespace
}  // namespace kvr::platform::sim
