/*
 * Checks the two first-area images before any write. ParseApplicationDisk reads the sector indexes
 * in the AP.KVR header, then fields from its boot records, and refuses any index or size that
 * leaves the file or the first area. PrepareCdromImage pads MyISO.iso with zeros to whole sectors.
 * Every refusal goes through Refuse, which fills `problem` and returns false, leaving the output
 * untouched. BesideProgram and ReadWholeFile find and load the files next to the program.
 */
#include "first_area_images.h"

#include <fstream>

namespace kvr::tool {
namespace {

// Reads four bytes as a little-endian value; the caller must have checked that they lie inside the
// buffer.
uint32_t Little32(const uint8_t* at) {
  return uint32_t{at[0]} | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) | (uint32_t{at[3]} << 24);
}
uint16_t Little16(const uint8_t* at) { return uint16_t(at[0] | (at[1] << 8)); }

// Dereferences `problem` without a check, so each caller must pass a valid string.
bool Refuse(std::string* problem, const std::string& why) {
  *problem = why;
  return false;
}

}  // namespace

bool ParseApplicationDisk(std::vector<uint8_t> file, ApplicationDisk* disk, std::string* problem) {
  // Requires at least one whole sector, which also keeps the header reads at offsets 16 to 99
  // inside the file.
  if (file.size() < 512 || file.size() % 512 != 0) return Refuse(problem, "AP.KVR is not a whole number of sectors");
  const uint64_t fileSectors = file.size() / 512;
  const uint8_t* header = file.data();
  ApplicationDisk d;
  d.mbr = Little32(header + 16);
  d.boot = Little32(header + 32);
  d.fat = Little32(header + 48);
  d.root = Little32(header + 64);
  d.data = Little32(header + 80);
  d.dataSectors = Little32(header + 96);
  // The boot record copy and the boot record are single sectors, so an index below fileSectors is
  // enough for the reads at mbr + 454 and boot + 14..23.
  if (d.mbr >= fileSectors || d.boot >= fileSectors) return Refuse(problem, "AP.KVR: boot records outside the file");
  // The order fat <= root <= data keeps the later subtractions from wrapping, and the 64-bit sum
  // stops data + dataSectors from overflowing.
  if (!(d.fat <= d.root && d.root <= d.data && uint64_t{d.data} + d.dataSectors <= fileSectors))
    return Refuse(problem, "AP.KVR: FAT, root or data outside the file");
  const uint8_t* mbr = file.data() + size_t{d.mbr} * 512;
  const uint8_t* boot = file.data() + size_t{d.boot} * 512;
  d.partitionStart = Little32(mbr + 454);
  d.reservedSectors = Little16(boot + 14);
  d.fatSectors = Little16(boot + 22);
  if (d.root - d.fat > d.fatSectors) return Refuse(problem, "AP.KVR: FAT content larger than its FAT");
  if (d.data - d.root > kApplicationRootSectors) return Refuse(problem, "AP.KVR: root content larger than its root");
  // This is the partition's end inside the first area: T, then the reserved sectors, two FATs, 32
  // root sectors and the data. For example, 63 + 1 + 2 x 8 + 32 + 1000 = 1112 sectors.
  const uint64_t end =
      uint64_t{d.partitionStart} + d.reservedSectors + 2ull * d.fatSectors + kApplicationRootSectors + d.dataSectors;
  if (end > kFirstAreaSectors) return Refuse(problem, "AP.KVR does not fit the first area");
  // The file moves into `d` only after every check, so a refused file leaves `disk` as it was.
  d.file = std::move(file);
  *disk = std::move(d);
  return true;
}

bool PrepareCdromImage(std::vector<uint8_t> file, CdromImage* image, std::string* problem) {
  // This adds the 1,024 padding bytes and rounds down. A 2,048-byte image gives 3072 / 512 = 6
  // sectors: 4 of image and 2 of zeros.
  const uint64_t sectors = (uint64_t{file.size()} + 1024) / 512;
  if (file.empty()) return Refuse(problem, "MyISO.iso is empty");
  if (sectors > kFirstAreaSectors) return Refuse(problem, "MyISO.iso does not fit the first area");
  // The resize fills the added bytes with zeros.
  file.resize(size_t(sectors) * 512, 0);
  image->bytes = std::move(file);
  image->sectors = uint32_t(sectors);
  return true;
}

// Cuts at the last backslash or slash, so "C:\tool\kvr.exe" with "AP.KVR" gives "C:\tool\AP.KVR".
// A path with no separator gives "", which LoadFirstArea reports as having no program path.
std::string BesideProgram(const std::string& programPath, const std::string& name) {
  const size_t cut = programPath.find_last_of("\\/");
  if (cut == std::string::npos) return {};
  return programPath.substr(0, cut + 1) + name;
}

// `opened` lets the caller tell a file that would not open from one that opened but failed to
// read. The size comes from seeking to the end, and a negative tellg counts as a failure.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, bool* opened) {
  std::ifstream in(path, std::ios::binary);
  *opened = bool(in);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  in.seekg(0);
  bytes->resize(size_t(size));
  in.read(reinterpret_cast<char*>(bytes->data()), size);
  return bool(in);
}

}  // namespace kvr::tool
