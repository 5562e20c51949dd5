// One record of the command trace file: what a SCSI-path command sent and
// got back, with the byte count, the CDB and the data passed through fixed
// reversible byte scrambles and padded with random filler.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kvr::device {

// The three fixed byte scrambles and their inverses.
uint8_t ScrambleCount(uint8_t b);
uint8_t UnscrambleCount(uint8_t b);
uint8_t ScrambleCdb(uint8_t b);
uint8_t UnscrambleCdb(uint8_t b);
uint8_t ScrambleData(uint8_t b);
uint8_t UnscrambleData(uint8_t b);

// Random byte in 0..limit-1 (the process's generator, seeded by the caller).
using TraceRandom = std::function<uint8_t(int limit)>;

struct TraceCommand {
  uint16_t byteCount = 0;
  bool directionFlag = false;  // the carrier's data direction flag as stored in the request
  std::vector<uint8_t> cdb;    // 16 bytes at most
  bool success = false;
  std::vector<uint8_t> data;   // byteCount bytes, written only on success
};

std::vector<uint8_t> EncodeTraceRecord(const TraceCommand& command, const TraceRandom& random);

// Reads the record starting at `offset`; moves offset past it. Nothing on a
// damaged or truncated record.
std::optional<TraceCommand> DecodeTraceRecord(const std::vector<uint8_t>& file, size_t& offset);

}  // namespace kvr::device
