/*
 * Checks that UuidText writes lower case and that ParseUuidText reads upper case back to the same
 * GUID. Also checks that malformed text is rejected.
 */
#include "platform/ports/guid.h"

#include <gtest/gtest.h>

namespace kvr::platform {
namespace {

TEST(UuidText, RoundTripsAndRejectsWhatIsNotAUuid) {
  const Guid guid{0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
  EXPECT_EQ(UuidText(guid), "53f56307-b6bf-11d0-94f2-00a0c91efb8b");
  EXPECT_EQ(ParseUuidText("53F56307-B6BF-11D0-94F2-00A0C91EFB8B"), guid);
  // Each bad string fails on its length, on a hyphen's position, or on a non-hex character.
  for (const char* bad : {"", "53f56307-b6bf-11d0-94f2-00a0c91efb8", "53f56307b6bf-11d0-94f2-00a0c91efb8b0",
                          "{3f56307-b6bf-11d0-94f2-00a0c91efb8b}", "53f56307-b6bf-11d0-94f2-00a0c91efb8g"})
    EXPECT_FALSE(ParseUuidText(bad)) << bad;
}

}  // namespace
}  // namespace kvr::platform
