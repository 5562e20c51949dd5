// The library as one process sees it: its per-process state, the device
// steps over Ridgeon's exports, and the user-data record over them.
#pragma once

#include "login/pollex_process.h"
#include "login/user_data.h"

namespace kvr::login {

// The process's library state. Tests may attach it to sections of their own.
PollexProcess& Pollex();

// The session steps over Ridgeon: every call waits while another process
// opens the sensor first.
class RidgeonDevice : public UserDataDevice {
 public:
  explicit RidgeonDevice(PollexProcess& process) : process_(process) {}

  void WaitWhileBusy() override { process_.WaitWhileBusy(); }
  // Opens the sensor (its result is not what decides) and reports success.
  bool CheckDevice() override;
  bool ReadHiddenSectors(uint32_t first, uint32_t count, uint8_t* buffer) override;
  bool WriteHiddenSectors(uint32_t first, uint32_t count, const uint8_t* buffer) override;
  int SetMode(int selector, int32_t* parameter, uint8_t* bytes) override;
  bool EncipherBlock(uint8_t* block, const LibraryKey& key) override;
  bool DecipherBlock(uint8_t* block, const LibraryKey& key) override;
  void Log(const std::string& line) override;

 private:
  PollexProcess& process_;
};

// The record steps on the process's shared record and Ridgeon, with the
// library key from the settings.
class PollexUserData {
 public:
  PollexUserData() : device_(Pollex()), record_(Pollex().Finger(), device_, LibraryKeyOfProcess()) {}
  UserDataRecord& operator*() { return record_; }
  UserDataRecord* operator->() { return &record_; }

 private:
  static std::optional<LibraryKey> LibraryKeyOfProcess();
  RidgeonDevice device_;
  UserDataRecord record_;
};

}  // namespace kvr::login
