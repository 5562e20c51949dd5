// The device's raw medium: 512-byte sectors kept in an image file that holds
// only what was written. Sectors past the file's end read as zeros, and
// writing far out leaves a hole, so a 4 GB device costs only what it stores.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace kvr::emulator {

constexpr uint32_t kSectorSize = 512;

class SparseMedium {
 public:
  // Opens (creating when missing) the image file of a medium of `sectorCount` sectors.
  bool Open(const std::string& path, uint64_t sectorCount, std::string* error);

  uint64_t SectorCount() const { return sectorCount_; }

  // Both fail when the range leaves the medium or the file cannot be used.
  bool Read(uint64_t firstSector, uint32_t count, uint8_t* out);
  bool Write(uint64_t firstSector, uint32_t count, const uint8_t* data);

 private:
  bool InRange(uint64_t firstSector, uint64_t count) const;

  std::fstream file_;
  uint64_t sectorCount_ = 0;
  uint64_t fileBytes_ = 0;  // current end of the image file
};

}  // namespace kvr::emulator
