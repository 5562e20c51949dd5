// The volumes a login or logout expects to see once the device has switched
// sides, known by their serials read from the raw medium beforehand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/device/ridgeon_state.h"

namespace kvr::device {

inline constexpr uint32_t kPublicDiskLba = 307200;
inline constexpr uint32_t kFirstAreaLba = 102400;
// Its last four bytes give the Public disk's size in sectors (big-endian).
inline constexpr uint32_t kSizeMarkerLba = 102399;

struct ExpectedVolumes {
  std::vector<uint32_t> secure;
  std::vector<uint32_t> publicSide;
};

// Appends the serials of the volumes at `lba` read over the open session.
bool CollectLinkSerials(DeviceLink& link, uint32_t lba, std::vector<uint32_t>& serials);

// The Security disk follows the Public disk, whose size the marker gives.
bool ExpectedAfterLogin(DeviceLink& link, ExpectedVolumes& expected);
// The CD-ROM area's serials unless it carries none (partition kinds 0 and 3).
bool ExpectedAfterLogout(DeviceLink& link, ExpectedVolumes& expected);

// Scans C to Z: the secure serials (or a CD-ROM with `cdromLabel`) and, when
// `wantPublic`, the public serials must all be present.
bool ExpectedVolumesPresent(const ExpectedVolumes& expected, const std::string& cdromLabel, bool wantPublic);

}  // namespace kvr::device
