/*
 * Reads and writes raw sectors in fixed-size chunks, and answers inquiry, identity-record and
 * capacity queries through the command senders. ReadRaw and WriteRaw check the buffer and the
 * range, then InChunks splits the count. A count below one chunk moves straight between the
 * caller's buffer and the device; whole chunks go through a work vector reused for the whole call,
 * and any remainder moves straight again. The first failing chunk ends the transfer, so chunks
 * sent before it stay written. ReadCapacity must read the bridge register first, because the drive
 * select for the identify command comes from it.
 */
#include "device_queries.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "devlib/commands/device_records.h"
#include "devlib/commands/raw_sector_map.h"
#include "devlib/commands/tessel_commands.h"

namespace kvr::tessel {
namespace {

// One chunk shape for both directions: whole chunks go through a work
// buffer allocated once per call, the remainder straight to the caller.
template <typename Move>
bool InChunks(uint32_t first, uint32_t count, uint32_t chunk, Move move) {
  // A count of zero is below any chunk and still makes one call with zero sectors. Example: 121
  // sectors with a 120-sector chunk gives one whole chunk at first, then 1 sector at first + 120,
  // landing at byte offset 61,440.
  if (count < chunk) return move(first, count, size_t{0}, false);
  const uint32_t whole = count / chunk;
  for (uint32_t i = 0; i < whole; ++i)
    if (!move(first + i * chunk, chunk, size_t{i} * chunk * kSectorBytes, true)) return false;
  const uint32_t rest = count % chunk;
  return rest == 0 || move(first + whole * chunk, rest, size_t{whole} * chunk * kSectorBytes, false);
}

}  // namespace

bool Inquire(const DeviceAddress& address, InquiryAnswer* answer) {
  return SendDataIn(address, cdb::Inquiry(), cdb::kInquiryBytes, answer->bytes);
}

// The end may reach 2^32 exactly: 0xFFFFFFF0 + 16 fits, but + 17 does not.
bool RangeFits(uint32_t first, uint32_t count) { return uint64_t{first} + count <= (uint64_t{1} << 32); }

bool ReadRaw(const DeviceAddress& address, uint32_t first, uint32_t count, uint8_t* buffer) {
  if (!buffer || !RangeFits(first, count)) return false;
  std::vector<uint8_t> work;
  return InChunks(first, count, kReadChunkSectors, [&](uint32_t lba, uint32_t sectors, size_t offset, bool chunk) {
    const uint32_t bytes = sectors * kSectorBytes;
    // A part that is not a whole chunk is read straight into the caller's buffer at its offset.
    if (!chunk) return SendDirect(address, cdb::RawRead(lba, uint16_t(sectors)), Direction::In, bytes, buffer + offset);
    work.resize(bytes);
    if (!SendDirect(address, cdb::RawRead(lba, uint16_t(sectors)), Direction::In, bytes, work.data())) return false;
    // Copied only after the command succeeds, so a failed chunk leaves that part of the caller's
    // buffer untouched.
    std::memcpy(buffer + offset, work.data(), bytes);
    return true;
  });
}

bool WriteRaw(const DeviceAddress& address, uint32_t first, uint32_t count, const uint8_t* data) {
  if (!data || !RangeFits(first, count)) return false;
  std::vector<uint8_t> work;
  return InChunks(first, count, kWriteChunkSectors, [&](uint32_t lba, uint32_t sectors, size_t offset, bool chunk) {
    const uint32_t bytes = sectors * kSectorBytes;
    // Part-chunk writes send from the caller's data directly; whole chunks are copied into the
    // work vector first.
    uint8_t* from = const_cast<uint8_t*>(data + offset);
    if (chunk) {
      work.assign(data + offset, data + offset + bytes);
      from = work.data();
    }
    return SendDirect(address, cdb::RawWrite(lba, uint16_t(sectors)), Direction::Out, bytes, from);
  });
}

bool ReadIdentityRecord(const DeviceAddress& address, uint8_t* sector) {
  // The copy sector is read only when the first read fails.
  return ReadRaw(address, kIdentityRecordSector, 1, sector) || ReadRaw(address, kIdentityRecordCopySector, 1, sector);
}

bool ReadCapacity(const DeviceAddress& address, uint32_t* capacity) {
  uint8_t answer[512];
  // One byte of the bridge register gives the drive select used by the identify command.
  if (!SendDataIn(address, cdb::BridgeRegisterRead(), 1, answer)) return false;
  const uint8_t select = DriveSelect(answer[0]);
  if (!SendDataIn(address, cdb::AtaIdentify(select), 512, answer)) return false;
  *capacity = IdentifyCapacity(answer);
  return true;
}

}  // namespace kvr::tessel
