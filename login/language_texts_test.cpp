#include "language_texts.h"

#include <gtest/gtest.h>

#include "platform/sim/virtual_pc.h"

namespace kvr::login {
namespace {

TEST(LanguageTexts, TheLibraryTakesItsTableFromItsOwnModuleByTheSystemsLanguage) {
  platform::sim::VirtualPc pc;
  pc.System().SetDefaultLanguageId(0x0C07);  // Austrian German
  platform::UsePlatformForTests(&pc.AsPlatform());
  LanguageTexts().Free();
  EXPECT_STREQ(Text(31), "Best\xE4tigen");  // loaded on first use, in the machine's code page 1252
  EXPECT_EQ(LanguageTexts().ResourceId(), 1019);
  EXPECT_EQ(LanguageTexts().LineCount(), 54u);
  LanguageTexts().Free();
  platform::UsePlatformForTests(nullptr);
}

}  // namespace
}  // namespace kvr::login
