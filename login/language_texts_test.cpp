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
  EXPECT_EQ(UiText(pc.AsPlatform(), 31), "Best\xC3\xA4tigen");  // as the windows port takes it
  LanguageTexts().Free();
  pc.System().SetDefaultLanguageId(0x0804);  // Chinese, two-byte code page 936
  EXPECT_EQ(UiText(pc.AsPlatform(), 0), "\u627E\u4E0D\u5230 KVR-RX720 \u611F\u5E94\u5668\uFF01\uFF01\uFF01");
  LanguageTexts().Free();
  platform::UsePlatformForTests(nullptr);
}

}  // namespace
}  // namespace kvr::login
