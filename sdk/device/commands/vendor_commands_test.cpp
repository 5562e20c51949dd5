// Every command in both forms, as literal bytes.
#include "vendor_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/hex.h"

namespace kvr::device {
namespace {

using kvr::testing::ToHex;

// Joins each request's eight bytes as hex, with one space between requests and none in front,
// which is the form the expected strings use. An empty list gives an empty string.
std::string Requests(const std::vector<UserModeRequest>& requests) {
  std::string text;
  for (const auto& r : requests) text += (text.empty() ? "" : " ") + ToHex(r.bytes);
  return text;
}

// Sector counts become bytes at 512 each. ReadSectors(0x0001900F, 120) carries the LBA most
// significant first (00 01 90 0f) and a count of 120 (0x78), for 120 × 512 = 61440 bytes.
// WriteSectors(307200, 30) carries 0x0004B000, for 15360 bytes. In the capture CDBs, byte 2 is the
// returned byte count in 512-byte units: 06 for 3072 on model 720, 03 for 1536 on model 721, and
// 00 for a register load or three-bit pixels.
TEST(VendorCommands, ScsiForms) {
  // The third shape sets three-bit pixels on a 720 sensor, so its capture returns no bytes.
  const CaptureShape model720{720, false}, model721{721, false}, threeBit{720, true};
  struct Case {
    const char* name;
    ScsiCommand command;
    const char* cdb;
    TransferDirection direction;
    uint16_t byteCount;
    uint32_t timeout;
  } cases[] = {
      {"Inquiry", scsi::Inquiry(), "120000005000", TransferDirection::In, 80, 2},
      {"GetDeviceStatus", scsi::GetDeviceStatus(), "cf2500000000", TransferDirection::In, 64, 2},
      {"ReadCapacity", scsi::ReadCapacity(), "25000000000000000000", TransferDirection::In, 8, 2},
      {"ReadSectors", *scsi::ReadSectors(0x0001900F, 120), "cf310001900f00007800", TransferDirection::In, 61440, 2},
      {"WriteSectors", *scsi::WriteSectors(307200, 30), "cf320004b00000001e00", TransferDirection::Out, 15360, 2},
      {"SetMediaMode", scsi::SetMediaMode(0xAA, 0), "cf30aa000000", TransferDirection::None, 0, 20},
      {"GetDeviceState", scsi::GetDeviceState(), "cf3804000000000000000000", TransferDirection::In, 4, 2},
      {"GetLoginState", scsi::GetLoginState(), "cf4100000000000000000000", TransferDirection::In, 4, 2},
      {"SensorPowerOn", scsi::SetSensorPower(true), "cf9000010000000000000000", TransferDirection::None, 0, 2},
      {"SensorPowerOff", scsi::SetSensorPower(false), "cf9000000000000000000000", TransferDirection::None, 0, 2},
      {"SetControlState", scsi::SetControlState(2), "cf5f55aa0200000000000000", TransferDirection::None, 0, 2},
      // r2 and r3 swap places except on model 721.
      {"Capture720", scsi::CaptureFrame({0x84, 0xFC, 0x20, 0xD0, 0x41}, model720), "cf20060084fcd0204100",
       TransferDirection::In, 3072, 2},
      {"Capture721", scsi::CaptureFrame({0x84, 0x74, 0x20, 0xD0, 0x41}, model721), "cf200300847420d04100",
       TransferDirection::In, 1536, 2},
      {"RegisterLoad", scsi::CaptureFrame({6, 0xFC, 0x20, 0xD0, 0x41}, model720), "cf20000006fcd0204100",
       TransferDirection::In, 0, 2},
      {"CaptureThreeBit", scsi::CaptureFrame({0x84, 0xFC, 0x20, 0xD0, 0x41}, threeBit), "cf20000084fcd0204100",
       TransferDirection::In, 0, 2},
      {"ReadFrameBuffer", scsi::ReadFrameBuffer(30), "cf210000001e", TransferDirection::In, 15360, 2},
  };
  // Streaming the case name labels each failure, and the loop goes on to the other builders.
  for (const auto& c : cases) {
    EXPECT_EQ(ToHex(c.command.cdb), c.cdb) << c.name;
    EXPECT_EQ(c.command.direction, c.direction) << c.name;
    EXPECT_EQ(c.command.byteCount, c.byteCount) << c.name;
    EXPECT_EQ(c.command.timeoutSeconds, c.timeout) << c.name;
  }
}

// 127 sectors are 65024 bytes, which fits the 16-bit byte count. 128 sectors would be 65536, one
// past 65535, so the builder returns nothing, as it does for 200.
TEST(VendorCommands, SectorTransfersThatOverflowTheByteCountAreRefused) {
  EXPECT_TRUE(scsi::ReadSectors(0, 127));
  EXPECT_FALSE(scsi::ReadSectors(0, 128));
  EXPECT_FALSE(scsi::WriteSectors(0, 200));
}

// In ReadSectors(0x0001900F, 3072), the first request's index bytes are 00 01 and the second's are
// 90 0f. Only the last request carries the length 0x0c00 = 3072. A capture takes three requests:
// op and r1, then r3 and r2 on model 720 but r2 and r3 on 721, then r4 followed by 01 for a
// capture or 00 for a register load. ReadFrameBuffer(3) asks for 3 × 512 = 1536 bytes. Only the
// config descriptor puts 02 where the others have CF.
TEST(VendorCommands, UserModeForms) {
  const CaptureShape model720{720, false}, model721{721, false};
  struct Case {
    const char* name;
    std::vector<UserModeRequest> requests;
    const char* bytes;
  } cases[] = {
      {"Inquiry", usermode::Inquiry(), "80063acf00000d00"},
      {"GetDeviceStatus", usermode::GetDeviceStatus(), "80063acf00000700"},
      // L3 + L2*256 then L1 + L0*256: lba 0x0001900F.
      {"ReadSectors", usermode::ReadSectors(0x0001900F, 3072), "800620cf00010000 800621cf900f000c"},
      {"SetMediaMode", usermode::SetMediaMode(0x55), "800610cf55000000"},
      {"GetDeviceState", usermode::GetDeviceState(), "800638cf00000400"},
      {"GetLoginState", usermode::GetLoginState(), "800640cf00000200"},
      {"SensorPower", usermode::SetSensorPower(true), "800690cf01000000"},
      {"ControlState", usermode::SetControlState(1), "80065fcf01000000"},
      {"Capture720", usermode::CaptureFrame({0x84, 0xFC, 0x20, 0xD0, 0x41}, model720),
       "800600cf84fc0000 800601cfd0200000 800602cf4101000c"},
      {"Capture721", usermode::CaptureFrame({0x84, 0x74, 0x20, 0xD0, 0x41}, model721),
       "800600cf84740000 800601cf20d00000 800602cf41010006"},
      {"RegisterLoad", usermode::CaptureFrame({6, 0xFC, 0x20, 0xD0, 0x41}, model720),
       "800600cf06fc0000 800601cfd0200000 800602cf41000000"},
      {"ReadFrameBuffer", usermode::ReadFrameBuffer(3), "800605cf00000006"},
      {"ConfigDescriptor", {usermode::GetConfigDescriptor()}, "8006000200002000"},
  };
  for (const auto& c : cases) EXPECT_EQ(Requests(c.requests), c.bytes) << c.name;
}

// Each 16-bit word rides in the index bytes of its own request, with sub-codes counting up from 00
// and CD in place of CF. The two CF commits carry the LBA split as in reads, so 0x29 gives 00 00
// and then 00 29. A full sector takes 256 word requests plus 2 commits; its last word request has
// sub-code ff.
TEST(VendorCommands, UserModeWriteSendsAWordPerRequestThenCommits) {
  const uint8_t data[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  EXPECT_EQ(Requests(usermode::WriteSector(0x00000029, data, 6)),
            "800600cd11220000 800601cd33440000 800602cd55660000 800630cf00000000 800631cf00290000");
  std::vector<uint8_t> sector(512, 0xAB);
  const auto requests = usermode::WriteSector(40, sector.data(), sector.size());
  ASSERT_EQ(requests.size(), 258u);
  EXPECT_EQ(ToHex(requests[255].bytes), "8006ffcdabab0000");
  // 513 bytes, more than a sector, yields no requests at all.
  EXPECT_TRUE(usermode::WriteSector(40, sector.data(), 513).empty());
}

}  // namespace
}  // namespace kvr::device
