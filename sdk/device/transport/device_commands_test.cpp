// The carriers' request blocks as the system receives them, and the
// completion rules of ASPI and of the user-mode sector write.
#include "device_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/ports/aspi.h"
#include "platform/ports/scsi_pass_through.h"
#include "platform/sim/virtual_pc.h"

namespace kvr::device {
namespace {

namespace pt = platform::scsi;

// Storage that keeps the pass-through blocks it is given and succeeds.
class RecordingStorage final : public platform::StoragePort {
 public:
  // Apart from DeviceIoControl and CloseHandle, these overrides report nothing found: no drives,
  // no volume data and an invalid handle.
  uint32_t LogicalDrives() override { return 0; }
  platform::DriveType GetDriveType(const std::string&) override { return platform::DriveType::NoRootDirectory; }
  std::optional<platform::VolumeInformation> GetVolumeInformation(const std::string&) override { return {}; }
  std::optional<platform::DiskSpace> GetDiskFreeSpace(const std::string&) override { return {}; }
  platform::Handle OpenDevice(const std::string&, uint32_t, uint32_t) override { return platform::kInvalidHandle; }
  bool DeviceIoControl(platform::Handle, uint32_t controlCode, const void* in, uint32_t inSize, void*, uint32_t outSize,
                       uint32_t*) override {
    // Keeps the control code, both sizes and a copy of the input block, then reports success
    // without writing the output. Any answer buffer therefore keeps whatever the test put in it.
    code = controlCode;
    sizes = {inSize, outSize};
    block.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inSize);
    return true;
  }
  bool CloseHandle(platform::Handle) override { return true; }

  uint32_t code = 0;
  std::pair<uint32_t, uint32_t> sizes;
  std::vector<uint8_t> block;
};

class CarrierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shared Ridgeon state is reset before the test platform is installed and again after it
    // is removed. This stops module pointers that one test binds from reaching the next.
    ResetRidgeonState();
    platform::UsePlatformForTests(&platform_);
  }
  void TearDown() override {
    platform::UsePlatformForTests(nullptr);
    ResetRidgeonState();
  }

  platform::sim::VirtualPc pc;
  RecordingStorage storage;
  platform::Platform base = pc.AsPlatform();
  // Members initialise in declaration order, so pc and base exist before platform_ copies their
  // ports. Storage is swapped for the recording port.
  platform::Platform platform_{base.registry, base.system, storage, base.devices, base.modules, base.sync, base.shell};
};

TEST_F(CarrierTest, NtPassThroughBlockOfARawRead) {
  DeviceLink link;
  link.windows = WindowsFamily::WindowsXp;
  link.handle = 0x44;
  std::vector<uint8_t> buffer(1024);
  ASSERT_TRUE(ReadSectors(link, 0x01020304, 2, buffer.data()));
  EXPECT_EQ(storage.code, 0x0004D014u);  // IOCTL_SCSI_PASS_THROUGH_DIRECT
  // 44 in and 80 out with 32-bit pointers; the 64-bit structure is wider.
  EXPECT_EQ(storage.sizes.first, pt::kStructSize);
  // The output size is the structure plus 36 bytes of room, the same size as the pass-through
  // carrier's block.
  EXPECT_EQ(storage.sizes.second, pt::kStructSize + 36);
  const uint8_t* b = storage.block.data();
  EXPECT_EQ(pt::Get16(b, 0), pt::kStructSize);
  EXPECT_EQ(b[3], 0);   // path
  EXPECT_EQ(b[4], 1);   // target
  EXPECT_EQ(b[5], 0);   // lun
  EXPECT_EQ(b[6], 10);  // CDB length
  EXPECT_EQ(b[7], 0);   // no sense data
  EXPECT_EQ(b[8], 1);   // data in
  // Transfer length at offset 12: 2 sectors × 512 = 1024 bytes.
  EXPECT_EQ(pt::Get32(b, 12), 1024u);
  EXPECT_EQ(pt::Get32(b, 16), 2u);  // seconds
  EXPECT_EQ(pt::GetPointer(b, pt::kDataBuffer), buffer.data());
  // Traced from the call: LBA 0x01020304 sits big-endian in bytes 2 to 5, the count 2 is in byte
  // 8, and the CDB is zero-padded to 16 bytes.
  const uint8_t cdb[16] = {0xCF, 0x31, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x02, 0x00};
  EXPECT_EQ(std::memcmp(b + pt::kCdb, cdb, 16), 0);
}

