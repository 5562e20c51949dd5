// Finding the fingerprint disks, grouping their drive letters per device and
// opening the selected one. The carriers (transport/) run their own search
// with the steps below; OpenSensor is the whole open on the chosen carrier.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sdk/device/device_result.h"
#include "sdk/device/ridgeon_state.h"

namespace kvr::device {

inline constexpr uint32_t kPublicDiskStart = 307200;
inline constexpr uint32_t kFirstAreaStart = 102400;

// The link's Windows family from the running version; false on a Windows the
// library does not support (95, NT 4, or an unknown version).
bool RefreshWindowsFamily(DeviceLink& link);

// The CD-ROM autorun registry settings that every open adjusts.
void AdjustAutorunSettings(const DeviceLink& link);

enum class LetterSearch { Done, SerialsUnreadable, IdUnreadable };

// Drive letters of the volumes whose serials are found at `lba` (or, with
// none, the CD-ROM labelled `label`) into the device's first or second list.
LetterSearch AssignLetters(RidgeonState& state, uint32_t lba, bool firstPass, const std::string& label,
                           bool loggedIn);

// The whole open: discovery (purpose 0), opening the selected device, and
// what the purpose asks afterwards. The result of KVRRX720OpenSensor (or a
// calibration failure).
DeviceResult OpenSensor(RidgeonState& state);

// Steps the carriers' searches and opens share.
std::string VolumePath(char letter);
platform::Handle OpenVolume(char letter);
// INQUIRY bytes 36-38 name the fingerprint disk's bridge.
bool IsBridge(const uint8_t* inquiry);
// The identity sector from its place or its copy.
bool ReadIdentitySector(DeviceLink& link, uint8_t* sector);
bool ReadDeviceId(DeviceLink& link, std::array<uint8_t, 16>& id);
// Where the Security disk starts, from the identity sector.
uint32_t SecurityDiskStart(const uint8_t* identitySector);
bool UpdatePartitionKind(DeviceLink& link);
// The login state read during discovery must not open a session of its own.
bool ReadLoggedIn(RidgeonState& state, bool& loggedIn);
bool ContainsLetter(const char* letters, int count, char letter);
// NoDevice without records, NotSettled when the selected one has no
// second-side letter; the selection is clamped to the records found.
DeviceResult CheckSelectedRecord(RidgeonState& state);
// Takes the record's device letter and kind and powers the sensor on.
DeviceResult FinishOpen(RidgeonState& state, const DeviceRecord& record);

}  // namespace kvr::device
