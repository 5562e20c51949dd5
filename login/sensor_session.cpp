#include "sensor_session.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "login/language_texts.h"
#include "login/log_file.h"
#include "login/pollex_library.h"
#include "login/user_data_layout.h"
#include "platform/ports/device_broadcast.h"
#include "platform/ui.h"
#include "sdk/device/exports/ridgeon_exports.h"

namespace kvr::login {
namespace {

constexpr int kSelectorHidingPattern = 1;
constexpr int kSelectorLed = 501;
constexpr int kSelectorLabelOn = 509;
constexpr int kSelectorLabelOff = 510;
constexpr int kSelectorDeviceList = 30;
constexpr int kSelectorDeviceCount = 11;
constexpr int kSelectorSelectDevice = 500;
// Two counts and room for both of the SDK's letter lists (up to 20 and 16
// letters), whatever they hold.
constexpr size_t kDriveTableBytes = 2 + 20 + 16;
constexpr uint32_t kExtractLockStepMs = 100;
constexpr uint32_t kMediaChangeStepMs = 1000;
// A login gathers its token with a capture this short: no finger is needed,
// the token block is fresh either way.
constexpr uint32_t kTokenCaptureTimeoutMs = 50;
constexpr uint32_t kLoginPollPauseMs = 500;
constexpr uint32_t kPollStepMs = 100;
constexpr int kLoggedIn = 1;
constexpr int kLoggedOut = 2;
// Volumes come and go while a login changes the media: a removal this soon
// after one is checked before it counts.
constexpr uint32_t kLoginSettleMs = 10000;
constexpr uint32_t kUnplugCheckMs = 2000;
constexpr uint32_t kUnplugCheckPauseMs = 100;
constexpr char kNoDevice[] = "No Device";
constexpr char kRunningRecordName[] = "RunningRecord.txt";

// The text the SDK wants with the pattern and device-count selectors.
constexpr char kSelectorText[] = "DOvoru";

// A copy with its terminator: the SDK takes a writable buffer.
uint8_t* SelectorText(uint8_t (&text)[sizeof(kSelectorText)]) {
  std::copy(std::begin(kSelectorText), std::end(kSelectorText), text);
  return text;
}

// The extract lock and the shared flags are given back however a step ends,
// a thrown allocation failure included: left taken, they would stall every
// later step of this process, and the flags those of every other process too.
class ExtractLockHeld {
 public:
  explicit ExtractLockHeld(BinarySemaphore& lock) : lock_(lock) {}
  ~ExtractLockHeld() { lock_.Release(); }
  ExtractLockHeld(const ExtractLockHeld&) = delete;
  ExtractLockHeld& operator=(const ExtractLockHeld&) = delete;

 private:
  BinarySemaphore& lock_;
};

// One of the shared flags (deviceBusy, mediaChanging) set for a scope.
class FlagRaised {
 public:
  explicit FlagRaised(int32_t& flag) : flag_(flag) { flag_ = 1; }
  ~FlagRaised() { flag_ = 0; }
  FlagRaised(const FlagRaised&) = delete;
  FlagRaised& operator=(const FlagRaised&) = delete;

