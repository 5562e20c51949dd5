/*
 * Turns a traced command into a byte record and back. Count, CDB and data bytes each pass through
 * their own reversible byte map. Fixed marker bytes, plus a status byte whose top bit gives
 * success, let the decoder validate a record, and random filler fills the unused positions.
 * Records sit back to back, so decoding walks a file by advancing an offset.
 */
#include "command_trace_record.h"

namespace kvr::device {
namespace {

// Valid only for shifts 1..7; the callers use 3 and 5.
uint8_t RotateLeft(uint8_t v, int s) { return static_cast<uint8_t>((v << s) | (v >> (8 - s))); }
uint8_t RotateRight(uint8_t v, int s) { return static_cast<uint8_t>((v >> s) | (v << (8 - s))); }

// 167 is odd, so multiplying by it is a bijection modulo 256; 23 is its inverse (167 * 23 = 3841 = 15 * 256 + 1).
constexpr uint8_t kCdbMultiplier = 167, kCdbInverse = 23, kCdbOffset = 0x3D;

}  // namespace

// Example: 4 rotates to 0x20, and XOR with 0x5A gives 0x7A.
uint8_t ScrambleCount(uint8_t b) { return static_cast<uint8_t>(RotateLeft(b, 3) ^ 0x5A); }
uint8_t UnscrambleCount(uint8_t b) { return RotateRight(static_cast<uint8_t>(b ^ 0x5A), 3); }
// Example: 1 becomes 1*167+61 = 228; back, (228-61)*23 = 3841, which is 1 modulo 256.
uint8_t ScrambleCdb(uint8_t b) { return static_cast<uint8_t>(b * kCdbMultiplier + kCdbOffset); }
uint8_t UnscrambleCdb(uint8_t b) { return static_cast<uint8_t>((b - kCdbOffset) * kCdbInverse); }
uint8_t ScrambleData(uint8_t b) { return RotateLeft(static_cast<uint8_t>(b ^ 0xA5), 5); }
uint8_t UnscrambleData(uint8_t b) { return static_cast<uint8_t>(RotateRight(b, 5) ^ 0xA5); }

std::vector<uint8_t> EncodeTraceRecord(const TraceCommand& command, const TraceRandom& random) {
  std::vector<uint8_t> record;
  for (int i = 0; i < 8; ++i) {
    uint8_t filler = random(250);
    // The first filler byte is never allowed to be 7.
    if (i == 0 && filler == 7) filler = 8;
    record.push_back(filler);
  }
  record.push_back(ScrambleCount(static_cast<uint8_t>(command.byteCount)));
  record.push_back(ScrambleCount(static_cast<uint8_t>(command.byteCount >> 8)));
  record.push_back(0xFF);
  record.push_back(0xFF);
  record.push_back(command.directionFlag ? 0xDA : 0xC2);
  record.push_back(random(250));  // carries no meaning
  // CDBs longer than 16 bytes are cut to 16; unused CDB slots get random filler.
  const size_t cdbLength = command.cdb.size() > 16 ? 16 : command.cdb.size();
  record.push_back(static_cast<uint8_t>(cdbLength));
  for (size_t i = 0; i < 16; ++i) record.push_back(i < cdbLength ? ScrambleCdb(command.cdb[i]) : random(250));
  // Failure status lands in 0..127 and success in 128..255, so the decoder tests only the top bit.
  if (!command.success) {
    record.push_back(random(128));
    return record;
  }
  record.push_back(static_cast<uint8_t>(128 + random(128)));
  for (size_t i = 0; i < command.byteCount; ++i)
    record.push_back(ScrambleData(i < command.data.size() ? command.data[i] : 0));
  return record;
}

std::optional<TraceCommand> DecodeTraceRecord(const std::vector<uint8_t>& file, size_t& offset) {
  constexpr size_t kHeader = 8 + 2 + 2 + 1 + 1 + 1 + 16 + 1;
  // Comparing offset with the size first keeps the subtraction from wrapping.
  if (offset > file.size() || file.size() - offset < kHeader) return std::nullopt;
  const uint8_t* r = file.data() + offset;
  if (r[10] != 0xFF || r[11] != 0xFF || (r[12] != 0xDA && r[12] != 0xC2) || r[14] > 16) return std::nullopt;
  TraceCommand command;
  command.byteCount = static_cast<uint16_t>(UnscrambleCount(r[8]) | UnscrambleCount(r[9]) << 8);
  command.directionFlag = r[12] == 0xDA;
  for (int i = 0; i < r[14]; ++i) command.cdb.push_back(UnscrambleCdb(r[15 + i]));
  command.success = r[31] >= 128;
  size_t length = kHeader;
  if (command.success) {
    // A record whose data runs past the end of the file is rejected, and offset is left unchanged.
    if (file.size() - offset - kHeader < command.byteCount) return std::nullopt;
    for (size_t i = 0; i < command.byteCount; ++i) command.data.push_back(UnscrambleData(r[kHeader + i]));
    length += command.byteCount;
  }
  offset += length;
  return command;
}

}  // namespace kvr::device
