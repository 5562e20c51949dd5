#include "usb_trace_record.h"

namespace kvr::usbutil {
namespace {
uint8_t RotateLeft(uint8_t v, int s) { return static_cast<uint8_t>((v << s) | (v >> (8 - s))); }
uint8_t RotateRight(uint8_t v, int s) { return static_cast<uint8_t>((v >> s) | (v << (8 - s))); }
// The data-area count never exceeds 4096, so a sane record's count is below this.
constexpr uint32_t kMaxTracedData = 4096;
}  // namespace

uint8_t ScrambleSetup(uint8_t b) { return static_cast<uint8_t>(RotateLeft(b, 2) ^ 0xC3); }
uint8_t UnscrambleSetup(uint8_t b) { return RotateRight(static_cast<uint8_t>(b ^ 0xC3), 2); }
// 61 * 21 = 1281 = 5 * 256 + 1, so multiplying by 21 undoes multiplying by 61.
uint8_t ScrambleAnswer(uint8_t b) { return static_cast<uint8_t>((b ^ 0x36) * 61); }
uint8_t UnscrambleAnswer(uint8_t b) { return static_cast<uint8_t>((b * 21) ^ 0x36); }

std::vector<uint8_t> EncodeUsbTraceRecord(const SetupPacket& setup, bool success, uint32_t returnedBytes,
                                          const std::vector<uint8_t>& data, const TraceRandom& random) {
  std::vector<uint8_t> record;
  for (uint8_t b : setup) record.push_back(ScrambleSetup(b));
  if (!success) {
    record.push_back(random(0x80));
    return record;
  }
  record.push_back(static_cast<uint8_t>(0x80 + random(0x80)));
  const uint32_t count = returnedBytes >= kHubRequestHeader ? returnedBytes - kHubRequestHeader : 0;
  for (int i = 0; i < 4; ++i) record.push_back(ScrambleSetup(static_cast<uint8_t>(count >> (8 * i))));
  for (uint32_t i = 0; i < count; ++i) record.push_back(ScrambleAnswer(i < data.size() ? data[i] : 0));
  return record;
}

std::optional<UsbTraceEntry> DecodeUsbTraceRecord(const std::vector<uint8_t>& file, size_t& offset) {
  if (offset > file.size() || file.size() - offset < 9) return std::nullopt;
  UsbTraceEntry entry;
  for (int i = 0; i < 8; ++i) entry.setup[i] = UnscrambleSetup(file[offset + i]);
  entry.success = file[offset + 8] >= 0x80;
  size_t length = 9;
  if (entry.success) {
    if (file.size() - offset < 13) return std::nullopt;
    uint32_t count = 0;
    for (int i = 0; i < 4; ++i) count |= uint32_t(UnscrambleSetup(file[offset + 9 + i])) << (8 * i);
    if (count > kMaxTracedData || file.size() - offset - 13 < count) return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) entry.data.push_back(UnscrambleAnswer(file[offset + 13 + i]));
    length = 13 + count;
  }
  offset += length;
  return entry;
}

}  // namespace kvr::usbutil
