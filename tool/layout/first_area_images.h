// The two images the first area can hold, checked before anything is
// written: the application disk "AP.KVR" (a small FAT12/16 disk described by
// a header of sector indexes into the file) and the CD-ROM image "MyISO.iso".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvr::tool {

inline constexpr uint32_t kFirstAreaStart = 102400;
inline constexpr uint32_t kFirstAreaSectors = 204800;
inline constexpr uint32_t kApplicationRootSectors = 32;

struct ApplicationDisk {
  std::vector<uint8_t> file;
  // File sectors: boot record copy M, boot record B, FAT content F..R-1,
  // root content R..D-1, data D..D+N-1.
  uint32_t mbr = 0, boot = 0, fat = 0, root = 0, data = 0, dataSectors = 0;
  uint32_t partitionStart = 0;  // T, from the image's boot record copy
  uint16_t reservedSectors = 0;
  uint16_t fatSectors = 0;
  const uint8_t* Sector(uint32_t index) const { return file.data() + size_t{index} * 512; }
};

// Checks every index against the file and the disk against the first area;
// `problem` says what does not fit.
bool ParseApplicationDisk(std::vector<uint8_t> file, ApplicationDisk* disk, std::string* problem);

// The CD-ROM image with 1,024 zero bytes after it, and its sector count.
struct CdromImage {
  std::vector<uint8_t> bytes;
  uint32_t sectors = 0;
};
bool PrepareCdromImage(std::vector<uint8_t> file, CdromImage* image, std::string* problem);

// The file next to the program: its path with everything after the last
// separator replaced by `name`.
std::string BesideProgram(const std::string& programPath, const std::string& name);
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, bool* opened);

}  // namespace kvr::tool
