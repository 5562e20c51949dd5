/*
 * Checks the wait-time rules across systems and partition kinds, the warning title for each
 * default language and system, and service-pack parsing from the version text.
 */
#include "media_change.h"

#include <gtest/gtest.h>

namespace kvr::device {
namespace {

TEST(MediaChange, WaitTimesPerSystemAndPartitionKind) {
  struct Case {
    const char* system;
    WindowsFamily windows;
    uint8_t kind;
    uint32_t login, shown;
  };
  // The login column is LoginWaitTime alone, and the shown column is what the dialog uses when
  // handed that value. XP, 98 and Vista rise from 2000 to 3000 ms, while 2000 and Me keep theirs.
  const Case cases[] = {
      {"XP", WindowsFamily::WindowsXp, 4, 2000, 3000},           // XP still shows the dialog 3000 ms
      {"98", WindowsFamily::Windows98, 4, 2000, 3000},
      {"Vista", WindowsFamily::Vista, 4, 2000, 3000},
      {"2000, kind 0", WindowsFamily::Windows2000, 0, 3000, 3000},
      {"2000, kind 4", WindowsFamily::Windows2000, 4, 10000, 10000},
      {"Me, kind 5", WindowsFamily::WindowsMe, 5, 3000, 3000},
      {"Me, kind 3", WindowsFamily::WindowsMe, 3, 10000, 10000},
  };
  for (const auto& c : cases) {
    DeviceLink link;
    link.windows = c.windows;
    link.partitionKind = c.kind;
    EXPECT_EQ(LoginWaitTime(link), c.login) << c.system;
    EXPECT_EQ(MediaChangeWaitTime(link, LoginWaitTime(link)), c.shown) << c.system;
  }
}

TEST(MediaChange, WarningTitleFollowsTheDefaultLanguage) {
  // Each title is compared in full, since the search needs an exact match. The last two checks
  // show that unlisted ids fall back to English whatever the flag.
  EXPECT_EQ(UnsafeRemovalTitle(0x0410, false), "Rimozione non sicura dell'hardware");
  EXPECT_EQ(UnsafeRemovalTitle(0x0810, false), "Rimozione non sicura dell'hardware");
  EXPECT_EQ(UnsafeRemovalTitle(0x0C04, false), "不安全的设备删除");
  EXPECT_EQ(UnsafeRemovalTitle(0x1404, true), "不安全的移除裝置");
  EXPECT_EQ(UnsafeRemovalTitle(0x1404, false), "非安全方式移除裝置");
  EXPECT_EQ(UnsafeRemovalTitle(0x0412, false), "장치 제거 안전하지 않음");
  EXPECT_EQ(UnsafeRemovalTitle(0x0409, false), "Unsafe Removal of Device");
  EXPECT_EQ(UnsafeRemovalTitle(0x0407, true), "Unsafe Removal of Device");
}

TEST(MediaChange, ServicePackNumberFromTheVersionText) {
  platform::WindowsVersion version;
  // A default version holds no digit, so it gives 0.
  EXPECT_EQ(ServicePackNumber(version), 0);
  version.servicePack = "Service Pack 3";
  EXPECT_EQ(ServicePackNumber(version), 3);
}

}  // namespace
}  // namespace kvr::device
