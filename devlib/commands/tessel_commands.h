// The command blocks Tessel sends, as bytes. Each answers its CDB; the
// command form (data-in or direct) and the transfer length are the caller's.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kvr::tessel::cdb {

using Cdb = std::vector<uint8_t>;

inline constexpr uint16_t kInquiryBytes = 44;

Cdb Inquiry();                                               // 10 bytes, 44 in
Cdb DeviceState();                                           // 12 bytes, 4 in
Cdb ConfigBlockRead();                                       // 12 bytes, 128 in
Cdb ConfigBlockWrite();                                      // 12 bytes, 128 out
Cdb RawRead(uint32_t lba, uint16_t count);                   // 10 bytes, count x 512 in
Cdb RawWrite(uint32_t lba, uint16_t count);                  // 10 bytes, count x 512 out
Cdb BridgeRegisterRead();                                    // 12 bytes, 1 in
Cdb AtaIdentify(uint8_t driveSelect);                        // 12 bytes, 512 in
Cdb Mode(uint8_t mode);                                      // 6 bytes, no data
Cdb LoginState();                                            // 12 bytes, 4 in
Cdb DataProtection();                                        // 12 bytes, no data
Cdb SensorPower(bool on);                                    // 12 bytes, no data
Cdb SensorCapture(uint8_t kk, const uint8_t parameters[5]);  // 10 bytes
Cdb SensorReadOut();                                         // 6 bytes, 1536 in
Cdb FirmwareVersion();                                       // 12 bytes, 12 in

// The FF 04 flash family (12 bytes each).
Cdb SerialFlashStatus();                        // 1 in
Cdb SerialFlashInformation();                   // 4 in
Cdb SerialFlashRead(uint32_t address);          // in
Cdb SerialFlashWrite(uint32_t address);         // 512 out
Cdb SerialFlashErase(uint32_t address);         // none
Cdb ParallelFlashStatus();                      // 4 in
Cdb ParallelFlashPrepare();                     // none
Cdb ParallelFlashEraseSequence();               // 18 out: ChipEraseSequence()
Cdb ParallelFlashStartErase();                  // none
Cdb ParallelFlashRead(uint16_t address);        // in
Cdb ParallelFlashProgram(bool shortAddresses);  // 65,536 out

const std::array<uint8_t, 18>& ChipEraseSequence();

}  // namespace kvr::tessel::cdb
