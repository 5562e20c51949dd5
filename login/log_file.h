// SensorPollex's log: a file the owner switches on by creating it on the
// desktop. The library never creates it; while it exists, every log call
// appends one time-stamped line.
#pragma once

#include <string>

#include "platform/platform.h"

namespace kvr::login {

inline constexpr char kLogFileName[] = "APLogRecord.txt";

// The lines the library logs.
namespace logline {
inline constexpr char kCheckDeviceOk[] = "CheckDevice ok";
inline constexpr char kStartUpDeviceStart[] = "Start up device start";
inline constexpr char kSetMode[] = "set mode";
inline constexpr char kOpenSensor[] = "KVRRX720OpenSensor";
inline constexpr char kOpenSensorStatus[] = "CFinger KVRRX720OpenSensor";  // logged with its status
inline constexpr char kExistFail[] = "CFinger KVRRX720Exist fail";
inline constexpr char kFormatFail[] = "IsSensorReady ForamtDataSpace fail";
inline constexpr char kFormatOk[] = "IsSensorReady ForamtDataSpace ok";
inline constexpr char kCreateKeyOk[] = "IsSensorReady CreateKey ok";
inline constexpr char kSetPasswordDialogStart[] = "IsSensorReady SetPasswordDlg Start";
inline constexpr char kHiddenAreaWriteFail[] = "ForamtDataSpace HiddenAreaWriteA 0.5K fail";
inline constexpr char kWriteFingerFail[] = "CFinger Write Finger 0.5K fail";
}  // namespace logline

// What goes to the debugger (the system's debug output), not to the log file.
namespace debugline {
inline constexpr char kMediaChangeFailed[] = "mediachange failed";
inline constexpr char kMediaChangeSuccess[] = "mediachange success";
inline constexpr char kMediaChangeEnd[] = "media change end";
inline constexpr char kFingerCheckFailed[] = "finger check failed";
inline constexpr char kCheckPassword[] = "check password";
inline constexpr char kAbortExtract[] = "abort extract";
}  // namespace debugline

// "[ h : m : s ]  message" with the local time, and CR LF.
std::string FormatLogLine(const platform::SystemTime& localTime, const std::string& message);
// A text and a status in the "%s : %d" form ("CFinger KVRRX720OpenSensor : -3").
std::string WithStatus(const std::string& text, int status);

// Appends to the desktop's "APLogRecord.txt" when it exists; a missing file,
// or one that cannot be opened for writing, means no log. Never fails visibly.
void Log(platform::Platform& platform, const std::string& message);
void Log(const std::string& message);

}  // namespace kvr::login
