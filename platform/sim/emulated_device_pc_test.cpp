// The virtual PC with the emulated KVR-RX720 made from its factory image.
// The factory image needs the Linux file-system tools, and the expected
// labels and serials are read back with mtools and isoinfo.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "emulator/emulated_device.h"
#include "emulator/factory_image.h"
#include "platform/ports/scsi_pass_through.h"
#include "platform/sim/virtual_pc.h"

namespace kvr::platform::sim {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kCapacity = 307200 + 2 * 81920;

// Runs a shell command with stderr merged into stdout and returns everything it printed. If the
// pipe cannot be opened, the result is empty, and the parsing below then yields empty fields.
std::string RunShell(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
  }
  return output;
}

// The text after "<key>" up to the end of its line.
std::string After(const std::string& text, const std::string& key) {
  const auto at = text.find(key);
  if (at == std::string::npos) return {};
  const auto end = text.find('\n', at);
  // When the key's line has no newline, end is npos and the length wraps, so substr takes the rest
  // of the text. For example, After("Volume id: DISK\n", "Volume id: ") gives "DISK".
  return text.substr(at + key.size(), end - at - key.size());
}

class EmulatedDeviceOnVirtualPc : public ::testing::Test {
 protected:
  // Each test builds a fresh device in a randomly named temporary folder and writes its factory
  // image. It then plugs the device into port 1 and settles until the machine has enumerated it.
  void SetUp() override {
    folder = (fs::temp_directory_path() / ("kvr-vpc-test-" + std::to_string(std::random_device()()))).string();
    std::string error;
    device =
        emulator::EmulatedDevice::Create(folder + "/device", emulator::DeviceSettings::Defaults(kCapacity), &error);
    ASSERT_TRUE(device) << error;
    ASSERT_TRUE(emulator::MakeFactoryImage(*device, emulator::FactoryOptions(), &error)) << error;
    pc.Clock().RunAt(1000);
    // The device moves into a shared pointer, so the machine and the test both hold the endpoint;
    // the test still uses it to query block counts and to unplug.
    endpoint = std::shared_ptr<emulator::EmulatedDevice>(std::move(device));
    ASSERT_TRUE(pc.Plug(1, endpoint));
    ASSERT_TRUE(pc.Settle());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // What mtools reads from the FAT partition of a disk that starts at `rawStart`.
  std::pair<std::string, uint32_t> MtoolsLabelAndSerial(uint64_t rawStart) {
    // mtools' @@ suffix gives a byte offset into the image file, so the partition's sector number
    // is multiplied by 512. MTOOLS_SKIP_CHECK keeps minfo from refusing the boot sector over its
    // consistency checks.
    const std::string at =
        folder + "/device/medium.img@@" + std::to_string((rawStart + emulator::kFactoryPartitionStart) * 512);
    const std::string info = RunShell("MTOOLS_SKIP_CHECK=1 minfo -i '" + at + "' ::");
    std::string label = After(info, "disk label=\"");
    // minfo prints the label in quotes, padded with blanks. The text is cut at the closing quote
    // and trailing blanks are dropped, so it compares with the label the machine reports.
    label = label.substr(0, label.find('"'));
    label.erase(label.find_last_not_of(' ') + 1);
    // minfo prints the serial in hex, so it is parsed in base 16.
    return {label, static_cast<uint32_t>(std::stoul(After(info, "serial number: "), nullptr, 16))};
  }

  std::string folder;
  std::unique_ptr<emulator::EmulatedDevice> device;
  std::shared_ptr<emulator::EmulatedDevice> endpoint;
  VirtualPc pc;
};

TEST_F(EmulatedDeviceOnVirtualPc, LettersMatchTheFactoryImageAsTheToolsReadIt) {
  auto& storage = pc.AsPlatform().storage;
  // 0x1C sets bits 2 to 4, which stand for the letters C, D and E.
  EXPECT_EQ(storage.LogicalDrives(), 0x1Cu) << "C:, Public D:, CD-ROM E:";

  const auto [publicLabel, publicSerial] = MtoolsLabelAndSerial(emulator::kPublicStart);
  const auto publicInfo = storage.GetVolumeInformation("D:\\");
  ASSERT_TRUE(publicInfo);
  EXPECT_EQ(storage.GetDriveType("D:\\"), DriveType::Removable);
  EXPECT_EQ(publicInfo->label, publicLabel);
  EXPECT_EQ(publicInfo->serial, publicSerial);
  EXPECT_EQ(publicInfo->fileSystem, "FAT32");

  // The CD-ROM's label as isoinfo reads it from the first area.
  const std::string iso = folder + "/cd.iso";
  // dd copies 2048-byte blocks, so the first area's start, counted in 512-byte sectors, is divided
  // by 4. The copy covers the CD-ROM's whole block count.
  RunShell("dd if='" + folder + "/device/medium.img' of='" + iso + "' bs=2048 skip=" +
           std::to_string(emulator::kFirstAreaStart / 4) + " count=" + std::to_string(endpoint->CdRomBlocks()));
  const std::string volumeId = After(RunShell("isoinfo -d -i '" + iso + "'"), "Volume id: ");
  ASSERT_FALSE(volumeId.empty());
  EXPECT_EQ(storage.GetDriveType("E:\\"), DriveType::CdRom);
  EXPECT_EQ(storage.GetVolumeInformation("E:\\")->label, volumeId);
}

TEST_F(EmulatedDeviceOnVirtualPc, MediaModeAaSentThroughTheCdRomShowsTheSecurityDisk) {
  auto& storage = pc.AsPlatform().storage;
  const Handle window = pc.Hardware().CreateWindow();
  const Handle cd = storage.OpenDevice("\\\\.\\E:", access::kGenericRead | access::kGenericWrite,
                                       access::kShareRead | access::kShareWrite);
  ASSERT_NE(cd, kInvalidHandle);
  using namespace scsi;
  uint8_t block[80];
  const uint8_t setMediaMode[6] = {0xCF, 0x30, 0xAA, 0, 0, 0};
  // The request goes into an 80-byte direct pass-through block and is sent through the CD-ROM's
  // volume handle. The SCSI status byte in the same block must come back as 0.
  BuildDirect(block, sizeof block, MakeRequest(setMediaMode, 6, kDataOut, 0, 20), nullptr);
  uint32_t returned = 0;
  ASSERT_TRUE(storage.DeviceIoControl(cd, kIoctlScsiPassThroughDirect, block, kStructSize, block, 80, &returned));
  EXPECT_EQ(block[kScsiStatus], 0);
  storage.CloseHandle(cd);
  // The handle is closed before settling, and Settle lets the re-enumeration delay pass so the
  // device's new presentation is read.
  ASSERT_TRUE(pc.Settle());

  EXPECT_EQ(storage.LogicalDrives(), 0x1Cu) << "the Security disk takes the CD-ROM's letter";
  // The Security disk's partition follows the Public area, so its raw start is the public start
  // plus the public sector count.
  const auto [label, serial] = MtoolsLabelAndSerial(emulator::kPublicStart + endpoint->PublicSectors());
  const auto info = storage.GetVolumeInformation("E:\\");
  ASSERT_TRUE(info);
  EXPECT_EQ(storage.GetDriveType("E:\\"), DriveType::Removable);
  EXPECT_EQ(info->label, label);
  EXPECT_EQ(info->serial, serial);
  // Letter E leaves and comes back: both the removal and the arrival carry mask bit 1<<4, which
  // stands for E.
  const auto events = pc.Hardware().TakeDeviceChanges(window);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, kDbtDeviceRemoveComplete);
  EXPECT_EQ(events[0].header, EncodeVolumeBroadcast(1u << 4, 0));
  EXPECT_EQ(events[1].event, kDbtDeviceArrival);
  EXPECT_EQ(events[1].header, EncodeVolumeBroadcast(1u << 4, 0));

  // Unplugged: all of the device's letters go.
  endpoint->Unplug();
  ASSERT_TRUE(pc.Settle());
  // 0x04 leaves only bit 2, the system drive C.
  EXPECT_EQ(storage.LogicalDrives(), 0x04u);
}

}  // namespace
}  // namespace kvr::platform::sim

#endif