 private:
  int32_t& flag_;
};

}  // namespace

int SwitchOnDevice(PollexProcess& process) {
  platform::Platform& platform = process.Platform();
  Log(platform, logline::kStartUpDeviceStart);
  process.WaitWhileBusy();
  while (!process.ExtractLock().Acquire(platform, kExtractLockStepMs)) KVRRX720AbortExtract();
  const ExtractLockHeld extractLock(process.ExtractLock());

  Log(platform, logline::kSetMode);
  process.WaitWhileBusy();
  int32_t pattern = kLoginTokenPattern;
  uint8_t text[sizeof(kSelectorText)];
  KVRRX720SetMode(kSelectorHidingPattern, &pattern, SelectorText(text));

  int status = 0;
  {
    const FlagRaised busy(process.Flags().deviceBusy);
    Log(platform, logline::kOpenSensor);
    while (process.Flags().mediaChanging) platform.system.Sleep(kMediaChangeStepMs);
    status = KVRRX720OpenSensor();
    process.Finger().openStatus = status;
  }
  Log(platform, WithStatus(logline::kOpenSensorStatus, status));
  return status;
}

int CheckStatus(PollexProcess&) {
  if (KVRRX720OpenSensor() >= 0) return GetLoginOutStatus();
  platform::CurrentUi().windows.MessageBox(0, kNoDevice, "", platform::box::kOk);
  return 0;
}

int GetDiskStatus(PollexProcess& process) {
  process.WaitWhileBusy();
  return GetLoginOutStatus();
}

bool GetAPRunningLetter(PollexProcess& process, char& letter) {
  std::string path = process.Platform().system.ModulePath(nullptr);
  path.erase(path.find_last_of("\\/") + 1);
  std::ifstream record(path + kRunningRecordName, std::ios::binary);
  if (!record) return false;
  // An empty file gives no letter: reporting success would hand the caller
  // whatever its buffer held.
  char first = 0;
  if (!record.get(first)) return false;
  letter = first;
  return true;
}

namespace {

// The first letter of one side of a drive table; 0 when that side has none.
char FirstPublicLetter(const uint8_t* table) { return table[0] > 0 ? char(table[2]) : 0; }
char FirstSecurityLetter(const uint8_t* table) {
  const size_t at = 2 + size_t(table[0]);
  return table[1] > 0 && at < kDriveTableBytes ? char(table[at]) : 0;
}

bool TableHoldsLetter(const uint8_t* table, char letter) {
  const size_t letters = std::min<size_t>(size_t(table[0]) + table[1], kDriveTableBytes - 2);
  return std::find(table + 2, table + 2 + letters, uint8_t(letter)) != table + 2 + letters;
}

}  // namespace

int MultiDevicesCommand(PollexProcess& process) {
  CFinger& finger = process.Finger();
  uint8_t table[kDriveTableBytes] = {};
  char running = 0;
  if (GetAPRunningLetter(process, running)) {
    process.WaitWhileBusy();
    int32_t count = 0;
    uint8_t text[sizeof(kSelectorText)];
    KVRRX720SetMode(kSelectorDeviceCount, &count, SelectorText(text));
    // The selection made last stays in force: the last device when none matched.
    for (int32_t index = 0; index < count; ++index) {
      process.WaitWhileBusy();
      std::fill(std::begin(table), std::end(table), uint8_t(0));
      int32_t chosen = index;
      KVRRX720SetMode(kSelectorSelectDevice, &chosen, table);
      if (TableHoldsLetter(table, running)) break;
    }
  } else {
    process.WaitWhileBusyFine();
    int32_t first = 0;
    KVRRX720SetMode(kSelectorSelectDevice, &first, table);
  }

  process.WaitWhileBusy();
  std::fill(std::begin(table), std::end(table), uint8_t(0));
  if (KVRGetDrive(table) > 0) {
    finger.securedDriveLetter = FirstSecurityLetter(table);
    finger.publicDriveLetter = FirstPublicLetter(table);
  } else {
    finger.securedDriveLetter = 'C';
  }

  finger.sessionId = process.Platform().system.CreateUuid();
  Sector stamp{};
  const std::string text = platform::UuidText(finger.sessionId);
  std::copy(text.begin(), text.end(), stamp.begin());
  process.WaitWhileBusy();
  return HiddenAreaWriteA(int(kSessionStampSector), 1, stamp.data());
}

int SetLed(PollexProcess& process, LedState state) {
  process.WaitWhileBusyFine();
  int32_t device = 0;
  uint8_t value = uint8_t(state);
  return KVRRX720SetMode(kSelectorLed, &device, &value);
}

int SetLabelTag(PollexProcess& process, bool enable) {
  process.WaitWhileBusyFine();
  int32_t device = 0;
  uint8_t unused = 0;
  return KVRRX720SetMode(enable ? kSelectorLabelOn : kSelectorLabelOff, &device, &unused);
}

bool GetDeviceNum(PollexProcess& process, uint8_t* buffer) {
  if (SwitchOnDevice(process) == 0) return false;
  process.WaitWhileBusyFine();
  int32_t first = 0;
  KVRRX720SetMode(kSelectorDeviceList, &first, buffer);
  return true;
}

namespace {

// Opens the sensor while no other process may take the device, after any
// login or logout command in flight.
int OpenSensorWhileBusy(PollexProcess& process) {
  DeviceFlags& flags = process.Flags();
  const FlagRaised busy(flags.deviceBusy);
  while (flags.mediaChanging) process.Platform().system.Sleep(kMediaChangeStepMs);
  return KVRRX720OpenSensor();
}

// The Security letter of the device whose hidden sector 24 holds this
// session's id; unchanged when no device does. False when that device's
// drive table cannot be read.
bool FindStampedDevice(PollexProcess& process) {
  CFinger& finger = process.Finger();
  process.WaitWhileBusy();
  int32_t count = 0;
  uint8_t text[sizeof(kSelectorText)];
  KVRRX720SetMode(kSelectorDeviceCount, &count, SelectorText(text));
  for (int32_t index = 0; index < count; ++index) {
    uint8_t table[kDriveTableBytes] = {};
    process.WaitWhileBusy();
    int32_t chosen = index;
    KVRRX720SetMode(kSelectorSelectDevice, &chosen, table);
    Sector stamp{};
    process.WaitWhileBusy();
    HiddenAreaReadA(int(kSessionStampSector), 1, stamp.data());
    const auto end = std::find(stamp.begin(), stamp.end(), uint8_t(0));
    const auto id = platform::ParseUuidText(std::string(stamp.begin(), end));
    if (!id || *id != finger.sessionId) continue;
    process.WaitWhileBusy();
    std::fill(std::begin(table), std::end(table), uint8_t(0));
    if (KVRGetDrive(table) <= 0) return false;
    finger.securedDriveLetter = FirstSecurityLetter(table);
    return true;
  }
  return true;
}

// Sends the login or logout command (by its operation code) while the other
// processes' sensor opens wait; true when the SDK took it.
bool SendMediaChange(PollexProcess& process, int32_t code) {
  CFinger& finger = process.Finger();
  const FlagRaised changing(process.Flags().mediaChanging);
  RidgeonDevice(process).CheckDevice();
  return KVRRX720GetMode(finger.loginSelector, &code, finger.loginToken.data()) > 0;
}

// What is left of a poll's time-out, spent round by round on the machine's clock.
class TimeLeft {
 public:
  TimeLeft(platform::SystemPort& system, uint32_t timeoutMs)
      : system_(system), left_(timeoutMs), previous_(system.TickCount()) {}
  // Takes off the time since the previous round; false once none is left.
  bool Spend() {
    const uint32_t now = system_.TickCount();
    const uint32_t spent = now - previous_;
    previous_ = now;
    if (spent >= left_) return false;
    left_ -= spent;
    return true;
  }

