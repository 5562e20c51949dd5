/*
 * A sparse, file-backed sector store. Open creates or reopens the image and records its length.
 * Read serves stored bytes and pads the rest with zeros. Write trims trailing all-zero sectors
 * past the file's end, so the file grows only for real data.
 */
#include "emulator/sparse_medium.h"

#include <algorithm>
#include <cstring>

namespace kvr::emulator {

bool SparseMedium::Open(const std::string& path, uint64_t sectorCount, std::string* error) {
  // Reopening drops any earlier file and its error flags first.
  file_.close();
  file_.clear();
  {
    // Create the file if needed without truncating an existing one.
    std::ofstream touch(path, std::ios::binary | std::ios::app);
    if (!touch) {
      *error = "cannot create " + path;
      return false;
    }
  }
  file_.open(path, std::ios::binary | std::ios::in | std::ios::out);
  if (!file_) {
    *error = "cannot open " + path;
    return false;
  }
  file_.seekg(0, std::ios::end);
  // The image's current length decides which sectors come from the file and which read as zeros.
  fileBytes_ = static_cast<uint64_t>(file_.tellg());
  sectorCount_ = sectorCount;
  return true;
}

bool SparseMedium::InRange(uint64_t firstSector, uint64_t count) const {
  // Written as a subtraction so that a huge firstSector plus count cannot wrap past the check.
  return firstSector <= sectorCount_ && count <= sectorCount_ - firstSector;
}

bool SparseMedium::Read(uint64_t firstSector, uint32_t count, uint8_t* out) {
  if (!file_.is_open() || !InRange(firstSector, count)) return false;
  uint64_t offset = firstSector * kSectorSize;
  uint64_t length = uint64_t{count} * kSectorSize;
  // Example: with a 1024-byte file, reading sectors 1..3 gives offset 512 and length 1536. The
  // file supplies 512 bytes and the remaining 1024 are zero-filled.
  uint64_t stored = offset < fileBytes_ ? std::min(length, fileBytes_ - offset) : 0;
  if (stored > 0) {
    // An earlier read that hit end-of-file leaves fail bits set that would block this seek.
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset));
    file_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(stored));
    if (!file_) return false;
  }
  std::memset(out + stored, 0, length - stored);
  return true;
}

bool SparseMedium::Write(uint64_t firstSector, uint32_t count, const uint8_t* data) {
  if (!file_.is_open() || !InRange(firstSector, count)) return false;
  uint64_t offset = firstSector * kSectorSize;
  uint64_t length = uint64_t{count} * kSectorSize;
  // Zero sectors beyond the file's end already read as zeros: writing them
  // would only fill holes.
  while (length > 0 && offset + length > fileBytes_) {
    const uint8_t* last = data + length - kSectorSize;
    if (std::any_of(last, last + kSectorSize, [](uint8_t b) { return b != 0; })) break;
    length -= kSectorSize;
  }
  if (length == 0) return true;
  file_.clear();
  file_.seekp(static_cast<std::streamoff>(offset));
  file_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
  file_.flush();
  if (!file_) return false;
  // A write inside the existing file leaves its length unchanged.
  fileBytes_ = std::max(fileBytes_, offset + length);
  return true;
}

}  // namespace kvr::emulator
