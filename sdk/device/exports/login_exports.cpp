// Login, logout, login state and hidden-area exports: argument checks and
// result codes here, the work in login/.
#include <cstdint>

#include "common/export_guard/export_guard.h"
#include "platform/platform.h"
#include "ridgeon_exports.h"
#include "sdk/device/login/hidden_area.h"
#include "sdk/device/login/login_flow.h"
#include "sdk/device/login/login_gate.h"
#include "sdk/device/ridgeon_state.h"
#include "sdk/device/session.h"
#include "sdk/device/transport/device_commands.h"

namespace {

using namespace kvr::device;
using kvr::GuardExport;

// The hidden area's sectors over the open session's carrier.
class LinkSectorCarrier : public HiddenSectorCarrier {
 public:
  // The carrier keeps only a reference to the link, so the link must outlive it; OnHiddenArea
  // builds it on its own stack over the global state's link.
  explicit LinkSectorCarrier(DeviceLink& link) : link_(link) {}
  bool ScsiPath() const override { return link_.ScsiPath(); }
  bool Read(uint32_t lba, uint16_t sectors, uint8_t* buffer) override {
    return ReadSectors(link_, lba, sectors, buffer);
  }
  bool Write(uint32_t lba, uint16_t sectors, const uint8_t* data, size_t length) override {
    return WriteSectors(link_, lba, sectors, data, length);
  }
  // Waits 20 ms on the platform's clock before a block is written again.
  void PauseBeforeRewrite() override { kvr::platform::CurrentPlatform().system.Sleep(kPauseMs); }

 private:
  static constexpr uint32_t kPauseMs = 20;
  DeviceLink& link_;
};

template <typename Operation>
int OnHiddenArea(int block, int count, Operation operation) {
  // Refused before the device is opened, so nothing is sent.
  if (!HiddenRangeValid(block, count)) return kHiddenOutOfRange;
  bool openedHere = false;
  if (const DeviceResult opened = OpenForQuery(kOpenQuery, openedHere); opened != DeviceResult::Ok)
    return ToExported(opened);
  LinkSectorCarrier carrier(Ridgeon().link);
  // The operation's result is returned after the close, so a failed read or write still closes a
  // session that was opened here.
  const int result = operation(carrier);
  CloseAfterQuery(openedHere);
  return result;
}

}  // namespace

KVR_API(int) GetLoginOutStatus() {
  return GuardExport("GetLoginOutStatus", -3, [] {
    const LoginStatusAnswer status = LoginStatus();
    // On Ok the login state itself is returned (the tests see 1 when logged in and 2 when logged
    // out); any other result is mapped to an error code.
    return status.result == DeviceResult::Ok ? static_cast<int>(status.state) : ToExported(status.result);
  });
}

KVR_API(int) KVRRX720GetMode(uint32_t selector, const int32_t* operation, const uint8_t* token) {
  // The outcome shows only in the login state and the drive letters.
  return GuardExport("KVRRX720GetMode", 1, [&] {
    // A null operation is read as 0.
    switch (RequestOf(selector, operation ? *operation : 0)) {
      case ModeRequest::Login:
        // Login runs only when the gate opens; a refused token changes no state and the export
        // still returns 1.
        if (PassLoginGate(Ridgeon().login, selector, token, CurrentTokenSeeds()) == kGateOpen) Login();
        break;
      case ModeRequest::Logout:
        Logout();
        break;
      case ModeRequest::Nothing:
        break;
    }
    return 1;
  });
}

KVR_API(int) HiddenAreaReadA(int block, int count, uint8_t* buffer) {
  return GuardExport("HiddenAreaReadA", -3, [&] {
    // A null buffer is allowed only when count is 0 or negative; with a positive count it returns
    // -3 before the range check.
    if (!buffer && count > 0) return -3;
    return OnHiddenArea(block, count,
                        [&](HiddenSectorCarrier& carrier) { return ReadHiddenBlocks(carrier, block, count, buffer); });
  });
}

KVR_API(int) HiddenAreaWriteA(int block, int count, const uint8_t* buffer) {
  return GuardExport("HiddenAreaWriteA", -3, [&] {
    if (!buffer && count > 0) return -3;
    return OnHiddenArea(block, count,
                        [&](HiddenSectorCarrier& carrier) { return WriteHiddenBlocks(carrier, block, count, buffer); });
  });
}
