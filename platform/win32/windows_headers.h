// <windows.h> for the adapters, without the A/W macros that would rename the
// ports' own functions of the same names.
#pragma once

#include <windows.h>

#undef GetDriveType
#undef GetVolumeInformation
#undef GetDiskFreeSpace
#undef CreateWindow