// Each case is sent once on an XP link and once on an ASPI link. Pass-through gives direction 1
// only for a read, and ASPI gives flags 0x08 for a read and 0x10 for both a write and a command
// with no data.
TEST_F(CarrierTest, DirectionFlagsOnBothScsiCarriers) {
  struct Case {
    const char* name;
    bool (*send)(DeviceLink&);
    uint8_t ntDirection, aspiFlags;
  };
  // Static, because the case lambdas and the fake ASPI export must be captureless to convert to
  // function pointers.
  static uint8_t data[512];
  const Case cases[] = {
      {"read", [](DeviceLink& l) { return ReadSectors(l, 40, 1, data); }, 1, 0x08},
      {"write", [](DeviceLink& l) { return WriteSectors(l, 40, 1, data, 512); }, 0, 0x10},
      {"no data", [](DeviceLink& l) { return SetSensorPower(l, true); }, 0, 0x10},
  };
  static std::vector<uint8_t> aspiBlock;
  // The fake export copies the request block and marks it completed at once, so Send finds it done
  // without waiting for status changes.
  Ridgeon().modules.sendAspiCommand = [](void* block) -> uint32_t {
    auto* bytes = static_cast<uint8_t*>(block);
    aspiBlock.assign(bytes, bytes + platform::aspi::kExecuteBlockSize);
    bytes[platform::aspi::kStatus] = platform::aspi::kStatusCompleted;
    return 0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceLink nt;
    nt.windows = WindowsFamily::WindowsXp;
    ASSERT_TRUE(c.send(nt));
    EXPECT_EQ(storage.block[pt::kDataDirection], c.ntDirection);
    DeviceLink aspi;
    aspi.windows = WindowsFamily::Windows98;
    aspi.carrier = CarrierKind::Aspi;
    aspi.aspiHostAdapter = 3;
    aspi.aspiTarget = 5;
    ASSERT_TRUE(c.send(aspi));
    // The header bytes must match the link: host adapter 3, target 5, and sense length 14 for
    // every case.
    EXPECT_EQ(aspiBlock[platform::aspi::kCmd], 2);
    EXPECT_EQ(aspiBlock[platform::aspi::kHostAdapter], 3);
    EXPECT_EQ(aspiBlock[platform::aspi::kTarget], 5);
    EXPECT_EQ(aspiBlock[platform::aspi::kFlags], c.aspiFlags);
    EXPECT_EQ(aspiBlock[platform::aspi::kSenseLength], 14);
  }
}

TEST_F(CarrierTest, AspiCommandThatNeverCompletesFailsAfterItsPolls) {
  DeviceLink link;
  link.carrier = CarrierKind::Aspi;
  // Status is never set, so the carrier must give up by counting polls rather than waiting out the
  // command's time-out.
  Ridgeon().modules.sendAspiCommand = [](void*) -> uint32_t { return 0; };  // stays pending
  pc.Clock().RunAt(1);
  const uint64_t before = pc.Clock().NowMilliseconds();
  EXPECT_FALSE(SetMediaMode(link, 0xAA, 0)) << "a 20-second command still gives up after 200 polls";
  const uint64_t waited = pc.Clock().NowMilliseconds() - before;
  EXPECT_GE(waited, 200u) << "each poll sleeps";
  EXPECT_LT(waited, 5000u) << "the command's own 20-second time-out is not used";
  // An error status reported at once also makes the call fail.
  Ridgeon().modules.sendAspiCommand = [](void* block) -> uint32_t {
    static_cast<uint8_t*>(block)[platform::aspi::kStatus] = platform::aspi::kStatusError;
    return 0;
  };
  EXPECT_FALSE(SetMediaMode(link, 0xAA, 0));
}

// Globals, because RecordingUserModeCmd is installed as a plain stdcall function pointer and
// cannot carry state.
std::vector<std::vector<uint8_t>> sentRequests;
int refuseFirstWord = 0;
int refuseCommit = 0;

// Records each 8-byte setup packet. It refuses the first data word (byte 3 0xCD, byte 2 0) when
// refuseFirstWord is set, and the commit (0xCF, 0x31) when refuseCommit is set.
int32_t KVR_STDCALL RecordingUserModeCmd(platform::Handle, int32_t, const uint8_t* setup, uint8_t*) {
  sentRequests.emplace_back(setup, setup + 8);
  if (refuseFirstWord && setup[3] == 0xCD && setup[2] == 0) return 0;
  if (refuseCommit && setup[3] == 0xCF && setup[2] == 0x31) return 0;
  return 1;
}

TEST_F(CarrierTest, UserModeSectorWriteRules) {
  DeviceLink link;
  link.carrier = CarrierKind::HubPort;
  Ridgeon().modules.userModeCmd = &RecordingUserModeCmd;
  const uint8_t data[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  struct Case {
    int refuseFirst, refuseCommit;
    size_t requests;
    bool result;
  };
  // Eight bytes make four word requests plus two final ones, six in all. A refused first word
  // skips the other three words, leaving three requests, and the write still succeeds because only
  // the final pair decides. A refused commit still sends all six but fails.
  for (const Case c : {Case{0, 0, 6, true}, Case{1, 0, 3, true}, Case{0, 1, 6, false}}) {
    SCOPED_TRACE(c.requests);
    sentRequests.clear();
    refuseFirstWord = c.refuseFirst;
    refuseCommit = c.refuseCommit;
    EXPECT_EQ(WriteSectors(link, 0x00010203, 1, data, sizeof data), c.result);
    ASSERT_EQ(sentRequests.size(), c.requests);
    // The first packet carries data bytes 0x11 0x22. The last carries 0x02 0x03, the low two bytes
    // of the LBA 0x00010203.
    EXPECT_EQ(sentRequests.front(), (std::vector<uint8_t>{0x80, 0x06, 0x00, 0xCD, 0x11, 0x22, 0x00, 0x00}));
    EXPECT_EQ(sentRequests.back(), (std::vector<uint8_t>{0x80, 0x06, 0x31, 0xCF, 0x02, 0x03, 0x00, 0x00}));
  }
}

}  // namespace
}  // namespace kvr::device
