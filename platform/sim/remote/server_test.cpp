/*
 * Tests a VirtualPcServer through clients made by RemoteVirtualPc::Connect. Each fixture serves a
 * fresh VirtualPc from a randomly named temporary folder, with a device opener that knows only the
 * folder name "fake". The cases check that two clients share drives, named mutexes, the registry
 * and debug output; that the direct SCSI pass-through carries data both ways by copy while the
 * caller's pointer stays in the block; that client sleeps run on the server's sped-up clock and
 * leftover handles close when a client leaves; and, outside Windows, that a child process running
 * this same binary sees the same machine.
 */
#include "platform/sim/remote/server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "platform/ports/scsi_pass_through.h"
#include "platform/sim/remote/remote_platform.h"
#include "platform/sim/testing/fake_device.h"

namespace kvr::platform::sim::remote {
namespace {

namespace fs = std::filesystem;
using sim::testing::FakeDevice;
using sim::testing::FakeMedium;

// A fake device with two media: a 100000-block disk whose FAT32 boot sector has serial 0x0A0B0C0D,
// and a 100-block ISO. With it plugged the tests expect the drive mask 0x1C (bits 2, 3 and 4: C:,
// D:, E:), with E: a CD-ROM.
std::shared_ptr<FakeDevice> Device() {
  FakeMedium disk;
  disk.blockCount = 100000;
  disk.Write(0, sim::testing::Fat32BootSector(0x0A0B0C0D, "SHARED", 100000));
  return std::make_shared<FakeDevice>("S1", std::vector<FakeMedium>{disk, sim::testing::IsoMedium("DOvoru", 100)});
}

class ServedVirtualPc : public ::testing::Test {
 protected:
  // Member order matters: home is built before pc, which is given it as its home, and server takes
  // pc. The random suffix keeps concurrent runs in separate folders.
  ServedVirtualPc()
      : home((fs::temp_directory_path() / ("kvr-vpc-" + std::to_string(std::random_device()()))).string()),
        pc(home),
        server(pc, [this](const std::string& folder, std::string* error) -> std::shared_ptr<emulator::DeviceEndpoint> {
          // Any folder other than "fake" fails with a message that the first test checks word for
          // word.
          if (folder == "fake") return Device();
          *error = "no device in " + folder;
          return nullptr;
        }) {}
  void SetUp() override {
    // A factor of 1000 lets the 30-second sleep below finish in about 30 ms of real time.
    pc.Clock().RunAt(1000);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
  }
  // The server stops before the folder it listens in is removed.
  ~ServedVirtualPc() override {
    server.Stop();
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }

  std::string home;
  VirtualPc pc;
  VirtualPcServer server;
};

TEST_F(ServedVirtualPc, TwoClientsShareDrivesMutexesAndTheRegistry) {
  std::string error;
  auto first = RemoteVirtualPc::Connect(home, &error);
  auto second = RemoteVirtualPc::Connect(home, &error);
  ASSERT_TRUE(first && second) << error;
  ASSERT_TRUE(first->Plug(2, "fake", &error)) << error;
  // The opener's own error text comes back through the server unchanged.
  EXPECT_FALSE(first->Plug(3, "elsewhere", &error));
  EXPECT_EQ(error, "no device in elsewhere");
  ASSERT_TRUE(first->Settle());

  auto& a = first->AsPlatform();
  auto& b = second->AsPlatform();
  // The second client sees the drives that the first one plugged.
  EXPECT_EQ(b.storage.LogicalDrives(), 0x1Cu);
  EXPECT_EQ(b.storage.GetVolumeInformation("D:\\")->serial, 0x0A0B0C0Du);
  EXPECT_EQ(a.storage.GetDriveType("E:\\"), DriveType::CdRom);

  const NamedMutex owned = a.sync.CreateNamedMutex("KVRRX720Opening", true);
  ASSERT_NE(owned.handle, kNullHandle);
  const NamedMutex seen = b.sync.CreateNamedMutex("KVRRX720Opening", false);
  EXPECT_TRUE(seen.alreadyExisted);
  EXPECT_EQ(b.system.LastError(), error::kAlreadyExists) << "the answer's error becomes the caller's";
  // While `a` owns the mutex, `b` must time out; the 2000 ms pass on the sped-up clock.
  EXPECT_EQ(b.sync.WaitForMutex(seen.handle, 2000), kWaitTimeout);
  EXPECT_TRUE(a.sync.ReleaseMutex(owned.handle));
  // Once released, even a zero timeout succeeds.
  EXPECT_EQ(b.sync.WaitForMutex(seen.handle, 0), kWaitObject0);

  a.registry.WriteBinary(RegistryRoot::LocalMachine, "SOFTWARE\\KVR-RX720\\Test", "Value", {1, 2});
  EXPECT_EQ(b.registry.ReadBinary(RegistryRoot::LocalMachine, "SOFTWARE\\KVR-RX720\\Test", "Value"),
            (std::vector<uint8_t>{1, 2}));
  b.system.DebugOutput("from the second client");
  // Checked on the server's own VirtualPc rather than through a client.
  EXPECT_EQ(pc.System().DebugLines().back(), "from the second client");
}

TEST_F(ServedVirtualPc, DirectPassThroughCopiesTheCallersBufferBothWays) {
  std::string error;
  auto client = RemoteVirtualPc::Connect(home, &error);
  ASSERT_TRUE(client) << error;
  // Plugged straight into pc, not through a client, so Settle is what makes the drive visible to
  // the client.
  pc.Plug(1, Device());
  client->Settle();
  auto& storage = client->AsPlatform().storage;
  const Handle disk = storage.OpenDevice("\\\\.\\D:", access::kGenericRead | access::kGenericWrite, 3);
  ASSERT_NE(disk, kInvalidHandle);
  using namespace scsi;
  auto transfer = [&](uint8_t opcode, uint8_t direction, uint8_t* data) {
    uint8_t block[80];
    const uint8_t cdb[10] = {opcode, 0, 0, 0, 0, 9, 0, 0, 1, 0};  // LBA 9, one block
    BuildDirect(block, sizeof block, MakeRequest(cdb, 10, direction, 512), data);
    uint32_t returned = 0;
    // The same 80-byte block is input and output, but only kStructSize bytes of it are sent in.
    EXPECT_TRUE(storage.DeviceIoControl(disk, kIoctlScsiPassThroughDirect, block, kStructSize, block, 80, &returned));
    EXPECT_EQ(GetPointer(block, kDataBuffer), data) << "the caller's pointer stays in the block";
    EXPECT_EQ(Get32(block, kDataTransferLength), 512u);
  };
  uint8_t written[512], read[512] = {};
  for (int i = 0; i < 512; ++i) written[i] = static_cast<uint8_t>(i * 7);
  // 0x2A writes LBA 9 from `written` and 0x28 reads it back into `read`; equality shows data
  // crossed in both directions.
  transfer(0x2A, kDataOut, written);
  transfer(0x28, kDataIn, read);
  EXPECT_EQ(std::memcmp(written, read, 512), 0);
  EXPECT_TRUE(storage.CloseHandle(disk));
}

TEST_F(ServedVirtualPc, ClientWaitsRunOnTheServersClockAndHandlesCloseWithTheClient) {
  std::string error;
  auto client = RemoteVirtualPc::Connect(home, &error);
  ASSERT_TRUE(client) << error;
  pc.Plug(1, Device());
  client->Settle();
  const auto start = std::chrono::steady_clock::now();
  const uint32_t ticks = client->AsPlatform().system.TickCount();
  client->AsPlatform().system.Sleep(30000);
  EXPECT_GE(client->AsPlatform().system.TickCount() - ticks, 30000u);
  // About 30 ms of real time at factor 1000, so the one-second bound holds only if the sleep ran
  // on the server's clock.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  // Left open on purpose; dropping the client ends its connection.
  EXPECT_NE(client->AsPlatform().storage.OpenDevice("\\\\.\\D:", 0, 3), kInvalidHandle);
  client.reset();
  // The server closes what the client left open once its connection ends.
  for (int i = 0; i < 200 && pc.Hardware().OpenHandleCount() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Cleanup runs on the server's Serve thread after the disconnect, so the polling above allows up
  // to 200 × 5 ms = 1 s for it.
  EXPECT_EQ(pc.Hardware().OpenHandleCount(), 0u);
}

#if !defined(_WIN32)
// A second process: this test program again, running only the child case
// below against the same server.
TEST_F(ServedVirtualPc, AnotherProcessSeesTheSameMachine) {
  std::string error;
  auto client = RemoteVirtualPc::Connect(home, &error);
  ASSERT_TRUE(client) << error;
  ASSERT_TRUE(client->Plug(1, "fake", &error)) << error;
  client->Settle();
  const NamedMutex mine = client->AsPlatform().sync.CreateNamedMutex("ScanDlg", true);
  ASSERT_NE(mine.handle, kNullHandle);
  // The child is this same binary, found through /proc/self/exe.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // The child finds the server through the environment variable. Its output is discarded, so only
  // its exit status, 0 when its tests pass, reaches this test.
  const std::string command = "KVR_VPC_CHILD_HOME='" + home + "' '" + self +
                              "' --gtest_filter=ServedVirtualPcChild.* --gtest_also_run_disabled_tests >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  // The parent's Plug and mutex stay live while the child runs, and the label is read only after
  // the child has exited.
  EXPECT_EQ(client->AsPlatform().storage.GetVolumeInformation("D:\\")->label, "CHILD WROTE")
      << "the child's write to the medium is seen here";
}

TEST(ServedVirtualPcChild, SeesLettersAndMutexOfTheParent) {
  const char* home = std::getenv("KVR_VPC_CHILD_HOME");
  // Without the variable this is an ordinary run of the suite, so the case skips.
  if (!home) GTEST_SKIP() << "runs only as the child of AnotherProcessSeesTheSameMachine";
  std::string error;
  auto client = RemoteVirtualPc::Connect(home, &error);
  ASSERT_TRUE(client) << error;
  auto& platform = client->AsPlatform();
  ASSERT_EQ(platform.storage.LogicalDrives(), 0x1Cu);
  const NamedMutex theirs = platform.sync.CreateNamedMutex("ScanDlg", false);
  ASSERT_TRUE(theirs.alreadyExisted);
  // The parent still owns ScanDlg, so a 100 ms wait must time out.
  ASSERT_EQ(platform.sync.WaitForMutex(theirs.handle, 100), kWaitTimeout);
  // Rewrite the volume label in the boot sector and dismount, as a formatter would.
  const Handle disk = platform.storage.OpenDevice("\\\\.\\D:", access::kGenericRead | access::kGenericWrite, 3);
  ASSERT_NE(disk, kInvalidHandle);
  using namespace scsi;
  uint8_t sector[512];
  auto transfer = [&](uint8_t opcode, uint8_t direction) {
    uint8_t block[80];
    // LBA 0, one block: the boot sector.
    const uint8_t cdb[10] = {opcode, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    BuildDirect(block, sizeof block, MakeRequest(cdb, 10, direction, 512), sector);
    uint32_t returned;
    return platform.storage.DeviceIoControl(disk, kIoctlScsiPassThroughDirect, block, kStructSize, block, 80,
                                            &returned);
  };
  ASSERT_TRUE(transfer(0x28, kDataIn));
  // Offset 71 of the boot sector is the FAT32 volume label field, 11 bytes long.
  std::memcpy(sector + 71, "CHILD WROTE", 11);
  ASSERT_TRUE(transfer(0x2A, kDataOut));
  uint32_t returned;
  ASSERT_TRUE(platform.storage.DeviceIoControl(disk, kFsctlDismountVolume, nullptr, 0, nullptr, 0, &returned));
  platform.storage.CloseHandle(disk);
}
#endif

}  // namespace
}  // namespace kvr::platform::sim::remote
