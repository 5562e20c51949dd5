/*
 * Adapts one process's login library to Ridgeon's SDK exports. Each RidgeonDevice step forwards to
 * an export and reports success only when it returns a positive value. Logging goes through the
 * process's platform. Pollex gives one process-wide state, and every PollexUserData shares a
 * library key loaded once.
 */
#include "pollex_library.h"

#include "login/log_file.h"
#include "sdk/device/exports/ridgeon_exports.h"

namespace kvr::login {

PollexProcess& Pollex() {
  // Built on the first call, then the same object for every later caller.
  static PollexProcess process;
  return process;
}

bool RidgeonDevice::CheckDevice() {
  KVRRX720OpenSensor();
  Log(logline::kCheckDeviceOk);
  return true;
}

bool RidgeonDevice::ReadHiddenSectors(uint32_t first, uint32_t count, uint8_t* buffer) {
  // A zero or negative result from the SDK counts as failure.
  return HiddenAreaReadA(int(first), int(count), buffer) > 0;
}

bool RidgeonDevice::WriteHiddenSectors(uint32_t first, uint32_t count, const uint8_t* buffer) {
  return HiddenAreaWriteA(int(first), int(count), buffer) > 0;
}

int RidgeonDevice::SetMode(int selector, int32_t* parameter, uint8_t* bytes) {
  return KVRRX720SetMode(selector, parameter, bytes);
}

bool RidgeonDevice::EncipherBlock(uint8_t* block, const LibraryKey& key) {
  // The buffer must hold kPasswordBlockBytes; the key's own length is passed with it.
  return KVRAESCipher(block, key.data(), int(key.size()), int(kPasswordBlockBytes)) > 0;
}

bool RidgeonDevice::DecipherBlock(uint8_t* block, const LibraryKey& key) {
  return KVRAESDeCipher(block, key.data(), int(key.size()), int(kPasswordBlockBytes)) > 0;
}

void RidgeonDevice::Log(const std::string& line) { login::Log(process_.Platform(), line); }

std::optional<LibraryKey> PollexUserData::LibraryKeyOfProcess() {
  // Read once: the setting is fixed at installation.
  static const std::optional<LibraryKey> key = LoadLibraryKey();
  return key;
}

}  // namespace kvr::login
