/*
 * Builds the contents a new device ships with by writing sectors straight onto the emulated
 * medium. It writes two copies each of a size marker and an identity record, then makes the Public
 * and Security disks: each gets a one-entry partition table written directly, and a FAT32 file
 * system that mkfs.fat creates in a scratch file which is then copied onto the medium. The first
 * area gets either a FAT16 application disk or an ISO image built with xorriso. The shell tools
 * work in a scratch folder that is removed when MakeFactoryImage returns.
 */
#include "emulator/factory_image.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

namespace kvr::emulator {

namespace {

void PutLittle32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  // Wraps text in single quotes for the shell; an embedded quote closes the quoting, adds an
  // escaped quote and reopens it, so a'b becomes 'a'\''b'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool Run(const std::string& command, std::string* error) {
  // The tool's output is discarded; any nonzero status fails, and the error names the command.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    *error = "failed: " + command;
    return false;
  }
  return true;
}

class TemporaryFolder {
 public:
  TemporaryFolder() {
    char pattern[] = "/tmp/kvr-factory-XXXXXX";
    // If mkdtemp fails the path stays empty, which the caller checks before use.
    if (mkdtemp(pattern)) path_ = pattern;
  }
  ~TemporaryFolder() {
    if (!path_.empty()) std::system(("rm -rf " + Quoted(path_)).c_str());
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Copies an image file onto the medium from `firstSector` on, skipping zero
// sectors so that the medium stays sparse.
bool CopyOntoMedium(EmulatedDevice& device, const std::string& path, uint64_t firstSector, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::vector<uint8_t> chunk(1 << 20);
  uint64_t sector = firstSector;
  while (in) {
    in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    size_t got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    // A short last read is rounded up to whole sectors and zero-filled, so the final partial
    // sector is written with zero padding.
    size_t padded = (got + kSectorSize - 1) / kSectorSize * kSectorSize;
    std::fill(chunk.begin() + static_cast<long>(got), chunk.begin() + static_cast<long>(padded), 0);
    got = padded;
    for (size_t offset = 0; offset < got; offset += kSectorSize, ++sector) {
      const uint8_t* data = chunk.data() + offset;
      // The sector number still advances for skipped sectors, so later data lands at its true
      // offset.
      if (std::all_of(data, data + kSectorSize, [](uint8_t b) { return b == 0; })) continue;
      if (!device.Medium().Write(sector, 1, data)) {
        *error = "cannot write sector " + std::to_string(sector);
        return false;
      }
    }
  }
  return true;
}

// A master boot record with one partition in entry 0.
std::vector<uint8_t> PartitionTable(uint32_t start, uint32_t sectors, uint8_t type) {
  std::vector<uint8_t> mbr(kSectorSize, 0);
  uint8_t* entry = mbr.data() + 446;
  entry[0] = 0x00;
  // CHS fields are past their use; LBA-aware systems read the LBA fields.
  entry[1] = 0xFE;
  entry[2] = 0xFF;
  entry[3] = 0xFF;
  entry[4] = type;
  entry[5] = 0xFE;
  entry[6] = 0xFF;
  entry[7] = 0xFF;
  PutLittle32(entry + 8, start);
  PutLittle32(entry + 12, sectors);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  return mbr;
}

// A disk at `diskStart` of `diskSectors`: partition table, then a file system made by mkfs.fat.
bool MakeFatDisk(EmulatedDevice& device, const TemporaryFolder& temp, uint64_t diskStart, uint64_t diskSectors,
                 int fatBits, const std::string& label, uint32_t volumeId, std::string* error) {
  uint32_t partitionSectors = static_cast<uint32_t>(diskSectors - kFactoryPartitionStart);
  // Partition type 0x0C is FAT32 with LBA; 0x06 is used for any other FAT size, here FAT16.
  std::vector<uint8_t> mbr = PartitionTable(kFactoryPartitionStart, partitionSectors, fatBits == 32 ? 0x0C : 0x06);
  if (!device.Medium().Write(diskStart, 1, mbr.data())) {
    *error = "cannot write the partition table of " + label;
    return false;
  }
  std::string image = temp.Path() + "/" + label + ".img";
  char volume[16];
  std::snprintf(volume, sizeof volume, "%08X", volumeId);
  // truncate makes a sparse file the size of the partition. mkfs.fat gets -h 63 so the boot sector
  // records the same hidden-sector count as the partition table entry.
  if (!Run("truncate -s " + std::to_string(uint64_t{partitionSectors} * kSectorSize) + " " + Quoted(image), error) ||
      !Run("mkfs.fat -F " + std::to_string(fatBits) + " -S 512 -h " + std::to_string(kFactoryPartitionStart) + " -n " +
               Quoted(label) + " -i " + volume + " " + Quoted(image),
           error))
    return false;
  bool copied = CopyOntoMedium(device, image, diskStart + kFactoryPartitionStart, error);
  // The scratch image is deleted whether or not the copy succeeded.
  std::remove(image.c_str());
  return copied;
}

std::vector<uint8_t> SizeMarker(uint32_t publicSectors) {
  std::vector<uint8_t> marker(kSectorSize, 0);
  marker[504] = 0x4A;
  marker[505] = 0x4D;
  marker[506] = 0x33;
  marker[507] = 0x36;
  for (int i = 0; i < 4; ++i)
    marker[static_cast<size_t>(508 + i)] = static_cast<uint8_t>(publicSectors >> (24 - 8 * i));
  return marker;
}

std::vector<uint8_t> IdentityRecord(const DeviceSettings& settings, const FactoryOptions& o, uint32_t publicSectors) {
  std::vector<uint8_t> record(kSectorSize, 0);
  char text[17];
  // The first 16 bytes are text with each field as two hex digits and the year cut to its low
  // byte: the defaults 2026-12-15 12:00:00.000 give "20EA0C0F0C000000".
  std::snprintf(text, sizeof text, "20%02X%02X%02X%02X%02X%02X%02X", o.year & 0xFF, o.month, o.day, o.hour, o.minute,
                o.second, o.millisecond & 0xFF);
  std::copy(text, text + 16, record.begin());
  record[32] = 85;
  record[48] = settings.bridgeKind == 6 ? 6 : 5;
  uint8_t date[6] = {static_cast<uint8_t>(o.year - 2000), static_cast<uint8_t>(o.month),
                     static_cast<uint8_t>(o.day),         static_cast<uint8_t>(o.hour),
                     static_cast<uint8_t>(o.minute),      static_cast<uint8_t>(o.second)};
  std::copy(date, date + 6, record.begin() + 64);
  // Whatever lies past the public area up to the end of capacity is counted as the security area.
  uint32_t securitySectors = static_cast<uint32_t>(settings.capacitySectors) - kPublicStart - publicSectors;
  PutLittle32(&record[224], kFirstAreaStart);
  PutLittle32(&record[228], kFirstAreaSectors);
  PutLittle32(&record[232], publicSectors);
  PutLittle32(&record[236], securitySectors);
  PutLittle32(&record[244], 102400);
  PutLittle32(&record[248], kPublicStart);
  PutLittle32(&record[252], kPublicStart + publicSectors);
  return record;
}

uint32_t VolumeId(const std::string& serial, uint32_t salt) {
  // An FNV-1a hash of the serial whose offset basis is XORed with a salt, so each disk of one
  // device gets its own volume ID, stable across runs.
  uint32_t hash = 2166136261u ^ salt;
  for (char c : serial) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  return hash;
}

}  // namespace

bool MakeFactoryImage(EmulatedDevice& device, const FactoryOptions& options, std::string* error) {
  const DeviceSettings& settings = device.Settings();
  // With the test capacity of 471,040 sectors and the public area starting at 307,200, 163,840
  // sectors are usable; the default split gives 81,920 to each disk.
  uint64_t usable = settings.capacitySectors - kPublicStart;
  uint64_t publicSectors = options.publicSectors ? options.publicSectors : usable / 2;
  // min keeps the subtraction from wrapping when publicSectors exceeds the usable space; the
  // security size then becomes 0 and the next check rejects it.
  uint64_t securitySectors = usable - std::min(usable, publicSectors);
  // FAT32 wants some 65,525 clusters: keep both disks above that.
  constexpr uint64_t minimumDisk = 70000;
  if (publicSectors < minimumDisk || securitySectors < minimumDisk) {
    *error = "the Public and Security disks need at least 70000 sectors each";
    return false;
  }
  TemporaryFolder temp;
  if (temp.Path().empty()) {
    *error = "cannot make a temporary folder";
    return false;
  }

  std::vector<uint8_t> marker = SizeMarker(static_cast<uint32_t>(publicSectors));
  std::vector<uint8_t> identity = IdentityRecord(settings, options, static_cast<uint32_t>(publicSectors));
  if (!device.Medium().Write(kSizeMarkerSector, 1, marker.data()) ||
      !device.Medium().Write(kSizeMarkerCopySector, 1, marker.data()) ||
      !device.Medium().Write(kIdentityRecordSector, 1, identity.data()) ||
      !device.Medium().Write(kIdentityRecordCopySector, 1, identity.data())) {
    *error = "cannot write the size marker and identity record";
    return false;
  }

  if (!MakeFatDisk(device, temp, kPublicStart, publicSectors, 32, "Public", VolumeId(settings.serialText, 1), error) ||
      !MakeFatDisk(device, temp, kPublicStart + publicSectors, securitySectors, 32, "Security",
                   VolumeId(settings.serialText, 2), error))
    return false;

  // An application disk takes the place of the CD-ROM image, so no ISO is built in that case.
  if (settings.firstArea == FirstAreaKind::ApplicationDisk)
    return MakeFatDisk(device, temp, kFirstAreaStart, kFirstAreaSectors, 16, "KVRAPP", VolumeId(settings.serialText, 3),
                       error);

  std::string content = temp.Path() + "/cd";
  std::string iso = temp.Path() + "/cd.iso";
  {
    if (!Run("mkdir -p " + Quoted(content), error)) return false;
    std::ofstream readme(content + "/README.TXT");
    readme << "KVR-RX720 fingerprint flash disk\r\n";
  }
  if (!Run("xorriso -as mkisofs -V " + Quoted(options.cdromLabel) + " -o " + Quoted(iso) + " " + Quoted(content),
           error))
    return false;
  // Opening at the end makes tellg give the file size, which must fit within the first area.
  std::ifstream isoFile(iso, std::ios::binary | std::ios::ate);
  if (!isoFile || static_cast<uint64_t>(isoFile.tellg()) > uint64_t{kFirstAreaSectors} * kSectorSize) {
    *error = "the CD-ROM image does not fit the first area";
    return false;
  }
  return CopyOntoMedium(device, iso, kFirstAreaStart, error);
}

}  // namespace kvr::emulator
