// The library's two shared data sections. On Windows they are sections of
// the DLL itself with the shared attribute, so Windows keeps one copy for
// every process; on the virtual PC they are named shared-memory blocks of the
// machine.
#pragma once

#include <cstdint>

#include "login/finger_state.h"

namespace kvr::login {

// ".Finger": the advisory device flags, 0 at first load.
struct DeviceFlags {
  int32_t deviceBusy;     // a process is opening the sensor
  int32_t mediaChanging;  // a process is sending the login or logout command
};
static_assert(sizeof(DeviceFlags) == 8);

// "SHAREDAT": the process count and the session record.
struct SharedData {
  int32_t attachedProcesses;
  int32_t unused;
  CFinger finger;
};

struct SharedSections {
  DeviceFlags* flags = nullptr;
  SharedData* data = nullptr;
};

inline constexpr char kFlagsSectionName[] = ".Finger";
inline constexpr char kDataSectionName[] = "SHAREDAT";

// The shared-memory blocks of the virtual PC under the section names; nothing
// when the machine cannot give them.
SharedSections MapMachineSections();
void UnmapMachineSections(const SharedSections& sections);

}  // namespace kvr::login
