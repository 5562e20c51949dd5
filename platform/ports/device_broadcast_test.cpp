/*
 * Checks the encoders against literal Windows-layout bytes and checks that decoding recovers their
 * fields. Also checks that headers claiming more bytes than they are given are refused.
 */
#include "platform/ports/device_broadcast.h"

#include <gtest/gtest.h>

#include "testing/hex.h"

namespace kvr::platform {
namespace {

using kvr::testing::FromHex;

TEST(DeviceBroadcast, VolumeHeaderHasWindowsLayout) {
  // dbcv_size 20, devicetype 2, reserved, unit mask F: (bit 5), flags 0.
  EXPECT_EQ(EncodeVolumeBroadcast(1u << 5, 0), FromHex("14000000 02000000 00000000 20000000 0000 0000"));
  // The size passed equals the declared size, 20, which is the smallest size DecodeBroadcast
  // accepts here.
  const auto decoded = DecodeBroadcast(EncodeVolumeBroadcast(0x38, kDbtfMedia).data(), 20);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->unitMask, 0x38u);
  EXPECT_EQ(decoded->flags, kDbtfMedia);
}

TEST(DeviceBroadcast, InterfaceHeaderCarriesClassAndPath) {
  // The path is five characters, so the declared size is 28 + 5 + 1 = 34.
  const auto bytes = EncodeInterfaceBroadcast(kCdRomInterfaceClass, "\\\\?\\x");
  EXPECT_EQ(bytes, FromHex("22000000 05000000 00000000 0863F553 BFB6 D011 94F2 00A0C91EFB8B 5C5C3F5C78 00"));
  const auto decoded = DecodeBroadcast(bytes.data(), bytes.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->interfaceClass, kCdRomInterfaceClass);
  EXPECT_EQ(decoded->path, "\\\\?\\x");
}

TEST(DeviceBroadcast, RejectsHeadersShorterThanTheyClaim) {
  auto bytes = EncodeInterfaceBroadcast(kDiskInterfaceClass, "\\\\?\\disk");
  // These cases are one byte short of the declared size, then below the 12-byte minimum, then a
  // null pointer.
  EXPECT_FALSE(DecodeBroadcast(bytes.data(), bytes.size() - 1));
  EXPECT_FALSE(DecodeBroadcast(bytes.data(), 8));
  EXPECT_FALSE(DecodeBroadcast(nullptr, 20));
}

}  // namespace
}  // namespace kvr::platform
