// The factory image is made with the Linux file-system tools and checked
// with them, so this test exists only in the Linux builds.
#if !defined(_WIN32)

#include "emulator/factory_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "emulator/emulator_test_support.h"

namespace kvr::emulator::test {
namespace {

using kvr::testing::ToHex;

// Runs a shell command; returns its exit status and its output.
int Shell(const std::string& command, std::string* output) {
  std::string file = std::filesystem::temp_directory_path().string() + "/kvr-factory-test-output.txt";
  int status = std::system((command + " >" + file + " 2>&1").c_str());
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  *output = text.str();
  std::remove(file.c_str());
  return status;
}

class FactoryImage : public DeviceTest {
 protected:
  // Copies the blocks of a presented unit into a file, as a host reading the disk would.
  void DumpUnit(int lun, uint64_t firstBlock, uint64_t blocks, const std::string& path) {
    uint32_t blockSize = device->Presentation()[static_cast<size_t>(lun)].blockSize;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (uint64_t block = firstBlock; block < firstBlock + blocks;) {
      uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(30, firstBlock + blocks - block));
      char cdb[64];
      std::snprintf(cdb, sizeof cdb, "28 00 %08x 00 %04x 00", static_cast<unsigned>(block), count);
      Answer answer = In(*device, cdb, count * blockSize, lun);
      ASSERT_TRUE(answer.Good()) << answer.SenseText();
      out.write(reinterpret_cast<const char*>(answer.data.data()), static_cast<std::streamsize>(answer.data.size()));
      block += count;
    }
  }
};

TEST_F(FactoryImage, NewDeviceHasMarkerIdentityFileSystemsAndCdRom) {
  std::string error;
  ASSERT_TRUE(MakeFactoryImage(*device, FactoryOptions(), &error)) << error;

  // Size marker (both copies) and identity record, byte for byte.
  for (const char* cdb : {"cf 31 00 01 8f ff 00 00 01 00", "cf 31 00 01 8f ef 00 00 01 00"})
    EXPECT_EQ(ToHex(In(*device, cdb, 512).data).substr(1008), "4a4d333600014000");
  std::vector<uint8_t> identity = In(*device, "cf 31 00 01 8f 00 00 00 01 00", 512).data;
  EXPECT_EQ(std::string(identity.begin(), identity.begin() + 16), "20EA0C0F0C000000");
  EXPECT_EQ(identity[32], 85);
  EXPECT_EQ(identity[48], 5);
  EXPECT_EQ(ToHex(std::vector<uint8_t>(identity.begin() + 64, identity.begin() + 70)), "1a0c0f0c0000");
  EXPECT_EQ(ToHex(std::vector<uint8_t>(identity.begin() + 224, identity.begin() + 256)),
            "00900100"
            "00200300"
            "00400100"
            "00400100"
            "00000000"
            "00900100"
            "00b00400"
            "00f00500");
  EXPECT_EQ(In(*device, "cf 31 00 01 8f 10 00 00 01 00", 512).data, identity);
  // The hidden area is empty.
  EXPECT_EQ(In(*device, "cf 31 00 00 00 28 00 00 78 00", 61440).data, std::vector<uint8_t>(61440, 0));

  TemporaryFolder work;
  std::string output;
  std::string medium = device->Folder() + "/medium.img";
  struct Disk {
    const char* label;
    uint64_t rawStart;
  } disks[] = {{"Public", 307200}, {"Security", 307200 + 81920}};
  for (const Disk& disk : disks) {
    SCOPED_TRACE(disk.label);
    // The partition seen through mtools at its offset on the raw medium.
    std::string at = medium + "@@" + std::to_string((disk.rawStart + kFactoryPartitionStart) * 512);
    ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 minfo -i '" + at + "' ::", &output), 0) << output;
    EXPECT_NE(output.find(std::string("disk label=\"") + disk.label), std::string::npos) << output;
    ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mdir -i '" + at + "' ::", &output), 0) << output;
    EXPECT_NE(output.find(std::string("Volume in drive : is ") + disk.label), std::string::npos) << output;
  }

  // Each disk as the host reads it through its unit passes fsck.fat.
  std::string publicImage = work.Path() + "/public.img";
  DumpUnit(0, kFactoryPartitionStart, 81920 - kFactoryPartitionStart, publicImage);
  EXPECT_EQ(Shell("fsck.fat -n '" + publicImage + "'", &output), 0) << output;
  ASSERT_TRUE(None(*device, "cf 30 aa 00 00 00").Good());
  std::string securityImage = work.Path() + "/security.img";
  DumpUnit(1, kFactoryPartitionStart, 81920 - kFactoryPartitionStart, securityImage);
  EXPECT_EQ(Shell("fsck.fat -n '" + securityImage + "'", &output), 0) << output;

  // Logged out, unit 1 is a CD-ROM whose blocks make an ISO that isoinfo accepts.
  ASSERT_TRUE(None(*device, "cf 30 55 00 00 00").Good());
  PresentedUnit cdrom = device->Presentation()[1];
  ASSERT_EQ(cdrom.kind, UnitKind::CdRom);
  ASSERT_LT(cdrom.blockCount, 51200u);
  std::string iso = work.Path() + "/cd.iso";
  DumpUnit(1, 0, cdrom.blockCount, iso);
  ASSERT_EQ(Shell("isoinfo -d -i '" + iso + "'", &output), 0) << output;
  EXPECT_NE(output.find("Volume id: DOvoru"), std::string::npos) << output;
  ASSERT_EQ(Shell("isoinfo -f -i '" + iso + "'", &output), 0) << output;
  EXPECT_NE(output.find("README.TXT"), std::string::npos) << output;
}

TEST_F(FactoryImage, RefusesDisksTooSmallForFat32) {
  std::string error;
  FactoryOptions options;
  options.publicSectors = 30000;
  EXPECT_FALSE(MakeFactoryImage(*device, options, &error));
  EXPECT_NE(error.find("70000"), std::string::npos);
}

}  // namespace
}  // namespace kvr::emulator::test

#endif  // !_WIN32
