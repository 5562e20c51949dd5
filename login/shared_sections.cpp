#include "shared_sections.h"

#include "platform/shared_memory.h"

namespace kvr::login {
namespace {
// Block names carry the library's name so that no other program's blocks
// collide with them. Plain arrays: the library maps them from its load
// hook, before other objects of the library may have been constructed.
constexpr char kFlagsBlock[] = "SensorPollex.Finger";
constexpr char kDataBlock[] = "SensorPollex.SHAREDAT";
}  // namespace

SharedSections MapMachineSections() {
  platform::SharedMemoryPort& memory = platform::SharedMemory();
  SharedSections sections;
  sections.flags = static_cast<DeviceFlags*>(memory.Map(kFlagsBlock, sizeof(DeviceFlags)));
  sections.data = static_cast<SharedData*>(memory.Map(kDataBlock, sizeof(SharedData)));
  if (!sections.flags || !sections.data) {
    UnmapMachineSections(sections);
    return {};
  }
  return sections;
}

void UnmapMachineSections(const SharedSections& sections) {
  platform::SharedMemoryPort& memory = platform::SharedMemory();
  if (sections.flags) memory.Unmap(sections.flags, sizeof(DeviceFlags));
  if (sections.data) memory.Unmap(sections.data, sizeof(SharedData));
}

}  // namespace kvr::login
