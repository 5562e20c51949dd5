// The layout writer on emulated devices: the new split judged by the real
// FAT and ISO tools (fsck.fat, mtools, isoinfo) and by the virtual PC's
// letters; refusals that write nothing; a device that leaves mid-write.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "devlib/exports/tessel_exports.h"
#include "devlib/tessel_state.h"
#include "emulator/emulated_device.h"
#include "platform/platform.h"
#include "platform/sim/virtual_pc.h"
#include "tool/layout/layout_writer.h"

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kvr::tool {
namespace {

namespace fs = std::filesystem;
namespace r = layout_result;
using platform::sim::WindowsRelease;

// 2^30 bytes divided into 512-byte sectors gives 2,097,152, so capacities and the device sizes
// below are counted in sectors.
constexpr uint64_t kGiB = 2097152;  // sectors

// Each test gets its own temporary folder, a virtual PC installed as the platform, and one
// PartitionLayout that Plug fills through slot 0.
class LayoutWriterOnVirtualPc : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix keeps the folders of concurrent test runs apart.
    folder = (fs::temp_directory_path() / ("kvr-layout-test-" + std::to_string(std::random_device()()))).string();
    fs::create_directories(folder + "/program");
    programPath = folder + "/program/Tarvik.exe";
    pc.Clock().RunAt(1000);
    pc.SetRelease(WindowsRelease::XpSp2);
    // Platform calls from the writer and the layout reader go to this virtual PC until TearDown
    // installs nullptr again.
    platform::UsePlatformForTests(&pc.AsPlatform());
    // Tessel state is reset in both SetUp and TearDown, so no open device or setting carries over
    // from one test to the next.
    tessel::ResetTesselState();
  }
  void TearDown() override {
    // These are the handles that ReadDeviceIntoLayout opened, and only the first deviceCount of
    // them are closed.
    for (int i = 0; i < layout->deviceCount; ++i) pc.AsPlatform().storage.CloseHandle(layout->handles[i]);
    tessel::ResetTesselState();
    platform::UsePlatformForTests(nullptr);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // Builds an emulated device of `capacity` sectors with the sensor noise set to zero, plugs it
  // into port 1, and loads slot 0 from it. An ASSERT failure here returns only from this helper,
  // though gtest still marks the test as failed.
  void Plug(uint64_t capacity, bool cdrom = true) {
    auto settings = emulator::DeviceSettings::Defaults(capacity);
    settings.sensorNoise = 0;
    // Without the CD-ROM, the first area is built as an application disk, which is the case where
    // WriteLayout needs AP.KVR.
    if (!cdrom) {
      settings.firstArea = emulator::FirstAreaKind::ApplicationDisk;
      settings.deviceState = {1, 1};
    }
    std::string error;
    std::shared_ptr<emulator::EmulatedDevice> made =
        emulator::EmulatedDevice::Create(folder + "/device", settings, &error);
    ASSERT_TRUE(made) << error;
    device = made;
    ASSERT_TRUE(pc.Plug(1, device));
    ASSERT_TRUE(pc.Settle());
    ASSERT_EQ(ReadDeviceIntoLayout(*layout), 1);
  }

  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(folder + "/program/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  // Reads straight from the emulated medium rather than through the virtual PC, so the checks see
  // the bytes as they were actually written.
  std::vector<uint8_t> Sector(uint64_t lba) {
    std::vector<uint8_t> bytes(512);
    EXPECT_TRUE(device->Medium().Read(lba, 1, bytes.data()));
    return bytes;
  }

  // Plants a vanish on the first raw write: a refusal must leave it untouched.
  void TrapWrites() {
    emulator::FaultRule rule;
    std::string error;
    ASSERT_TRUE(emulator::FaultRule::Parse("scsi=CF32:vanish", &rule, &error)) << error;
    device->Faults().Add(rule);
  }
  // True while the device is still plugged in and the single trap rule planted by TrapWrites is
  // the only rule.
  bool NothingWritten() { return device->PluggedIn() && device->Faults().Rules().size() == 1; }

  std::string folder, programPath;
  platform::sim::VirtualPc pc;
  std::shared_ptr<emulator::EmulatedDevice> device;
  std::unique_ptr<PartitionLayout> layout = std::make_unique<PartitionLayout>();
};

// Every refusal runs with the write trap armed, so a refusal that wrote even one raw sector would
// make the device vanish.
TEST_F(LayoutWriterOnVirtualPc, RefusesBeforeWritingAnything) {
  Plug(kGiB);
  const uint32_t usable = layout->usableSectors[0];
  // Sector 102,399 holds the size marker that ReadDeviceIntoLayout parses, and it must come
  // through all the refusals unchanged.
  const auto marker = Sector(102399);
  WriteFile("MyISO.iso", std::vector<uint8_t>(4096, 1));
  const struct {
    const char* what;
    uint32_t publicSectors;
    int expected;
  } sizes[] = {
      {"Public below 40 MB", 81919, r::kSizeRefused},
      {"Security below 40 MB", usable - 81919, r::kSizeRefused},
      {"more than the device", usable + 1, r::kSizeRefused},
  };
  TrapWrites();
  // 81,919 is one sector under kMinimumDiskSectors (40 × 2,048 = 81,920). The second case leaves
  // Security one sector short in the same way, and the third exceeds the usable space by one.
  for (const auto& c : sizes) EXPECT_EQ(WriteLayout(*layout, 0, c.publicSectors, programPath), c.expected) << c.what;

  fs::remove(folder + "/program/MyISO.iso");
  // A Public size that is exactly the minimum passes the size check, so the missing ISO is what
  // gets reported.
  EXPECT_EQ(WriteLayout(*layout, 0, 81920, programPath), r::kCdromOpen);
  WriteFile("MyISO.iso", {1});
  // 204,800 sectors is the size of the first area that the record test places at sector 102,400.
  fs::resize_file(folder + "/program/MyISO.iso", 204800u * 512);  // 1,024 bytes too long with its padding
  EXPECT_EQ(WriteLayout(*layout, 0, 81920, programPath), r::kCdromDoesNotFit);
  // Here the program path has no folder part, so the writer cannot locate MyISO.iso beside it.
  EXPECT_EQ(WriteLayout(*layout, 0, 81920, "Tarvik.exe"), r::kNoProgramPathForCdrom);

  // The header lists -3 as "unknown" for HasCDROM, so the writer stops before it looks for either
  // image.
  layout->cdromKind[0] = -3;
  EXPECT_EQ(WriteLayout(*layout, 0, 81920, programPath), r::kFirstAreaKindUnknown);
  // Kind 0 is an application disk, and since AP.KVR does not exist yet, opening it fails.
  layout->cdromKind[0] = 0;
  EXPECT_EQ(WriteLayout(*layout, 0, 81920, programPath), r::kAppOpen);
  std::vector<uint8_t> application(8 * 512, 0);
  // The header indexes use the same offsets as the packed image further down: MBR at file sector
  // 1, boot record at 2, FAT at 3, root at 4 and data at 5. With nine data sectors starting at 5,
  // the file would need 14 sectors.
  application[16] = 1, application[32] = 2, application[48] = 3, application[64] = 4, application[80] = 5;
  application[96] = 9;  // nine data sectors in a file of eight
  WriteFile("AP.KVR", application);
  EXPECT_EQ(WriteLayout(*layout, 0, 81920, programPath), r::kAppDoesNotFit);

  // After seven refusals, the trap has not fired, the marker is unchanged and progress never left
  // 0.
  EXPECT_TRUE(NothingWritten());
  EXPECT_EQ(Sector(102399), marker);
  EXPECT_EQ(layout->progress[0], 0);
}

TEST_F(LayoutWriterOnVirtualPc, DeviceLeavingMidWriteIsAFailure) {
  Plug(kGiB);
  WriteFile("MyISO.iso", std::vector<uint8_t>(4096, 1));
  const auto marker = Sector(102399);
  emulator::FaultRule rule;
  std::string error;
  // This trap is set to fire while the writer is partway through, rather than on the first raw
  // write.
  ASSERT_TRUE(emulator::FaultRule::Parse("scsi=CF32:vanish:1:5", &rule, &error)) << error;
  device->Faults().Add(rule);
  const int result = WriteLayout(*layout, 0, 81920, programPath);
  // Only the fact that the result is negative is checked; which step's code comes back is not
  // pinned down.
  EXPECT_LT(result, 0);
  EXPECT_LT(layout->progress[0], 100);
  // The device is plugged back in before the marker sector is read again.
  device->Plug();
  // The records that describe the split were not reached.
  EXPECT_EQ(Sector(102399), marker);
}

TEST_F(LayoutWriterOnVirtualPc, RecordsInLiteralBytes) {
  Plug(kGiB);
  WriteFile("MyISO.iso", std::vector<uint8_t>(4096, 1));
  // On success, the progress the dialog reads reaches exactly 100.
  ASSERT_EQ(WriteLayout(*layout, 0, 81920, programPath), r::kSuccess);
  EXPECT_EQ(layout->progress[0], 100);
  const auto marker = Sector(102399);
  // The last four bytes hold the Public size, read big-endian by ReadDeviceIntoLayout: 0x00014000
  // is 81,920, the size that was asked for.
  EXPECT_EQ(std::vector<uint8_t>(marker.begin() + 504, marker.end()),
            (std::vector<uint8_t>{0x4A, 0x4D, 0x33, 0x36, 0x00, 0x01, 0x40, 0x00}));
  const auto record = Sector(102144);
  // The identity record is also written 16 sectors further on, at 102,160.
  EXPECT_EQ(Sector(102160), record);
  // Disk type 85, USB type 5; first area 102,400 + 204,800; Public 81,920 at
  // 307,200; Security 1,708,032 at 389,120.
  EXPECT_EQ(record[32], 85);
  EXPECT_EQ(record[48], 5);
  const std::vector<uint8_t> tail{0x00, 0x90, 0x01, 0x00, 0x00, 0x20, 0x03, 0x00, 0x00, 0x40, 0x01,
                                  0x00, 0x00, 0x10, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90,
                                  0x01, 0x00, 0x00, 0xB0, 0x04, 0x00, 0x00, 0xF0, 0x05, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(record.begin() + 224, record.begin() + 256), tail);
  // The Security disk's partition table sits at 389,120, its copy six sectors on.
  EXPECT_EQ(Sector(389120)[510], 0x55);
  EXPECT_EQ(Sector(389126), Sector(389120));
  // The root directory entry: label, attribute, a stamp from the machine's clock.
  const auto root = Sector(307200 + 2048 + 32 + 2 * 619);
  // FAT volume labels are padded with spaces to 11 bytes.
  EXPECT_EQ(std::string(root.begin(), root.begin() + 11), "Public     ");
  // 0x08 is the FAT volume-label attribute.
  EXPECT_EQ(root[11], 0x08);
  const auto now = pc.AsPlatform().system.LocalTime();
  // The FAT date is a little-endian word at bytes 24 and 25, whose top seven bits count years from
  // 1980. For example, 0x5A21 >> 9 = 45, which gives 2025.
  EXPECT_EQ(((root[25] << 8 | root[24]) >> 9) + 1980, now.year);
}

#if defined(__linux__)

// Runs `command` through the shell with stderr merged into stdout, collects everything it prints,
// and succeeds only when the exit status is 0.
bool Shell(const std::string& command, std::string* output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return false;
  char buffer[4096];
  output->clear();
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output->append(buffer, n);
  return pclose(pipe) == 0;
}

bool HaveTools() {
  std::string ignored;
  // mdir is the only mtools command probed; minfo, mcopy and mtype are assumed to come with it.
  return Shell("command -v fsck.fat && command -v mdir && command -v isoinfo && command -v xorriso", &ignored);
}

// Copies raw sectors [first, first + count) of the medium file into a sparse
// image, moving only the extents that hold data.
void ExtractVolume(const std::string& medium, uint64_t first, uint64_t count, const std::string& out) {
  const int in = open(medium.c_str(), O_RDONLY);
  const int to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(in, 0);
  ASSERT_GE(to, 0);
  // Byte offsets of the range within the medium file.
  const off_t begin = off_t(first * 512), end = off_t((first + count) * 512);
  std::vector<char> buffer(1 << 20);
  for (off_t at = begin; at < end;) {
    // SEEK_DATA fails when no data follows `at`, and that ends the copy.
    off_t data = lseek(in, at, SEEK_DATA);
    if (data < 0 || data >= end) break;
    // The data extent ends at the next hole, clipped to the end of the range.
    off_t hole = std::min(lseek(in, data, SEEK_HOLE), end);
    for (off_t p = data; p < hole;) {
      const ssize_t n = pread(in, buffer.data(), size_t(std::min<off_t>(hole - p, off_t(buffer.size()))), p);
      ASSERT_GT(n, 0);
      // Writing at `p - begin` shifts the range so that sector `first` lands at offset 0, and
      // skipped holes stay holes in the output.
      ASSERT_EQ(pwrite(to, buffer.data(), size_t(n), p - begin), n);
      p += n;
    }
    at = hole;
  }
  // Extending the file to the full length keeps any trailing hole, so the tools see a volume of
  // the real size.
  ASSERT_EQ(ftruncate(to, end - begin), 0);
  close(in);
  close(to);
}

// Device capacity in sectors, and the percentage asked for Public.
using Split = std::tuple<uint64_t, int>;

class LayoutSplits : public LayoutWriterOnVirtualPc, public ::testing::WithParamInterface<Split> {};

TEST_P(LayoutSplits, PassTheFatAndIsoTools) {
  if (!HaveTools()) GTEST_SKIP() << "fsck.fat, mtools, isoinfo or xorriso missing";
  const auto [capacity, publicPercent] = GetParam();
  std::string output;
  fs::create_directories(folder + "/iso");
  std::ofstream(folder + "/iso/readme.txt") << "first area\n";
  // The ISO built here becomes MyISO.iso, which the writer copies into the first area.
  ASSERT_TRUE(
      Shell("xorriso -as mkisofs -quiet -V DOvoru -o " + folder + "/program/MyISO.iso " + folder + "/iso", &output))
      << output;
  Plug(capacity);
  const uint32_t usable = layout->usableSectors[0];
  // The percentage is taken of usableSectors and then clamped to keep each side at least
  // kMinimumDiskSectors. With usable space U, 0 % becomes 81,920 and 100 % becomes U − 81,920.
  uint32_t publicSectors = uint32_t(uint64_t{usable} * publicPercent / 100);
  publicSectors = std::max(publicSectors, kMinimumDiskSectors);
  publicSectors = std::min(publicSectors, usable - kMinimumDiskSectors);
  ASSERT_EQ(WriteLayout(*layout, 0, publicSectors, programPath), r::kSuccess);

  const std::string medium = folder + "/device/medium.img";
  const struct {
    const char* label;
    uint64_t diskStart;
    PartitionGeometry geometry;
    uint32_t sectors;
  } volumes[] = {{"Public", 307200, layout->publicPartition[0], publicSectors},
                 {"Security", 307200ull + publicSectors, layout->securityPartition[0], usable - publicSectors}};
  for (const auto& v : volumes) {
    SCOPED_TRACE(v.label);
    const std::string image = folder + "/" + v.label + ".img";
    // Skipping geometry.start hidden sectors leaves a bare FAT volume, without its partition
    // table, for the tools to read.
    ExtractVolume(medium, v.diskStart + v.geometry.start, v.sectors - v.geometry.start, image);
    EXPECT_TRUE(Shell("fsck.fat -n " + image, &output)) << output;
    // Output that mentions "differ" is rejected, so the check fails if fsck.fat finds two copies
    // that do not match.
    EXPECT_EQ(output.find("differ"), std::string::npos) << output;
    EXPECT_TRUE(Shell("minfo -i " + image + " ::", &output)) << output;
    // minfo prints the label padded to 11 characters.
    EXPECT_NE(output.find("disk label=\"" + std::string(v.label) + std::string(11 - std::strlen(v.label), ' ') + "\""),
              std::string::npos)
        << output;
    EXPECT_TRUE(Shell("mdir -i " + image + " ::", &output)) << output;
    EXPECT_NE(output.find(std::string("Volume in drive : is ") + v.label), std::string::npos) << output;
    // A file is written into the volume and then read back, which shows that the FAT and root
    // written by WriteLayout accept new data.
    EXPECT_TRUE(Shell(
        "mcopy -i " + image + " " + folder + "/iso/readme.txt ::/README.TXT && mtype -i " + image + " ::/README.TXT",
        &output))
        << output;
    EXPECT_EQ(output, "first area\n");
    // fsck.fat runs again after the write, so the volume must still be consistent once mtools has
    // changed it.
    EXPECT_TRUE(Shell("fsck.fat -n " + image, &output)) << output;
  }
  const std::string iso = folder + "/area.iso";
  // The first area sits at sector 102,400 and is 204,800 sectors long.
  ExtractVolume(medium, 102400, 204800, iso);
  EXPECT_TRUE(Shell("isoinfo -d -i " + iso, &output)) << output;
  EXPECT_NE(output.find("Volume id: DOvoru"), std::string::npos) << output;

  // After a replug the virtual PC sees the new split: the Public disk, and
  // after login the Security disk, each with the size the split implies.
  for (int i = 0; i < layout->deviceCount; ++i) pc.AsPlatform().storage.CloseHandle(layout->handles[i]);
  // With deviceCount zeroed, TearDown does not close these handles a second time.
  layout->deviceCount = 0;
  // Unplugging and plugging the device back in makes the virtual PC read the new partitions.
  pc.Unplug(1);
  ASSERT_TRUE(pc.Settle());
  ASSERT_TRUE(pc.Plug(1, device));
  ASSERT_TRUE(pc.Settle());
  auto& storage = pc.AsPlatform().storage;
  // Searches the drive letters from D to Z for a volume with this label and returns its total
  // size, or 0 when no such volume exists; a 0 then fails the lower-bound check.
  auto volumeBytes = [&](const std::string& label) -> uint64_t {
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
      const std::string root = std::string(1, letter) + ":\\";
      const auto info = storage.GetVolumeInformation(root);
      if (!info || info->label != label) continue;
      const auto space = storage.GetDiskFreeSpace(root);
      return space ? space->totalBytes : 0;
    }
    return 0;
  };
  const uint64_t publicBytes = volumeBytes("Public");
  EXPECT_LE(publicBytes, uint64_t{publicSectors} * 512);
  // The filesystem's own structures take some space, so the total must fall under the disk size
  // but stay above 90 % of it.
  EXPECT_GT(publicBytes, uint64_t{publicSectors} * 512 * 9 / 10);
  const uint8_t login[6] = {0xCF, 0x30, 0xAA, 0, 0, 0};
  // The six-byte command goes straight to the device, and only its SCSI status of 0 is checked.
  ASSERT_EQ(device->ExecuteScsi(0, login, 6, emulator::DataDirection::None, nullptr, 0).scsiStatus, 0);
  ASSERT_TRUE(pc.Settle());
  const uint64_t securitySectors = usable - publicSectors;
  const uint64_t securityBytes = volumeBytes("Security");
  EXPECT_LE(securityBytes, securitySectors * 512);
  EXPECT_GT(securityBytes, securitySectors * 512 * 9 / 10);
}

// Every split on every size: the cluster size and FAT length change with the
// volume's size, so each pairing lands on different geometry. 0 % and 100 %
// ask for the 40 MB each side keeps at least.
INSTANTIATE_TEST_SUITE_P(DeviceSizes, LayoutSplits,
                         ::testing::Combine(::testing::Values(kGiB, 4 * kGiB, 32 * kGiB),
                                            ::testing::Values(0, 10, 50, 90, 100)),
                         [](const ::testing::TestParamInfo<Split>& info) {
                           // Builds a test name from the parameters, for example
                           // 4GiB_50PercentPublic.
                           return std::to_string(std::get<0>(info.param) / kGiB) + "GiB_" +
                                  std::to_string(std::get<1>(info.param)) + "PercentPublic";
                         });

// A small FAT12 application disk made by mkfs.fat, packed as "AP.KVR" (a
// header sector of indexes, the disk's boot records, FAT, root and data),
// lands in the first area where mtools reads it back.
TEST_F(LayoutWriterOnVirtualPc, ApplicationDiskReadsBackWithMtools) {
  if (!HaveTools()) GTEST_SKIP() << "fsck.fat, mtools, isoinfo or xorriso missing";
  std::string output;
  const std::string volume = folder + "/app.img";
  std::ofstream(folder + "/setup.txt") << "application disk\n";
  // mkfs.fat counts 4,096 blocks of 1 KiB, which is 8,192 sectors, and -h 63 records the 63 hidden
  // sectors that the MBR's partition entry also gives.
  ASSERT_TRUE(Shell("mkfs.fat -F 12 -C -h 63 -n APPDISK " + volume + " 4096 && mcopy -i " + volume + " " + folder +
                        "/setup.txt ::/SETUP.TXT",
                    &output))
      << output;
  std::vector<uint8_t> image(8192 * 512);
  std::ifstream(volume, std::ios::binary).read(reinterpret_cast<char*>(image.data()), std::streamsize(image.size()));
  // Volume: 1 reserved sector, two FATs of 6, 32 root sectors, data from 45.
  constexpr uint32_t kFatSectors = 6, kRootAt = 13, kDataAt = 45, kDataSectors = 8;
  std::vector<uint8_t> file(512, 0);
  // Stores `value` little-endian at byte `at` of the header sector, which is the file's sector 0.
  auto put32 = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + i] = uint8_t(value >> (8 * i));
  };
  auto append = [&](uint32_t from, uint32_t count) {
    file.insert(file.end(), image.begin() + from * 512, image.begin() + (from + count) * 512);
  };
  std::vector<uint8_t> mbr(512, 0);
  mbr[446 + 4] = 0x01;  // FAT12
  // The partition entry's LBA start at byte 454 is 63, and its length at byte 458 is 8,192
  // sectors.
  for (int i = 0; i < 4; ++i) mbr[454 + i] = uint8_t(63 >> (8 * i)), mbr[458 + i] = uint8_t(8192 >> (8 * i));
  mbr[510] = 0x55, mbr[511] = 0xAA;
  // Packing follows the header: MBR at file sector 1, boot record at 2, one FAT copy at 3, root at
  // 3 + 6 = 9, data at 9 + 32 = 41, and 8 data sectors in all. SETUP.TXT, the only file, has to
  // fit in those data sectors.
  put32(16, 1);
  file.insert(file.end(), mbr.begin(), mbr.end());
  put32(32, 2);
  append(0, 1);
  put32(48, 3);
  append(1, kFatSectors);
  put32(64, 3 + kFatSectors);
  append(kRootAt, 32);
  put32(80, 3 + kFatSectors + 32);
  append(kDataAt, kDataSectors);
  put32(96, kDataSectors);
  WriteFile("AP.KVR", file);

  Plug(kGiB, false);
  // The emulated device must report an application disk here, or WriteLayout would look for
  // MyISO.iso instead.
  ASSERT_EQ(layout->cdromKind[0], 0);
  ASSERT_EQ(WriteLayout(*layout, 0, 81920, programPath), r::kSuccess);
  const std::string area = folder + "/area.img";
  ExtractVolume(folder + "/device/medium.img", 102400, 204800, area);
  // mtools' "@@offset" suffix opens the partition at byte 63 × 512 inside the extracted area.
  const std::string partition = area + "@@" + std::to_string(63 * 512);
  EXPECT_TRUE(Shell("mtype -i " + partition + " ::/SETUP.TXT", &output)) << output;
  EXPECT_EQ(output, "application disk\n");
  EXPECT_TRUE(Shell("mdir -i " + partition + " ::", &output)) << output;
  EXPECT_NE(output.find("APPDISK"), std::string::npos) << output;
  // The boot record got a fresh volume serial; the rest of it is the image's.
  const auto boot = Sector(102400 + 63);
  // Bytes 39 to 42 of a FAT12 boot record hold the volume serial, so only those four bytes may
  // differ from the image.
  EXPECT_TRUE(std::equal(boot.begin(), boot.begin() + 39, image.begin()));
  EXPECT_TRUE(std::equal(boot.begin() + 43, boot.end(), image.begin() + 43));
}

#endif

}  // namespace
}  // namespace kvr::tool