 private:
  platform::SystemPort& system_;
  uint32_t left_;
  uint32_t previous_;
};

uint32_t DriveBit(char letter) {
  return letter >= 'A' && letter <= 'Z' ? uint32_t(1) << (letter - 'A') : 0;
}

// Ends the owner thread's message loop if the device has really gone: it no
// longer answers, or one of its Public volumes is among those removed (a
// login or logout changes only the other side's volumes).
void UnplugCheck(PollexProcess& process, uint32_t removedVolumes) {
  platform::SystemPort& system = process.Platform().system;
  const uint32_t start = system.TickCount();
  const uint32_t owner = process.Finger().ownerThreadId;
  auto quitOwner = [owner] { platform::CurrentUi().windows.PostToThread(owner, platform::msg::kQuit, 0, 0); };
  while (!process.StopRequested()) {
    process.WaitWhileBusy();
    if (KVRRX720Exist() <= 0) return quitOwner();
    process.WaitWhileBusy();
    uint8_t table[kDriveTableBytes] = {};
    KVRGetDrive(table);
    const size_t publicLetters = std::min<size_t>(table[0], kDriveTableBytes - 2);
    for (size_t i = 0; i < publicLetters; ++i)
      if (DriveBit(char(table[2 + i])) & removedVolumes) return quitOwner();
    if (system.TickCount() - start > kUnplugCheckMs) return;
    // Each round asks the device twice: no need to ask as fast as it answers.
    system.Sleep(kUnplugCheckPauseMs);
  }
}

}  // namespace

bool CaptureProbe(PollexProcess& process) {
  CFinger& finger = process.Finger();
  // Into a buffer of our own, so that a failed capture leaves the probe as it was.
  std::array<uint8_t, kFeatureBytes> features{};
  unsigned long length = 0;
  int result = 0;
  {
    while (!process.ExtractLock().Acquire(process.Platform(), kMediaChangeStepMs)) {
    }
    const ExtractLockHeld extractLock(process.ExtractLock());
    process.WaitWhileBusy();
    result = KVRRX720Extract(finger.captureImage.data(), finger.tokenBlock.data(), features.data(), &length,
                             uint32_t(finger.extractTimeoutMs));
  }
  if (result <= 0) return false;

  FingerRecord& probe = finger.probe;
  probe.magic = kFingerMagic;
  probe.valid = 1;
  probe.length = int32_t(std::min<unsigned long>(length, kFeatureBytes));
  probe.featureData = features;
  probe.checksum = FingerChecksum(probe);
  for (size_t row = 0; row < size_t(kCaptureSide); ++row)
    std::copy_n(finger.captureImage.begin() + long(row * kCaptureSide), kCaptureSide,
                finger.previewImage.begin() + long(row * kPreviewRowBytes));
  return true;
}

void AbortCapture(PollexProcess& process) {
  if (process.ExtractLock().TryAcquire()) {
    process.ExtractLock().Release();
    return;
  }
  process.WaitWhileBusy();
  KVRRX720AbortExtract();
}

int OpenWhileNotReady(platform::SystemPort& system, const std::function<int()>& open) {
  int status = open();
  for (int tries = 1; status == kOpenNotReady && tries < kNotReadyTries; ++tries) {
    system.Sleep(kNotReadyPauseMs);
    status = open();
  }
  return status;
}

bool LoginFingerDisk(PollexProcess& process, uint32_t timeoutMs) {
  CFinger& finger = process.Finger();
  platform::Platform& platform = process.Platform();
  platform::SystemPort& system = platform.system;
  finger.loginTick = system.TickCount();

  process.WaitWhileBusy();
  std::array<uint8_t, kFeatureBytes> features{};
  unsigned long length = 0;
  if (KVRRX720Extract(finger.captureImage.data(), finger.tokenBlock.data(), features.data(), &length,
                      kTokenCaptureTimeoutMs) < 0)
    return false;
  const login_token::TokenPattern* pattern = login_token::PatternOf(kLoginTokenPattern);
  for (size_t i = 0; i < finger.loginToken.size(); ++i) finger.loginToken[i] = finger.tokenBlock[pattern->positions[i]];

  SetLed(process, LedState::Off);
  process.WaitWhileBusy();
  const bool accepted = SendMediaChange(process, finger.loginCode);
  if (!accepted) system.DebugOutput(debugline::kMediaChangeFailed);
  system.DebugOutput(debugline::kMediaChangeSuccess);

  if (accepted && timeoutMs != 0) {
    TimeLeft time(system, timeoutMs);
    while (true) {
      system.Sleep(kLoginPollPauseMs);
      const int status = OpenSensorWhileBusy(process);
      if (status > 0) {
        process.WaitWhileBusy();
        if (GetLoginOutStatus() == kLoggedIn) {
          uint8_t table[kDriveTableBytes] = {};
          process.WaitWhileBusy();
          if (KVRGetDrive(table) <= 0) return false;
          finger.securedDriveLetter = FirstSecurityLetter(table);
          break;
        }
      } else if (status == kOpenNotReady) {
        OpenWhileNotReady(system, [] { return KVRRX720OpenSensor(); });
      } else {
        platform::CurrentUi().windows.MessageBox(0, UiText(platform, 0), "", platform::box::kOk);
        return false;
      }
      system.Sleep(kPollStepMs);
      if (!time.Spend()) break;
    }
  }

  system.DebugOutput(debugline::kMediaChangeEnd);
  if (!FindStampedDevice(process)) return false;
  return accepted;
}

bool LogoutFingerDisk(PollexProcess& process, uint32_t timeoutMs) {
  platform::SystemPort& system = process.Platform().system;
  process.WaitWhileBusy();
  // With the token of the last login: a logout needs none, but the call takes one.
  if (!SendMediaChange(process, process.Finger().logoutCode)) return false;
  if (timeoutMs == 0) return true;

  TimeLeft time(system, timeoutMs);
  while (true) {
    process.WaitWhileBusy();
    if (GetLoginOutStatus() == kLoggedOut) break;
    system.Sleep(kPollStepMs);
    if (!time.Spend()) break;
  }
  return true;
}

bool IsExist(PollexProcess& process, uint32_t event, const uint8_t* data) {
  CFinger& finger = process.Finger();
  if (event == platform::kDbtDeviceRemoveComplete && data) {
    // The header tells its own size, as Windows hands it over.
    const uint32_t size = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                          uint32_t(data[3]) << 24;
    const auto notice = platform::DecodeBroadcast(data, size);
    if (notice && notice->deviceType == platform::kDbtDevtypVolume) {
      const uint32_t now = process.Platform().system.TickCount();
      finger.removalTick = now;
      const bool securedRemoved = (DriveBit(finger.securedDriveLetter) & notice->unitMask) != 0;
      if (now - finger.loginTick > kLoginSettleMs || finger.watchRemoval == 0) return !securedRemoved;
      if (securedRemoved) {
        const uint32_t removed = notice->unitMask;
        process.RunInBackground([&process, removed] { UnplugCheck(process, removed); });
      }
      return true;
    }
  }
  process.WaitWhileBusy();
  if (event != 0) return true;
  return KVRRX720Exist() > 0;
}

}  // namespace kvr::login
