// The device layer's results, with the values the exports return; the core
// speaks in these names and the exports turn them into plain integers.
#pragma once

namespace kvr::device {

enum class DeviceResult : int {
  Ok = 1,
  FullSpeedLink = 2,        // opened on a full-speed (USB 1.1) hub-port link
  NothingDone = 0,          // no finger in time, a refused capture, a vanished letter, bad cipher arguments
  Busy = -1,                // a capture session owns the device
  CommandFailed = -3,       // a device command failed, or the device could not be prepared
  TooFewRows = -4,          // the swipe gave too few stitched rows
  OutOfHiddenArea = -6,     // a hidden-area block range outside the area
  KvrusbMissing = -7,
  AspiMissing = -8,
  NotSettled = -9,          // no second-side letter, drives still changing, or the drive left
  NoDevice = -13,           // nothing found, or its volume or hub could not be opened
  Aborted = -14,
  UnsupportedWindows = -15,
  EngineRefused = -20,
  NoTemplate = -21,
  IdentifyNotStarted = -23,
  NoMatch = -24,
  IdentifyNotEnded = -25,
  AttemptsExhausted = -53,  // login only, never exported
  WrongToken = -54,         // login only, never exported
  SecureSideLetters = -61,  // the secure side's letters could not be found
  PublicSideLetters = -62,  // the public side's (or the logged-out CD-ROM area's) letters could not be found
  FullSpeedRefused = -100,
  NoHostAdapter = -999,     // ASPI reports no host adapter
};

constexpr int ToExported(DeviceResult result) { return static_cast<int>(result); }

}  // namespace kvr::device
