/*
 * Sends endpoint-0 requests to the emulated device as hex setup strings and checks both the bytes
 * and the count that come back. One helper builds a word-wise sector write from per-word requests
 * and the two commit halves. The tests cover literal descriptor and user-mode answers, stalls on
 * bad requests, agreement of the word-wise and raw writes, the two-half sector read, the mode and
 * sensor requests, and a tunnelled INQUIRY read back through its data and status phases.
 */
#include <gtest/gtest.h>

#include "emulator/emulator_test_support.h"

namespace kvr::emulator::test {
namespace {

using kvr::testing::FromHex;
using kvr::testing::ToHex;

class UserModeRequests : public DeviceTest {
 protected:
  // Sends a sector the word-wise way: one request per 16-bit word, then the two commit requests.
  void WriteWordWise(uint32_t sector, const std::vector<uint8_t>& bytes) {
    // Each word gets its own zero-length request: the value's low byte is the word number, and the
    // index word carries the word's two bytes, low one first.
    for (size_t i = 0; i * 2 < bytes.size(); ++i) {
      char setup[32];
      std::snprintf(setup, sizeof setup, "8006%02xcd%02x%02x0000", static_cast<unsigned>(i), bytes[2 * i],
                    bytes[2 * i + 1]);
      ASSERT_EQ(Control(*device, setup).bytesTransferred, 0) << i;
    }
    char commit[2][32];
    // Within each half, the address bytes are sent high first and the device packs them back high
    // first. For example, sector 102407 (0x00019007) goes out as 00 01, giving 0x0001, then as 90
    // 07, giving 0x9007.
    std::snprintf(commit[0], 32, "800630cf%02x%02x0000", (sector >> 24) & 0xFF, (sector >> 16) & 0xFF);
    std::snprintf(commit[1], 32, "800631cf%02x%02x0000", (sector >> 8) & 0xFF, sector & 0xFF);
    // The first commit only latches the upper word; the second writes the assembled sector and
    // zeroes it for the next one.
    ASSERT_EQ(Control(*device, commit[0]).bytesTransferred, 0);
    ASSERT_EQ(Control(*device, commit[1]).bytesTransferred, 0);
  }
};

struct RequestCase {
  const char* name;
  const char* setup;
  const char* answerHex;
};

TEST_F(UserModeRequests, AnswerWithTheirLiteralBytes) {
  const RequestCase cases[] = {
      {"device descriptor", "8006000100001200", "12010002000000402d153923060101020301"},
      {"configuration descriptor at high speed: 512-byte packets", "8006000200002000",
       "09022000010100803209040000020806500007058102000200070502020002 00"},
      {"language ids", "8006000300000400", "04030904"},
      {"identity with the kind-1 tag", "80063acf00000d00", "4b5652373230 35 01 06 00073000"},
      {"status with the kind-2 tag", "80063acf00000700", "4b565202 0106 55"},
      {"device state", "800638cf00000400", "01020000"},
      {"login state", "800640cf00000200", "5555"},
      {"a longer request than the answer gets the answer only", "800640cf00000400", "5555"},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data;
    ControlOutcome outcome = Control(*device, c.setup, &data);
    // Both the bytes and the count must match, so the last case checks that a request longer than
    // the answer gets back only the answer's two bytes.
    EXPECT_EQ(ToHex(data), ToHex(FromHex(c.answerHex)));
    EXPECT_EQ(outcome.bytesTransferred, static_cast<int>(FromHex(c.answerHex).size()));
  }
}

TEST_F(UserModeRequests, FullSpeedDeviceReports64BytePacketsInByte22) {
  DeviceSettings settings = DeviceSettings::Defaults(kTestCapacity);
  settings.speed = UsbSpeed::Full;
  Make(settings);
  std::vector<uint8_t> data;
  Control(*device, "8006000200002000", &data);
  ASSERT_EQ(data.size(), 32u);
  // The 9-byte configuration and interface descriptors come first, then the endpoint's length,
  // type, address and attributes. Byte 22 therefore starts the first endpoint's little-endian
  // packet size, and 0x40 00 is 64.
  EXPECT_EQ(data[22], 0x40);
  EXPECT_EQ(data[23], 0x00);
}

TEST_F(UserModeRequests, StallOnUnknownOrMalformedRequests) {
  const char* stalls[] = {
      "8006 99cf 0000 0000",  // unknown sub-code
      "8006 3acf 0000 0500",  // identity of neither 13 nor 7 bytes
      "8006 3acf 0100 0d00",  // identity with an argument
      "8006 21cf 0000 0001",  // sector read of 256 bytes
      "8006 31cf 0000 0000",  // commit without its first half
      "8006 10cf 1200 0000",  // media mode 0x12
      "8006 90cf 0200 0000",  // sensor power 2
      "8006 5fcf 0000 0000",  // control state 0
      "8006 02cf 4100 0000",  // capture run without its staged registers
      "8006 05cf 0000 000c",  // frame-buffer read while the sensor is off
      "0006 0001 0000 1200",  // not device-to-host
      "8106 0001 0000 1200",  // interface recipient
      "8006 00ab 0000 0400",  // unknown descriptor type
      "8006 04f4 0000 1001",  // tunnel part without its first part
  };
  for (const char* setup : stalls) {
    SCOPED_TRACE(setup);
    // Each entry must stall, which the helper reports as -1 bytes.
    EXPECT_EQ(Control(*device, setup).bytesTransferred, -1);
  }
}

TEST_F(UserModeRequests, WordWiseWriteEqualsTheRawWrite) {
  std::vector<uint8_t> sector = Pattern(512, 5);
  // The word-wise write goes to sector 40 and the raw write of the same pattern to 41; the read
  // commands carry these as 0x28 and 0x29.
  WriteWordWise(40, sector);
  ASSERT_TRUE(Out(*device, "cf 32 00 00 00 29 00 00 01 00", sector).Good());
  EXPECT_EQ(In(*device, "cf 31 00 00 00 28 00 00 01 00", 512).data,
            In(*device, "cf 31 00 00 00 29 00 00 01 00", 512).data);
  EXPECT_EQ(In(*device, "cf 31 00 00 00 28 00 00 01 00", 512).data, sector);

  // Only 384 bytes sent: the rest of the sector is zero, as the host's layout expects.
  std::vector<uint8_t> head = Pattern(384, 6);
  // 384 bytes make 192 words, so words 192 to 255 keep the zeros the previous commit left. Sector
  // 102407 appears in the read below as 00 01 90 07.
  WriteWordWise(102400 + 7, head);
  std::vector<uint8_t> expected = head;
  expected.resize(512, 0);
  EXPECT_EQ(In(*device, "cf 31 00 01 90 07 00 00 01 00", 512).data, expected);
}

TEST_F(UserModeRequests, SectorReadTakesTheAddressInTwoHalves) {
  std::vector<uint8_t> sectors = Pattern(6 * 512, 7);
  // Raw 307,198 (0x0004AFFE): the scratch sector the USB 2.0 check uses, and five after it.
  ASSERT_TRUE(Out(*device, "cf 32 00 04 af fe 00 00 06 00", sectors).Good());
  // Index bytes 00 04 latch the upper word 0x0004. The latch is not cleared by a read, so both
  // reads below reuse it.
  ASSERT_EQ(Control(*device, "800620cf00040000").bytesTransferred, 0);
  std::vector<uint8_t> data;
  // Bytes af fe complete 0x0004AFFE, and a length of 0x0c00 = 3072 asks for six sectors; the next
  // read's 0x0200 takes only the first sector.
  EXPECT_EQ(Control(*device, "800621cfaffe000c", &data).bytesTransferred, 3072);
  EXPECT_EQ(data, sectors);
  EXPECT_EQ(Control(*device, "800621cfaffe0002", &data).bytesTransferred, 512);
  EXPECT_EQ(data, std::vector<uint8_t>(sectors.begin(), sectors.begin() + 512));
}

TEST_F(UserModeRequests, MediaModeAndSensorRequestsActLikeTheirCommands) {
  uint64_t generation = device->PresentationGeneration();
  // Index 0xAA sets the media mode, so the login-state answer then repeats 0xAA in both bytes.
  ASSERT_EQ(Control(*device, "800610cfaa000000").bytesTransferred, 0);
  EXPECT_GT(device->PresentationGeneration(), generation);
  std::vector<uint8_t> data;
  Control(*device, "800640cf00000200", &data);
  EXPECT_EQ(ToHex(data), "aaaa");
  ASSERT_EQ(Control(*device, "800690cf01000000").bytesTransferred, 0);
  EXPECT_TRUE(device->State().sensorPowered);
  ASSERT_EQ(Control(*device, "80065fcf04000000").bytesTransferred, 0);
  EXPECT_EQ(device->State().controlState, 4);
}

TEST_F(UserModeRequests, TunnelledInquiryComesBackWithDataAndStatus) {
  // Command block wrapper: USBC, tag "KVRN", 40 bytes in, unit 0, 10-byte INQUIRY.
  std::vector<uint8_t> wrapper = FromHex("55534243 4b56524e 28000000 80 00 0a 12000000280000000000000000000000 00");
  ASSERT_EQ(wrapper.size(), 32u);
  for (int part = 0; part < 8; ++part) {
    const uint8_t* w = &wrapper[static_cast<size_t>(4 * part)];
    uint8_t marker = part == 0 ? 0xF5 : part == 7 ? 0xF2 : 0xF4;
    char setup[32];
    // The 32 wrapper bytes go four per request. Byte 0 is the value's low byte under the part
    // marker, bytes 1 and 2 are the index word, and byte 3 is the length's low byte. The length's
    // high byte of 01 is what the device requires of every part.
    std::snprintf(setup, sizeof setup, "8006%02x%02x%02x%02x%02x01", w[0], marker, w[1], w[2], w[3]);
    ASSERT_GT(Control(*device, setup).bytesTransferred, 15) << part;
  }
  std::vector<uint8_t> data;
  // The first 0xF8 read returns the data phase: the 40 bytes the wrapper asked for.
  ASSERT_EQ(Control(*device, "800600f800002800", &data).bytesTransferred, 40);
  EXPECT_EQ(std::string(data.begin() + 36, data.begin() + 39), "j33");
  // The second 0xF8 read returns the 13-byte status. It echoes the wrapper's tag bytes, has a zero
  // residue because all 40 bytes came back, and ends with a zero status byte.
  ASSERT_EQ(Control(*device, "800600f800000d00", &data).bytesTransferred, 13);
  EXPECT_EQ(ToHex(data),
            "55534253"
            "4b56524e"
            "00000000"
            "00");
  // Nothing more to read until the next command.
  EXPECT_EQ(Control(*device, "800600f800000d00").bytesTransferred, -1);
}

}  // namespace
}  // namespace kvr::emulator::test
