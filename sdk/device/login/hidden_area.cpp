/*
 * Reads and writes hidden-area blocks through a HiddenSectorCarrier. Each block is split into two
 * sector images on the way out and rebuilt from them on the way in. Reads fetch the block's
 * sectors in pieces sized by the carrier's path. SCSI writes go in 30-sector pieces with no
 * read-back, while user-mode writes go block by block and are then verified by read-back, with a
 * bounded number of rewrite passes. The range is checked before any command is sent.
 */
#include "hidden_area.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kvr::device {
namespace {

constexpr uint32_t kSector = 512;
// This stays under the SCSI path's 127-sector read limit.
constexpr uint16_t kScsiReadPiece = 120;
constexpr uint16_t kScsiWritePiece = 30;
constexpr uint16_t kUserModeReadPiece = 6;  // 3072 bytes, the most one user-mode read carries

bool ReadSectorRun(HiddenSectorCarrier& carrier, uint32_t lba, uint32_t sectors, uint8_t* out) {
  // For example, 40 sectors on the user-mode path are read as six pieces of 6 and a last piece of
  // 4.
  const uint16_t piece = carrier.ScsiPath() ? kScsiReadPiece : kUserModeReadPiece;
  for (uint32_t done = 0; done < sectors;) {
    const uint16_t now = static_cast<uint16_t>(std::min<uint32_t>(piece, sectors - done));
    // The output pointer advances by 512 bytes per sector already read, so the pieces land back to
    // back.
    if (!carrier.Read(lba + done, now, out + size_t(done) * kSector)) return false;
    done += now;
  }
  return true;
}

void Reassemble(const uint8_t* sectors, uint32_t count, uint8_t* blocks) {
  for (uint32_t b = 0; b < count; ++b) {
    // Block b lives in sectors 2b and 2b+1 of the run. Only the first 384 and the first 128 bytes
    // are taken; the padding is ignored.
    const uint8_t* first = sectors + size_t(2 * b) * kSector;
    std::memcpy(blocks + size_t(b) * kHiddenBlockBytes, first, kHiddenFirstPart);
    std::memcpy(blocks + size_t(b) * kHiddenBlockBytes + kHiddenFirstPart, first + kSector, kHiddenSecondPart);
  }
}

std::vector<uint8_t> SectorImages(const uint8_t* blocks, uint32_t count) {
  // The buffer is zero-filled, which gives the zero padding after each part.
  std::vector<uint8_t> sectors(size_t(2 * count) * kSector, 0);
  for (uint32_t b = 0; b < count; ++b) {
    uint8_t* first = sectors.data() + size_t(2 * b) * kSector;
    std::memcpy(first, blocks + size_t(b) * kHiddenBlockBytes, kHiddenFirstPart);
    std::memcpy(first + kSector, blocks + size_t(b) * kHiddenBlockBytes + kHiddenFirstPart, kHiddenSecondPart);
  }
  return sectors;
}

// One block on the user-mode path: only the meaningful bytes of each sector
// travel (every data word is a request of its own); the rest is never read.
bool WriteUserModeBlock(HiddenSectorCarrier& carrier, uint32_t block, const uint8_t* data) {
  // The 128-byte second part is sent only if the 384-byte first part was accepted.
  const uint32_t lba = HiddenBlockLba(block);
  return carrier.Write(lba, 1, data, kHiddenFirstPart) &&
         carrier.Write(lba + 1, 1, data + kHiddenFirstPart, kHiddenSecondPart);
}

int WriteUserMode(HiddenSectorCarrier& carrier, uint32_t block, uint32_t count, const uint8_t* buffer) {
  for (uint32_t b = 0; b < count; ++b)
    if (!WriteUserModeBlock(carrier, block + b, buffer + size_t(b) * kHiddenBlockBytes)) return kHiddenCommandFailed;
  // The user-mode write sends a sector word by word and only its last words
  // are acknowledged, so a lost word shows only when the block is read back.
  std::vector<uint8_t> readBack(size_t(count) * kHiddenBlockBytes);
  // Pass 0 is the first read-back. Passes run up to kHiddenRewritePasses, so the area is read back
  // at most 6 times and there are at most 5 rewrite rounds and 5 pauses.
  for (int pass = 0;; ++pass) {
    if (ReadHiddenBlocks(carrier, block, count, readBack.data()) != kHiddenOk) return kHiddenCommandFailed;
    bool allMatch = true;
    for (uint32_t b = 0; b < count; ++b) {
      const size_t at = size_t(b) * kHiddenBlockBytes;
      if (std::memcmp(readBack.data() + at, buffer + at, kHiddenBlockBytes) == 0) continue;
      allMatch = false;
      // Every mismatched block is rewritten during the same pass, and the next pass's read-back
      // checks them all again.
      if (pass < kHiddenRewritePasses && !WriteUserModeBlock(carrier, block + b, buffer + at))
        return kHiddenCommandFailed;
    }
    if (allMatch) return kHiddenOk;
    // On the last pass a mismatch is not rewritten; the write simply fails.
    if (pass == kHiddenRewritePasses) return kHiddenCommandFailed;
    // The pause comes only when another read-back follows.
    carrier.PauseBeforeRewrite();
  }
}

}  // namespace

bool HiddenRangeValid(int64_t block, int64_t count) {
  // Block b takes sectors 2(b+20) and 2(b+20)+1. The last valid block, 40939, ends exactly at
  // sector 81919, since 2·40959 + 2 = 81920.
  return block >= 0 && count >= 0 && 2 * (block + 20) + 2 * count <= int64_t(kHiddenAreaSectors);
}

int ReadHiddenBlocks(HiddenSectorCarrier& carrier, int64_t block, int64_t count, uint8_t* buffer) {
  if (!HiddenRangeValid(block, count)) return kHiddenOutOfRange;
  // The check keeps both block and count below 40941, so both fit in uint32_t.
  const uint32_t n = static_cast<uint32_t>(count);
  std::vector<uint8_t> sectors(size_t(2 * n) * kSector);
  // A count of 0 reads nothing and still returns kHiddenOk.
  if (!ReadSectorRun(carrier, HiddenBlockLba(static_cast<uint32_t>(block)), 2 * n, sectors.data()))
    return kHiddenCommandFailed;
  Reassemble(sectors.data(), n, buffer);
  return kHiddenOk;
}

int WriteHiddenBlocks(HiddenSectorCarrier& carrier, int64_t block, int64_t count, const uint8_t* buffer) {
  if (!HiddenRangeValid(block, count)) return kHiddenOutOfRange;
  const uint32_t first = static_cast<uint32_t>(block);
  const uint32_t n = static_cast<uint32_t>(count);
  // The user-mode path both writes and verifies through WriteUserMode.
  if (!carrier.ScsiPath()) return WriteUserMode(carrier, first, n, buffer);
  const std::vector<uint8_t> sectors = SectorImages(buffer, n);
  const uint32_t lba = HiddenBlockLba(first);
  for (uint32_t done = 0; done < 2 * n;) {
    // For example, 40 blocks from block 10 are 80 sectors, written at 60, 90 and 120 in pieces of
    // 30, 30 and 20.
    const uint16_t now = static_cast<uint16_t>(std::min<uint32_t>(kScsiWritePiece, 2 * n - done));
    // Whole sectors are sent, padding included, and nothing is read back on this path.
    if (!carrier.Write(lba + done, now, sectors.data() + size_t(done) * kSector, size_t(now) * kSector))
      return kHiddenCommandFailed;
    done += now;
  }
  return kHiddenOk;
}

}  // namespace kvr::device
