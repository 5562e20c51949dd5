#include "pollex_library.h"

#include "login/log_file.h"
#include "sdk/device/exports/ridgeon_exports.h"

namespace kvr::login {

PollexProcess& Pollex() {
  static PollexProcess process(platform::CurrentPlatform());
  return process;
}

bool RidgeonDevice::CheckDevice() {
  KVRRX720OpenSensor();
  Log(logline::kCheckDeviceOk);
  return true;
}

// Ridgeon does not export its hidden-area calls yet: until it does, every
// hidden-area access fails and says why on the debug output.
bool RidgeonDevice::ReadHiddenSectors(uint32_t, uint32_t, uint8_t*) {
  process_.Platform().system.DebugOutput("SensorPollex: Ridgeon has no HiddenAreaReadA yet");
  return false;
}

bool RidgeonDevice::WriteHiddenSectors(uint32_t, uint32_t, const uint8_t*) {
  process_.Platform().system.DebugOutput("SensorPollex: Ridgeon has no HiddenAreaWriteA yet");
  return false;
}

int RidgeonDevice::SetMode(int selector, int32_t* parameter, uint8_t* bytes) {
  return KVRRX720SetMode(selector, parameter, bytes);
}

bool RidgeonDevice::EncipherBlock(uint8_t* block, const LibraryKey& key) {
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
